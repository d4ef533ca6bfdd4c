/*
 * Implements the component side of enabling, routines and timers, handing the work itself to the
 * context. The component keeps its own flags and the list of its live timer slots, which the
 * cancel and query calls search by name.
 */
#include "engine/core/component.h"

#include <algorithm>

#include "engine/core/context.h"

namespace engine {

Object::~Object() = default;


Component::~Component() = default;

void Component::NoteUnheard(int kind) {
  bool& unheard = kind == 0 ? entersUnheard_ : kind == 1 ? staysUnheard_ : exitsUnheard_;
  // The node is told once per kind, however often the base handler runs.
  if (unheard) return;
  unheard = true;
  if (node_) node_->UnhearTrigger(kind);
}

void Component::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  // Before Awake, or without a node, only the flag changes.
  if (!node_ || !awoken_) return;
  if (on)
    context().EnableComponent(*this);
  else
    context().DisableComponent(*this);
}

bool Component::isActiveAndEnabled() const { return enabled_ && node_ && node_->activeInHierarchy() && enabledCalled_; }

RoutineId Component::StartRoutine(Routine r) { return context().StartRoutine(*this, std::move(r)); }
void Component::StopRoutine(RoutineId id) { context().StopRoutine(id); }
void Component::StopAllRoutines() { context().StopRoutines(*this); }

void Component::Invoke(std::string name, float delay, std::function<void()> fn) {
  context().AddTimer(*this, std::move(name), delay, -1, std::move(fn));
}

void Component::InvokeRepeating(std::string name, float delay, float rate, std::function<void()> fn) {
  // Invoke passes -1 for a call that does not repeat, so a negative rate becomes 0 here.
  context().AddTimer(*this, std::move(name), delay, rate < 0 ? 0 : rate, std::move(fn));
}

void Component::CancelInvoke(std::string_view name) {
  // From the back: a cancel moves the last entry (already looked at) into the freed place.
  for (size_t i = timers_.size(); i-- > 0;) {
    // The list shrinks during the loop, so the index is checked against its current size.
    if (i >= timers_.size()) continue;
    const std::string* n = context().TimerName(timers_[i]);
    if (n && *n == name) context().CancelTimer(timers_[i]);
  }
}

void Component::CancelInvoke() {
  // Iterates over a copy because cancelling changes timers_.
  std::vector<uint32_t> doomed = timers_;
  for (uint32_t t : doomed) context().CancelTimer(t);
}

bool Component::IsInvoking(std::string_view name) const {
  for (uint32_t t : timers_) {
    const std::string* n = context().TimerName(t);
    if (n && *n == name) return true;
  }
  return false;
}

bool Component::IsInvoking() const { return !timers_.empty(); }

}  // namespace engine
