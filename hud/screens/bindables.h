#pragma once
// Widgets that bind one control to one stored setting or match value, chosen by an enumeration
// in the scene data: a button's press, a slider's float value, a text's content, a toggle's flag.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/conditions/game_value.h"

namespace engine {
class Button;
class Slider;
class Text;
}  // namespace engine

namespace hud {

class BindableButton : public engine::Component {
 public:
  enum class Type : int {
    WaitReady = 0,
    SendPlayerMessageFollowMe = 1,
    SendPlayerMessageThereAreItems = 2,
    SendPlayerMessageRetreat = 3,
  };
  Type type = Type::WaitReady;
  // A button whose presses click this (placed in data; screens made in code wire their own).
  engine::Ref<engine::Button> button;

  void Click();
  void Awake() override;
  // Data: "buttonType" (the data's "type" names the component) and "button".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::ScopedConnection click_;
};

class BindableSlider : public engine::Component {
 public:
  foundation::GameValue value;  // a float kind
  float min = 0;
  float max = 1;
  engine::Ref<engine::Slider> slider;

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class BindableText : public engine::Component {
 public:
  enum class TextType : int { FrinedTeamId = 0, PlayerReadyCount = 1 };
  TextType textType = TextType::FrinedTeamId;
  engine::Ref<engine::Text> text;

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class BindableToggle : public engine::Component {
 public:
  enum class ConditionType : int {
    IsLocalTest = 0,
    IsTeamMode = 1,
    IsFixedJoyStick = 2,
    IsDisableMatchTutorial = 3,
    IsDevelopMode = 4,
  };
  ConditionType conditionType = ConditionType::IsLocalTest;

  // The stored flag of the type; an unknown type reads false (logged) and writes nothing.
  bool Flag() const;
  void SetFlag(bool on) const;

  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace hud
