#pragma once
// Skin selection: one item per skin slot (locked items show their unlock condition and cannot be
// picked), the manager that stores the picked skin, the screen and the main menu's skin button.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace engine {
class Image;
class Node;
class Text;
class Toggle;
}  // namespace engine

namespace match {
class RoleSkinConfig;
}

namespace hud {

class SelectSkinItem : public engine::Component {
 public:
  engine::Ref<engine::Toggle> toggle;
  engine::Ref<engine::Text> conditionText;
  engine::Ref<engine::Image> toggleImage;
  engine::Ref<engine::Image> toggleSelectImage;
  engine::Ref<engine::Node> locker;
  std::string selectSound;
  int id = 0;
  bool isMuteSelectSound = false;
  engine::Event<SelectSkinItem*, bool> SelectStateChanged;

  // The stored skin name of slot id; empty without a settings store or for a slot outside.
  std::string SkinName() const;
  void SetIsEnabled(bool enabled);
  bool IsSelected() const;
  void SetIsSelected(bool on);
  void SetConditionText(const std::string& text);
  // Shows slot id as stored, silently.
  void Bind(int id);

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnToggle(bool isOn);
};

class SelectSkinManager : public engine::Component {
 public:
  engine::Ref<engine::Node> itemsRootNode;
  std::vector<engine::Ref<SelectSkinItem>> items;

  void Awake() override;
  void Start() override;
};

class SelectSkin : public engine::Component {
 public:
  void Start() override;
  // Back to the scene named "MainUI".
  void ReturnToMainUI();
};

class SelectSkinButton : public engine::Component {
 public:
  engine::Ref<engine::Image> buttonImage;
  const match::RoleSkinConfig* roleSkinConfig = nullptr;  // the settings store's when none

  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace hud
