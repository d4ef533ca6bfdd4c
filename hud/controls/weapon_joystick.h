#pragma once
// The weapon stick: connects SkillJoystick's aim, cancel and cast to the bound role's weapon and
// shows the weapon's icon, quality colour and cool-down on the stick.
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"

namespace combat {
class Weapon;
class WeaponManager;
}  // namespace combat
namespace engine {
class Image;
}
namespace match {
class Role;
}
namespace world {
class ItemConfig;
}

namespace hud {

class SkillJoystick;

class WeaponJoystick : public LocalRoleBindable {
 public:
  engine::Ref<SkillJoystick> skillJoystick;
  engine::Ref<engine::Image> moveImage;
  engine::Ref<engine::Image> qualityImage;
  engine::Ref<engine::Image> cdImage;
  // The quality colours (data: "itemConfig", a config path; else the context's item config).
  const world::ItemConfig* itemConfig = nullptr;

  // The bound role's current weapon; none without a role or a weapon.
  combat::Weapon* Weapon() const;
  // A missing weapon shows an empty stick.
  void Refresh(combat::Weapon* weapon);

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnEnableSeted(bool value);
  combat::WeaponManager* Manager() const;
  engine::Ref<match::Role> role_;
};

}  // namespace hud
