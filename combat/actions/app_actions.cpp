/*
 * Runs the configured steps that act outside the entity that triggers them. Load fills a step from
 * its JSON object once, and Trigger, a const call, later carries it out. The application, scene,
 * record, behaviour-tree and minimap steps look up their target at trigger time and do nothing
 * when it is missing, while the game-value steps read the present value first and write only if
 * its type fits. MutipleActionInfo hands one entity and context to a list of further steps.
 * RegisterInstantActionKinds ties the names used in data to these types and to other instant
 * actions.
 */
#include "combat/actions/app_actions.h"

#include "combat/actions/role_actions.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/app/app_manager.h"
#include "foundation/audio/music_player.h"
#include "foundation/config/config_kinds.h"
#include "foundation/contracts/agent.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/entity/entity_extersion.h"
#include "match/game/game_manager.h"

namespace combat {

using foundation::Entity;

namespace {
// An entity brings its own context; without one the current context is used, so application, scene
// and record steps can run with a null entity. The result may still be null.
engine::Context* ContextOf(const Entity* e) { return e ? &e->context() : engine::Context::Current(); }

constexpr engine::EnumName<AppActionInfo::Type> kAppTypes[] = {{"ResetPlayer", AppActionInfo::Type::ResetPlayer},
                                                               {"ResetTutorial", AppActionInfo::Type::ResetTutorial},
                                                               {"StopMusic", AppActionInfo::Type::StopMusic},
                                                               {"ResetDevice", AppActionInfo::Type::ResetDevice},
                                                               {"LeaveRoom", AppActionInfo::Type::LeaveRoom}};
// Data gives the operation by one of these strings, and ReadEnum turns it into the enum value, so
// a new ModifyOp needs an entry here as well as a case in ModifyIntGameValueActionInfo::Trigger.
constexpr engine::EnumName<ModifyOp> kModifyOps[] = {{"Add", ModifyOp::Add}, {"Set", ModifyOp::Set}, {"Sub", ModifyOp::Sub}};
constexpr engine::EnumName<ShowMinimapActionInfo::Type> kMinimapTypes[] = {
    {"ShowRader", ShowMinimapActionInfo::Type::ShowRader},
    {"HideRader", ShowMinimapActionInfo::Type::HideRader},
    {"ShowCenter", ShowMinimapActionInfo::Type::ShowCenter},
    {"ShowRightup", ShowMinimapActionInfo::Type::ShowRightup}};

// The game value sits in an object of its own under "type", so the key appears twice: {"type":
// {"type": 3}, "value": true}. The inner object goes whole to GameValue::Load.
void ReadGameValue(const engine::Json& f, foundation::ConfigReader& r, foundation::GameValue& v) {
  r.ReadObject(f, "type", [&v](const engine::Json& o, foundation::ConfigReader& rr) { v.Load(o, rr); });
}
}  // namespace

// ---- application commands ----

void AppActionInfo::Trigger(Entity* entity, const std::any&) const {
  engine::Context* ctx = ContextOf(entity);
  foundation::AppManager* app = foundation::AppManager::Instance(ctx);
  // Three commands go to the AppManager, but StopMusic and LeaveRoom look up their own managers,
  // so those two still work when app is null.
  switch (type) {
    case Type::ResetPlayer:
      if (app) app->ResetPlayer();
      break;
    case Type::ResetTutorial:
      if (app) app->RestTutorial();
      break;
    case Type::StopMusic:
      if (auto* music = foundation::MusicPlayer::Instance(ctx)) music->Stop();
      break;
    case Type::ResetDevice:
      if (app) app->ResetDevice();
      break;
    case Type::LeaveRoom:
      if (auto* gm = match::GameManager::Instance(ctx)) gm->LeaveRoom();
      break;
    default: engine::log::ErrorF("AppActionInfo: unknown type {0}", static_cast<int>(type));
  }
}

void AppActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadEnum(f, "type", type, kAppTypes); }

void LoadSceneActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (auto* app = foundation::AppManager::Instance(ContextOf(entity))) app->LoadScene(scene);
}

void LoadSceneActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadScene(f, "scene", scene); }

// ---- game values ----

void ModifyBoolGameValueActionInfo::Trigger(Entity* entity, const std::any&) const {
  // The flag is tested first, so with onlySelfCanTrigger off the entity is not looked at and may
  // be null.
  if (onlySelfCanTrigger && !foundation::EntityExtersion::IsSelf(entity)) return;
  // The present value is read only to learn its type. Writing a bool over a value of another type
  // would change what its other readers find, so a mismatch is logged and the value stays as it
  // was.
  foundation::BoxedValue current = type.Value();
  if (foundation::TypeOf(current) != foundation::ValueType::Bool) {
    engine::log::ErrorF("ModifyBoolGameValueActionInfo: game value {0} holds no bool, not written",
                        static_cast<int>(type.type));
    return;
  }
  type.SetValue(value);
}

void ModifyBoolGameValueActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ReadGameValue(f, r, type);
  r.Read(f, "value", value);
  r.Read(f, "onlySelfCanTrigger", onlySelfCanTrigger);
}

void ModifyIntGameValueActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (onlySelfCanTrigger && !foundation::EntityExtersion::IsSelf(entity)) return;
  foundation::BoxedValue current = type.Value();
  // This test must come before the std::get<int> below, which throws when the variant holds
  // another type.
  if (foundation::TypeOf(current) != foundation::ValueType::Int) {
    engine::log::ErrorF("ModifyIntGameValueActionInfo: game value {0} holds no int, not written",
                        static_cast<int>(type.type));
    return;
  }
  int v = std::get<int>(current);
  // With a present value of 5 and a configured value of 3, Add writes 8, Set writes 3 and Sub
  // writes 2. An unknown op writes nothing.
  switch (op) {
    case ModifyOp::Add: type.SetValue(v + value); break;
    case ModifyOp::Set: type.SetValue(value); break;
    case ModifyOp::Sub: type.SetValue(v - value); break;
    default: engine::log::ErrorF("ModifyIntGameValueActionInfo: unknown op {0}", static_cast<int>(op));
  }
}

void ModifyIntGameValueActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ReadGameValue(f, r, type);
  r.Read(f, "value", value);
  r.ReadEnum(f, "op", op, kModifyOps);
  r.Read(f, "onlySelfCanTrigger", onlySelfCanTrigger);
}

// ---- chains ----

void MutipleActionInfo::Trigger(Entity* entity, const std::any& ctx) const {
  // depth_ counts the passes of this one object that are still open. For a list holding itself,
  // passes start at depths 0 to 7; the ninth call finds 8, logs and returns, and the eight open
  // passes then finish the rest of their actions. The return comes before the increment, so the
  // count stays balanced.
  if (depth_ >= kMaxDepth) {
    engine::log::ErrorF("MutipleActionInfo {0} reaches itself more than {1} times; stopped", assetPath(), kMaxDepth);
    return;
  }
  ++depth_;
  // Null entries are skipped, so one missing asset does not stop the steps after it.
  for (const TriggerableEntityActionInfo* a : actions)
    if (a) a->Trigger(entity, ctx);
  --depth_;
}

void MutipleActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.ReadAssetList(f, "actions", actions); }

// ---- records, bots and the minimap ----

void RecordTutorialActionInfo::Trigger(Entity* entity, const std::any&) const {
  engine::Context* ctx = ContextOf(entity);
  auto* agent = engine::Provided<foundation::IAgent>(ctx);
  // Nothing is stored for later: a record triggered while logged out is simply not sent.
  if (!agent || !agent->IsLogined()) return;
  // The record is a mutable member kept between triggers, so the device id is fetched only while
  // it is still empty. The user name and record type are written anew on each send, so a change of
  // account shows in the next record.
  if (record.deviceId.empty() && ctx) record.deviceId = ctx->device().uniqueIdentifier();
  auto user = agent->UserInfo();
  record.username = user ? user->username : std::string();
  record.record = recordType;
  foundation::AgentExtension::AddRecord(*agent, record);
}

void RecordTutorialActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "recordType", recordType);
}

void SendBEEventActionInfo::Trigger(Entity* entity, const std::any&) const {
  auto* tree = entity ? entity->node().GetComponent<engine::bt::BehaviourTree>() : nullptr;
  if (!tree) return;
  // The first empty argument ends the list. With arg1 "a", arg2 empty and arg3 "c", the tree
  // receives the type and "a", and "c" is dropped. Only the form without arguments is logged.
  if (arg1.empty()) {
    engine::log::InfoF("SendEvent {0}", type);
    tree->SendEvent(type);
  } else if (arg2.empty()) {
    tree->SendEvent(type, arg1);
  } else if (arg3.empty()) {
    tree->SendEvent(type, arg1, arg2);
  } else {
    tree->SendEvent(type, arg1, arg2, arg3);
  }
}

void SendBEEventActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "type", type);
  r.Read(f, "arg1", arg1);
  r.Read(f, "arg2", arg2);
  r.Read(f, "arg3", arg3);
}

void ShowMinimapActionInfo::Trigger(Entity* entity, const std::any&) const {
  // Other roles can trigger the same step on this machine, and without this test they would switch
  // the local player's minimap.
  if (!foundation::EntityExtersion::IsSelf(entity)) return;
  auto* map = engine::Provided<foundation::IMinimap>(&entity->context());
  if (!map) return;
  switch (type) {
    case Type::ShowRader: map->ShowRadar(); break;
    case Type::HideRader: map->HideRader(); break;
    case Type::ShowCenter: map->ShowCenter(); break;
    case Type::ShowRightup: map->ShowRightup(); break;
    default: engine::log::ErrorF("ShowMinimapActionInfo: unknown type {0}", static_cast<int>(type));
  }
}

void ShowMinimapActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadEnum(f, "type", type, kMinimapTypes);
}

// The strings are the names by which data picks a kind, so they must match the data letter for
// letter, "Mutiple" included. The Attack and Spawn kinds are registered apart, in
// RegisterMeleeSpawnActionKinds.
void RegisterInstantActionKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<AddBuffActionInfo>("AddBuff");
  kinds.Register<RemoveBuffActionInfo>("RemoveBuff");
  kinds.Register<AddItemActionInfo>("AddItem");
  kinds.Register<UseItemActionInfo>("UseItem");
  kinds.Register<AddResActionInfo>("AddRes");
  kinds.Register<AppActionInfo>("App");
  kinds.Register<ChangeWeaponActionInfo>("ChangeWeapon");
  kinds.Register<LockWeaponActionInfo>("LockWeapon");
  kinds.Register<StopWeaponEnergyRecoverActionInfo>("StopWeaponEnergyRecover");
  kinds.Register<ControlAIActionInfo>("ControlAI");
  kinds.Register<FlashActionInfo>("Flash");
  kinds.Register<JumpActionInfo>("Jump");
  kinds.Register<SprintActionInfo>("Sprint");
  kinds.Register<LoadSceneActionInfo>("LoadScene");
  kinds.Register<ModifyBoolGameValueActionInfo>("ModifyBoolGameValue");
  kinds.Register<ModifyIntGameValueActionInfo>("ModifyIntGameValue");
  kinds.Register<MutipleActionInfo>("Mutiple");
  kinds.Register<PlaySkeletalAnimationActionInfo>("PlaySkeletalAnimation");
  kinds.Register<PlayEffectActionInfo>("PlayEffect");
  kinds.Register<PlaySoundActionInfo>("PlaySound");
  kinds.Register<RecordTutorialActionInfo>("RecordTutorial");
  kinds.Register<ScreenShakeActionInfo>("ScreenShake");
  kinds.Register<PlayAnimationActionInfo>("PlayAnimation");
  kinds.Register<PlayTriggerActionInfo>("PlayTrigger");
  kinds.Register<PlayVoiceActionInfo>("PlayVoice");
  kinds.Register<SendBEEventActionInfo>("SendBEEvent");
  kinds.Register<ShowMinimapActionInfo>("ShowMinimap");
}

}  // namespace combat
