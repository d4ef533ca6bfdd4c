/*
 * Connects UI controls to game state, with the choice of state made by an enum or value type read
 * in Load. Data flows differently per control: a button sends an action when clicked, a text pulls
 * its content every frame, and a slider or toggle takes its starting position from the game once
 * and from then on writes the player's changes back. The match and settings objects are looked up
 * at each use rather than kept, so a control copes with their absence.
 */
#include "hud/screens/bindables.h"

#include <string>
#include <variant>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/net/player_message_manager.h"

namespace hud {

namespace {
// These tables hold the names that data uses for the enumerators. An entry's string has to stay as
// spelled, FrinedTeamId included, or data written with it no longer matches.
const engine::EnumName<BindableButton::Type> kButtonTypes[] = {
    {"WaitReady", BindableButton::Type::WaitReady},
    {"SendPlayerMessageFollowMe", BindableButton::Type::SendPlayerMessageFollowMe},
    {"SendPlayerMessageThereAreItems", BindableButton::Type::SendPlayerMessageThereAreItems},
    {"SendPlayerMessageRetreat", BindableButton::Type::SendPlayerMessageRetreat},
};
const engine::EnumName<BindableText::TextType> kTextTypes[] = {
    {"FrinedTeamId", BindableText::TextType::FrinedTeamId},
    {"PlayerReadyCount", BindableText::TextType::PlayerReadyCount},
};
const engine::EnumName<BindableToggle::ConditionType> kConditionTypes[] = {
    {"IsLocalTest", BindableToggle::ConditionType::IsLocalTest},
    {"IsTeamMode", BindableToggle::ConditionType::IsTeamMode},
    {"IsFixedJoyStick", BindableToggle::ConditionType::IsFixedJoyStick},
    {"IsDisableMatchTutorial", BindableToggle::ConditionType::IsDisableMatchTutorial},
    {"IsDevelopMode", BindableToggle::ConditionType::IsDevelopMode},
};

// Quick messages go to allies only. Without a message manager the click is dropped silently, while
// WaitReady logs an error when its manager is absent.
void SendQuickMessage(engine::Context& ctx, match::PlayerMessage::Type type) {
  if (auto* messages = match::PlayerMessageManager::Instance(&ctx))
    messages->SendMessage(type, match::PlayerMessage::Destination::Ally);
}
}  // namespace

void BindableButton::Click() {
  engine::Context& ctx = context();
  switch (type) {
    case Type::WaitReady:
      if (auto* gm = match::GameManager::Instance(&ctx)) {
        gm->WaitReady();
      } else {
        engine::log::Error("WaitReady without a match coordinator");
      }
      break;
    case Type::SendPlayerMessageFollowMe:
      SendQuickMessage(ctx, match::PlayerMessage::Type::FollowMe);
      break;
    case Type::SendPlayerMessageThereAreItems:
      SendQuickMessage(ctx, match::PlayerMessage::Type::ThereAreItems);
      break;
    case Type::SendPlayerMessageRetreat:
      SendQuickMessage(ctx, match::PlayerMessage::Type::Retreat);
      break;
    default:
      engine::log::Error(std::to_string(static_cast<int>(type)));
      break;
  }
}

void BindableButton::Awake() {
  // The subscription is held in click_. With no button referenced nothing is subscribed, and no
  // error is logged.
  if (auto* b = button.get()) click_ = b->onClick.Subscribe([this] { Click(); });
}

void BindableButton::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadEnum(fields, "buttonType", type, kButtonTypes);
  scope.ReadComponentRef(fields, "button", button);
}

void BindableSlider::Awake() {
  slider = engine::Ref<engine::Slider>(node().GetComponent<engine::Slider>());
  engine::Slider* s = slider.get();
  if (!s) {
    engine::log::Error("BindableSlider needs a Slider on its node");
    return;
  }
  // The range is set before the value, so the starting value is placed on the final scale and not
  // on the slider's previous one.
  s->SetMinValue(min);
  s->SetMaxValue(max);
  BindableSlider* self = this;
  // The callback captures a plain pointer, which does not keep this component alive. Each change
  // is boxed as a float, the one type the check below accepts.
  s->onValueChanged.Subscribe(self, [self](float v) { self->value.SetValue(foundation::BoxedValue(v)); });
  // Held in a named local because get_if returns a pointer into it, which has to stay valid until
  // SetValue has read it. For any other stored type get_if gives null, and the slider is left
  // without a starting value.
  const foundation::BoxedValue current = value.Value();
  if (const float* f = std::get_if<float>(&current)) {
    s->SetValue(*f);
  } else {
    engine::log::ErrorF("BindableSlider: game value {0} is not a float", static_cast<int>(value.type));
  }
}

void BindableSlider::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  int t = static_cast<int>(value.type);
  // The type arrives as a number, not a name, so existing data depends on the numeric values of
  // GameValue::Type; renumbering them would bind sliders to other values.
  if (scope.Read(fields, "value", t)) value.type = static_cast<foundation::GameValue::Type>(t);
  scope.Read(fields, "min", min);
  scope.Read(fields, "max", max);
}

void BindableText::Awake() { text = engine::Ref<engine::Text>(node().GetComponent<engine::Text>()); }

// Rebuilt every frame, so the text follows the game without subscriptions. While the source object
// is absent the last text stays. With 3 of 10 players ready the count reads "3/10".
void BindableText::Update() {
  engine::Text* t = text.get();
  if (!t) return;
  engine::Context& ctx = context();
  switch (textType) {
    case TextType::FrinedTeamId:
      if (auto* gs = foundation::GameStates::Instance(&ctx)) t->text = gs->FriendTeamIdString();
      break;
    case TextType::PlayerReadyCount:
      if (auto* gm = match::GameManager::Instance(&ctx))
        t->text = std::to_string(gm->WaitReadyCount()) + "/" + std::to_string(gm->WaitPlayerCount());
      break;
    default:
      engine::log::ErrorF("Unknown textType {0}", static_cast<int>(textType));
      break;
  }
}

void BindableText::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadEnum(fields, "textType", textType, kTextTypes);
}

// Returns false when there is no GameStates, so the toggle then starts switched off. The switch
// has no default, which lets compilers warn about an enumerator without a case; a value outside
// the enum falls through to the log.
bool BindableToggle::Flag() const {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (!gs) return false;
  switch (conditionType) {
    case ConditionType::IsLocalTest: return gs->IsLocalTest();
    case ConditionType::IsTeamMode: return gs->IsTeamMode();
    case ConditionType::IsFixedJoyStick: return gs->IsFixedJoystick();
    case ConditionType::IsDisableMatchTutorial: return gs->IsDisableMatchTutorial();
    case ConditionType::IsDevelopMode: return gs->IsDevelopMode();
  }
  engine::log::ErrorF("Unknown ConditionType {0}", static_cast<int>(conditionType));
  return false;
}

// The counterpart of Flag: a new condition needs a case in both, or the toggle would show one
// state and store none. It can be const because it changes GameStates, not this component.
void BindableToggle::SetFlag(bool on) const {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (!gs) return;
  switch (conditionType) {
    case ConditionType::IsLocalTest: gs->SetIsLocalTest(on); return;
    case ConditionType::IsTeamMode: gs->SetIsTeamMode(on); return;
    case ConditionType::IsFixedJoyStick: gs->SetIsFixedJoystick(on); return;
    case ConditionType::IsDisableMatchTutorial: gs->SetIsDisableMatchTutorial(on); return;
    case ConditionType::IsDevelopMode: gs->SetIsDevelopMode(on); return;
  }
  engine::log::Error(std::to_string(static_cast<int>(conditionType)));
}

void BindableToggle::Start() {
  auto* toggle = node().GetComponent<engine::Toggle>();
  if (!toggle) {
    engine::log::Error("BindableToggle needs a Toggle on its node");
    return;
  }
  // Set without notifying and before subscribing, so showing the stored flag does not write it
  // back. Flag is read only here, so a later change made elsewhere does not move the toggle.
  toggle->SetIsOnWithoutNotify(Flag());
  BindableToggle* self = this;
  toggle->onValueChanged.Subscribe(self, [self](bool on) { self->SetFlag(on); });
}

void BindableToggle::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadEnum(fields, "conditionType", conditionType, kConditionTypes);
}

}  // namespace hud
