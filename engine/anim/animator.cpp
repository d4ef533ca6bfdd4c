/*
 * Runs a state machine over named states: triggers, direct Play calls and elapsed time all lead to
 * Enter, which switches the state, starts its skeletal animation and raises stateEntered. Update
 * advances the clock, raises stateCompleted and follows a state's next. Handlers run in the middle
 * of these methods and may change the state themselves, so names are copied before raising. Load
 * fills the states and transitions that the rest searches by name.
 */
#include "engine/anim/animator.h"

#include <cmath>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"

namespace engine {

// With duplicate names the first state wins. The pointer leads into states, so adding or removing
// states can invalidate it.
const AnimatorState* Animator::Find(std::string_view name) const {
  for (auto& s : states)
    if (s.name == name) return &s;
  return nullptr;
}

float Animator::normalizedTime() const {
  const AnimatorState* s = Find(current_);
  // Not clamped or wrapped: a looping state of 0.5 s reads 2.5 after 1.25 s, and a finished one
  // goes on past 1.
  return s && s->duration > 0 ? time_ / s->duration : 0.0f;
}

void Animator::Enter(const AnimatorState& s) {
  current_ = s.name;
  time_ = 0;
  completed_ = false;
  if (!s.animation.empty()) {
    // SkeletonAnimation is preferred over SkeletonGraphic; with neither on the node the state is
    // still entered, just without an animation.
    SkeletonHost* host = GetComponent<SkeletonAnimation>();
    if (!host) host = GetComponent<SkeletonGraphic>();
    if (host) host->SetAnimation(0, s.animation, s.loop);
  }
  std::string name = s.name;
  // Raised last, so handlers see the new state with its clock at 0. One may move the machine
  // again, so callers cannot assume s is still current afterwards.
  stateEntered.Raise(name);
}

bool Animator::SetTrigger(std::string_view trigger) {
  if (current_.empty()) Awake();  // states given in code after creation
  for (auto& t : transitions) {
    // The first match in list order wins: a "*" entry placed before a specific one for the same
    // trigger hides it.
    if (t.trigger != trigger || (t.from != "*" && t.from != current_)) continue;
    const AnimatorState* to = Find(t.to);
    if (!to) {
      log::ErrorF("Animator {0}: transition to unknown state {1}", node().name(), t.to);
      return false;
    }
    Enter(*to);
    return true;
  }
  return false;
}

// Playing the current state restarts it. A Play before Awake also keeps the default state from
// being entered, as Awake acts only while current_ is empty.
bool Animator::Play(std::string_view state) {
  const AnimatorState* s = Find(state);
  if (!s) {
    log::ErrorF("Animator {0} has no state {1}", node().name(), std::string(state));
    return false;
  }
  Enter(*s);
  return true;
}

void Animator::Awake() {
  if (current_.empty()) {
    // Without a defaultState the first state is used. An unknown name enters nothing, and Update
    // tries again on its next call.
    const AnimatorState* s = defaultState.empty() ? (states.empty() ? nullptr : &states.front()) : Find(defaultState);
    if (s) Enter(*s);
  }
}

void Animator::Update() {
  if (current_.empty()) Awake();
  const AnimatorState* s = Find(current_);
  if (!s || s->duration <= 0) return;
  float before = time_;
  time_ += context().time().deltaTime * speed;
  if (s->loop) {
    // Counts the cycle ends passed in this step: with duration 0.5, going from 0.4 to 1.1 gives 2
    // - 0 = 2.
    int cycles = static_cast<int>(std::floor(time_ / s->duration) - std::floor(before / s->duration));
    std::string name = s->name;
    // One step raises at most eight completions; a longer jump drops the rest.
    for (int i = 0; i < cycles && i < 8; ++i) stateCompleted.Raise(name);
    return;
  }
  if (completed_ || time_ < s->duration) return;
  // Set before raising, so that a handler re-entering a state, which clears the flag, is not
  // overwritten.
  completed_ = true;
  std::string name = s->name, next = s->next;
  stateCompleted.Raise(name);
  // Skipped when a handler has already moved elsewhere. The overshoot is not carried over: the
  // next state starts at 0.
  if (!next.empty() && current_ == name) Play(next);
}

namespace {
// Bools, floats and integers share one list, so setting a key again replaces its value whatever
// the type. Integers beyond 2^24 lose exactness as floats.
template <class T>
void Put(std::vector<std::pair<std::string, float>>& vals, std::string_view k, T v) {
  for (auto& p : vals)
    if (p.first == k) {
      p.second = static_cast<float>(v);
      return;
    }
  vals.emplace_back(std::string(k), static_cast<float>(v));
}
float Get(const std::vector<std::pair<std::string, float>>& vals, std::string_view k) {
  for (auto& p : vals)
    if (p.first == k) return p.second;
  return 0;
}
}  // namespace

void Animator::SetBool(std::string_view k, bool v) { Put(values_, k, v ? 1 : 0); }
bool Animator::GetBool(std::string_view k) const { return Get(values_, k) != 0; }
void Animator::SetFloat(std::string_view k, float v) { Put(values_, k, v); }
float Animator::GetFloat(std::string_view k) const { return Get(values_, k); }
void Animator::SetInteger(std::string_view k, int v) { Put(values_, k, v); }
// Truncates towards zero: a 2.9 stored by SetFloat reads back as 2. A key never set gives 0.
int Animator::GetInteger(std::string_view k) const { return static_cast<int>(Get(values_, k)); }

void Animator::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "defaultState", defaultState);
  scope.Read(f, "speed", speed);
  // States are read before transitions, because each transition's target is looked up among them.
  // A bad entry is reported and skipped; the others still load.
  if (auto it = f.find("states"); it != f.end()) {
    if (!it->is_array()) {
      scope.Error("states", "expected an array");
    } else {
      for (auto& s : *it) {
        AnimatorState st;
        if (!s.is_object() || !scope.Read(s, "name", st.name) || st.name.empty()) {
          scope.Error("states", "every state needs a name");
          continue;
        }
        scope.Read(s, "duration", st.duration);
        scope.Read(s, "loop", st.loop);
        scope.Read(s, "next", st.next);
        scope.Read(s, "animation", st.animation);
        states.push_back(st);
      }
    }
  }
  if (auto it = f.find("transitions"); it != f.end()) {
    if (!it->is_array()) {
      scope.Error("transitions", "expected an array");
    } else {
      for (auto& t : *it) {
        AnimatorTransition tr;
        if (!t.is_object() || !scope.Read(t, "from", tr.from) || !scope.Read(t, "trigger", tr.trigger) ||
            !scope.Read(t, "to", tr.to)) {
          scope.Error("transitions", "a transition needs from, trigger and to");
          continue;
        }
        if (!Find(tr.to)) {
          scope.Error("transitions", "unknown state " + tr.to);
          continue;
        }
        transitions.push_back(tr);
      }
    }
  }
  if (!defaultState.empty() && !Find(defaultState)) scope.Error("defaultState", "unknown state " + defaultState);
}

}  // namespace engine
