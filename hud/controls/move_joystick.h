#pragma once
// The move stick turns MyJoystick's direction into the local role's movement (held back for a
// while after a skill of the role starts charging up); RoleMovePoint is the marker under the
// local role that shows where the stick points.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"

namespace combat {
class SkillCaster;
}
namespace match {
class RoleMovement;
class Role;
}  // namespace match

namespace hud {

class MyJoystick;

class MoveJoystick : public LocalRoleBindable {
 public:
  engine::Ref<MyJoystick> joystick;

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnMoved(engine::Vector2 dir);
  engine::Ref<match::RoleMovement> movement_;
  engine::Ref<combat::SkillCaster> caster_;
  double readingStartTime_ = 0;
};

class RoleMovePoint : public engine::Component {
 public:
  engine::Ref<match::RoleMovement> movement;  // the role above the marker when the data names none

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnSelfMaked(match::Role* self);
  engine::ScopedConnection selfMaked_;
};

}  // namespace hud
