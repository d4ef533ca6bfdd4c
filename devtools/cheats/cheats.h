#pragma once
// Cheat controls for trying a match by hand: the cheat buttons (items, build resources, the own
// role's bot) and the keyboard tricks. Both are HUD parts bound to the local role; they act only
// while a role is bound and only in a development setting (see dev_access.h), never in a normal
// match.
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"
#include "world/build/scene_object_config.h"

namespace match {
class Role;
}
namespace world {
class ItemInfo;
}

namespace devtools {

class DebugButton : public hud::LocalRoleBindable {
 public:
  const world::ItemInfo* item = nullptr;
  int itemCount = 1;
  world::BuildResType resType = world::BuildResType::Brick;
  int resCount = 0;
  engine::Ref<match::Role> role;

  // Wired to buttons and a toggle (data: "addItemButton", "addResButton", "aiToggle").
  void AddItem();
  void AddRes();
  void ToggleAI(bool isOn);

  void Bind(engine::Node* obj) override;
  void UnBind() override {}
  void Awake() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  match::Role* Acting() const;
  engine::Ref<engine::Node> addItemButton_, addResButton_, aiToggle_;
};

class LocalRoleKeyboardController : public hud::LocalRoleBindable {
 public:
  engine::Ref<match::Role> role;

  void Bind(engine::Node* obj) override;
  void UnBind() override {}
  void Update() override;
  void OnDestroy() override;

  // The room's incoming messages wait for disconnect time-out + 1 s (F11).
  void StallNetwork();
  bool stalled() const { return stalled_; }

 private:
  void Resume();
  bool stalled_ = false;
};

// Hides its node outside the editor.
class AvailableInEditor : public engine::Component {
 public:
  void Awake() override;
};

}  // namespace devtools
