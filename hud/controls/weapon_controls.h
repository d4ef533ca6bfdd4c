#pragma once
// The smaller controls of the fire side: the charge-up bar of the local role's skill, the marker
// of the weapon slot in use, the button that ends a sprint (usable only while the role sprints),
// and a stand-alone cool-down overlay.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"

namespace combat {
class SkillCaster;
class Weapon;
class WeaponManager;
}  // namespace combat
namespace engine {
class Button;
class Image;
class Slider;
class Text;
}  // namespace engine
namespace match {
class RoleMovement;
}
namespace world {
class Inventory;
class InventoryInfo;
}  // namespace world

namespace hud {

class SkillReadingBar : public LocalRoleBindable {
 public:
  static constexpr const char* kCanStopText = "读条中(可被移动打断)";
  engine::Ref<engine::Slider> slider;
  engine::Ref<engine::Text> text;
  engine::Ref<engine::Text> timeText;
  engine::Ref<engine::Node> skillReadingBar;

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Show(bool on);
  engine::Ref<combat::SkillCaster> caster_;
};

class InventoryViewBase;

// Marks the view of the weapon inventory's slot that holds the current weapon; none when the
// weapon lies in no slot.
class WeaponSelectIndicator : public LocalRoleBindable {
 public:
  engine::Ref<InventoryViewBase> inventoryView;
  const world::InventoryInfo* inventoryInfo = nullptr;  // data: asset path

  void Refresh(combat::Weapon* weapon);
  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  world::Inventory* Inventory() const { return owner_.get() ? inventory_ : nullptr; }
  engine::Ref<combat::WeaponManager> weaponManager_;
  engine::Ref<engine::Node> owner_;
  world::Inventory* inventory_ = nullptr;  // owned by the role's InventoryManager (owner_)
};

class StopSprintButton : public LocalRoleBindable {
 public:
  engine::Ref<engine::Image> buttonImage;
  engine::Ref<engine::Button> button;

  bool isVisible() const { return isVisible_; }
  void SetVisible(bool value);
  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool isVisible_ = true;
  engine::Ref<match::RoleMovement> move_;
  engine::ScopedConnection click_;
};

class CDIndicator : public engine::Component {
 public:
  float cdInterval = 5;
  std::vector<engine::Ref<engine::Image>> cdImages;
  engine::Event<> CDStart;
  engine::Event<> CDFinished;

  void StartCD();
  float CDPercent() const;
  bool isActive() const { return isActive_; }

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Fill(float f);
  double lastCDStartTime_ = 0;
  bool isActive_ = false;
};

}  // namespace hud
