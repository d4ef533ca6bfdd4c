#pragma once
// Modifiable stats: a base value with flat and percentage modifiers, removed by their source.
#include <memory>
#include <vector>

namespace foundation {

enum class AttrModType : int { Flat = 100, PercentAdd = 200 };

// One change to an Attr; immutable and shared by reference. `source` is whoever added it (a
// weapon, a buff, ...): all modifiers of one source are removed together.
class AttrModifier {
 public:
  AttrModifier(float value, AttrModType type, const void* source) : value_(value), type_(type), source_(source) {}
  static std::shared_ptr<const AttrModifier> Make(float value, AttrModType type, const void* source) {
    return std::make_shared<const AttrModifier>(value, type, source);
  }
  float Value() const { return value_; }
  AttrModType Type() const { return type_; }
  const void* Source() const { return source_; }

 private:
  float value_;
  AttrModType type_;
  const void* source_;
};

using AttrModifierPtr = std::shared_ptr<const AttrModifier>;

// Value = (1 + sum of PercentAdd) * (base + sum of Flat), recomputed only after a change.
class Attr {
 public:
  Attr() = default;
  explicit Attr(float baseValue) : baseValue_(baseValue) {}

  float BaseValue() const { return baseValue_; }
  void SetBaseValue(float v) { baseValue_ = v; }
  // Inline while nothing changed: the roles read their speed and sight every frame.
  float Value() {
    if (!isDirty_ && baseValue_ == lastBaseValue_) return value_;
    return Recompute();
  }
  const std::vector<AttrModifierPtr>& StatModifiers() const { return statModifiers_; }

  void AddModifier(AttrModifierPtr mod);
  // Removes the first occurrence of that very modifier.
  bool RemoveModifier(const AttrModifierPtr& mod);
  bool RemoveModifier(const AttrModifier* mod);
  bool RemoveAllModifiersFromSource(const void* source);
  // Removes every modifier; the base value stays.
  void Reset();

 private:
  float Recompute();

  // What a read of an unchanged value takes lies in its first 13 bytes, apart from the list.
  float baseValue_ = 0;
  float value_ = 0;
  float lastBaseValue_ = 0;
  bool isDirty_ = true;
  std::vector<AttrModifierPtr> statModifiers_;
};

// A value kept within 0..max by every write; the constructor stores both as given.
class CappedAttr {
 public:
  CappedAttr(float current, float max) : max_(max), current_(current) {}
  float Max() const { return max_; }
  float Value() const { return current_; }
  void SetValue(float v) { current_ = v > max_ ? max_ : (v < 0 ? 0 : v); }
  bool IsFull() const { return current_ >= max_; }
  bool IsDepleted() const { return current_ <= 0; }
  float Percent() const { return current_ / max_; }

 private:
  float max_;
  float current_;
};

}  // namespace foundation
