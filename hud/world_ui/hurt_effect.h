#pragma once
// The hurt flash over the screen: while the local role loses health its skeletal figure shows and
// plays "animation" once, restarted on every hit.
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"

namespace engine {
class SkeletonGraphic;
}
namespace match {
class RoleHealth;
}

namespace hud {

class HurtEffect : public LocalRoleBindable {
 public:
  engine::Ref<engine::SkeletonGraphic> skeletonGraphic;

  bool isShown() const;
  void Bind(engine::Node* obj) override;
  void UnBind() override { DropBound(); }
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void SetShown(bool on);
};

}  // namespace hud
