#pragma once
// A small state machine driven by named triggers ("show", "hide"), from data:
//   { "type": "Animator", "defaultState": "Hidden",
//     "states": [ { "name": "Showing", "duration": 0.3, "next": "Shown", "animation": "show" },
//                 { "name": "Shown" }, { "name": "Hidden" } ],
//     "transitions": [ { "from": "Hidden", "trigger": "show", "to": "Showing" },
//                      { "from": "*", "trigger": "hide", "to": "Hidden" } ] }
// A trigger moves at once when the current state (or "*") has a transition for it, else it is
// dropped (not kept for later). A state with a duration completes after it (a completion notice,
// then its "next" state if any; a looping state completes every cycle). A state may name an
// animation that is played on the node's skeletal figure when the state is entered.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"

namespace engine {

struct AnimatorState {
  std::string name;
  float duration = 0;  // 0: never completes
  bool loop = false;
  std::string next;
  std::string animation;
};

struct AnimatorTransition {
  std::string from;  // a state name or "*"
  std::string trigger;
  std::string to;
};

class Animator : public Component {
 public:
  std::vector<AnimatorState> states;
  std::vector<AnimatorTransition> transitions;
  std::string defaultState;
  float speed = 1;

  const std::string& currentState() const { return current_; }
  bool IsInState(std::string_view name) const { return current_ == name; }
  float stateTime() const { return time_; }
  // Time in the state over its duration (0 for states without one).
  float normalizedTime() const;
  bool HasState(std::string_view name) const { return Find(name) != nullptr; }

  // True when the trigger moved the machine.
  bool SetTrigger(std::string_view trigger);
  // Enters a state directly (an unknown one is refused, logged).
  bool Play(std::string_view state);

  // Values for code that reads them back; they drive no transitions.
  void SetBool(std::string_view k, bool v);
  bool GetBool(std::string_view k) const;
  void SetFloat(std::string_view k, float v);
  float GetFloat(std::string_view k) const;
  void SetInteger(std::string_view k, int v);
  int GetInteger(std::string_view k) const;

  Event<const std::string&> stateEntered;
  Event<const std::string&> stateCompleted;

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  const AnimatorState* Find(std::string_view name) const;
  void Enter(const AnimatorState& s);
  std::string current_;
  float time_ = 0;
  bool completed_ = false;
  std::vector<std::pair<std::string, float>> values_;
};

}  // namespace engine
