/*
 * Keeps a stat's modifier list and folds it into one cached value. Edits to the list only set
 * isDirty_, and the next Value() call recomputes.
 */
#include "foundation/stats/attr.h"

#include <algorithm>

namespace foundation {

// With base 100, one Flat of 20 and two PercentAdd of 0.1, the value is 1.2 * 120 = 144.
// Percentages add up rather than compound.
float Attr::Recompute() {
  // SetBaseValue does not set isDirty_; Value() notices a new base by comparing it with this copy.
  lastBaseValue_ = baseValue_;
  float factor = 1;
  float flat = 0;
  for (const auto& m : statModifiers_) {
    if (m->Type() == AttrModType::PercentAdd)
      factor += m->Value();
    else if (m->Type() == AttrModType::Flat)
      flat += m->Value();
  }
  value_ = factor * (baseValue_ + flat);
  isDirty_ = false;
  return value_;
}

void Attr::AddModifier(AttrModifierPtr mod) {
  if (!mod) return;
  statModifiers_.push_back(std::move(mod));
  isDirty_ = true;
}

bool Attr::RemoveModifier(const AttrModifierPtr& mod) { return RemoveModifier(mod.get()); }

bool Attr::RemoveModifier(const AttrModifier* mod) {
  // Matches by address, so another modifier with equal contents is not removed.
  auto it = std::find_if(statModifiers_.begin(), statModifiers_.end(), [&](const AttrModifierPtr& m) { return m.get() == mod; });
  if (!mod || it == statModifiers_.end()) return false;
  statModifiers_.erase(it);
  isDirty_ = true;
  return true;
}

bool Attr::RemoveAllModifiersFromSource(const void* source) {
  bool removed = false;
  // Walks backwards because an erase shifts only the later entries, already visited.
  for (size_t i = statModifiers_.size(); i-- > 0;) {
    if (statModifiers_[i]->Source() == source) {
      statModifiers_.erase(statModifiers_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  if (removed) isDirty_ = true;
  return removed;
}

void Attr::Reset() {
  statModifiers_.clear();
  isDirty_ = true;
}

}  // namespace foundation
