#pragma once
// Tips outside the match HUD: the notice of the matches still to play before team mode opens (on
// a menu screen), and a sign in the map world that shows its tip while the local role stands at it.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace engine {
class Animator;
class Collider;
class Text;
}  // namespace engine
namespace match {
class Role;
}

namespace hud {

class TeamModeOpenTip : public engine::Component {
 public:
  engine::Ref<engine::Text> text;

  // Hides its node once team mode can open.
  void Awake() override;
  void Start() override;
  // Data: "text".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class TipsBoard : public engine::Component {
 public:
  engine::Ref<engine::Animator> animator;

  match::Role* activeRole() const;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "animator" (the node's own when not given).
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Hide();
  engine::Ref<match::Role> activeRole_;
  engine::ScopedConnection died_;
};

}  // namespace hud
