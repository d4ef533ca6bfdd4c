#pragma once
// Decides what the match camera follows: the local role while it lives; after the followed role
// dies or drops, 2 s later a teammate, else its killer, else a random live role, and so on down
// the chain with each spectated role.
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "hud/binding/local_role_bindable.h"

namespace foundation {
class Entity;
}
namespace match {
class Role;
}

namespace hud {

class CameraController : public LocalRoleBindable {
 public:
  float cameraKeepTimeWhenDead = 2;

  // The followed role (the spectated one after the local role died).
  match::Role* selfRole() const;
  void Bind(engine::Node* obj) override { BindCamera(obj, true); }
  void UnBind() override {}
  // With none, selfRole keeps its value and the camera stops following.
  void BindCamera(engine::Node* obj, bool isInstant);
  // Follows the live role after selfRole in the role list (wrapping).
  void BindToNextRole();

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnRoleGone(match::Role* role, foundation::Entity* killer);
  engine::Routine Spectate(engine::Ref<foundation::Entity> killer, int fallenId);
  engine::Ref<match::Role> selfRole_;
  engine::ScopedConnection died_, dropped_;
};

}  // namespace hud
