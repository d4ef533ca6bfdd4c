/*
 * Reads and writes values of the running game by kind and evaluates conditions over them. Value
 * fetches from the settings store, the app manager or the match manager, while SetValue checks
 * kind, type and store before it writes. The boxed alternative steers the rest: the type of the
 * current value picks which field of a CompareableValue counts, both for Set and for
 * GameCondition. IsOk orders the two boxed values and hands the sign to CompareHolds.
 */
#include "foundation/conditions/game_value.h"

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match.h"
#include "foundation/settings/game_states.h"

namespace foundation {
namespace {

const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::Bool: return "bool";
    case ValueType::Int: return "int";
    case ValueType::Float: return "float";
  }
  return "unknown";
}

// Orders two values of one type; values of different types compare by their numbers.
int Order(const BoxedValue& a, const BoxedValue& b) {
  // Bools become 0 and 1, and a double holds an int exactly. Int 3 against float 2.5 therefore
  // gives 1.
  auto num = [](const BoxedValue& v) -> double {
    return std::visit([](auto x) { return static_cast<double>(x); }, v);
  };
  const double x = num(a), y = num(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool IsDebugBuild() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

}  // namespace

BoxedValue CompareableValue::GetValueByType(ValueType type) const {
  switch (type) {
    case ValueType::Int: return intValue;
    case ValueType::Bool: return boolValue;
    case ValueType::Float: return floatValue;
  }
  engine::log::ErrorF("CompareableValue has no value of type {0}", static_cast<int>(type));
  return 0;
}

void CompareableValue::Load(const engine::Json& f, ConfigReader& r) {
  r.Read(f, "intValue", intValue);
  r.Read(f, "boolValue", boolValue);
  r.Read(f, "floatValue", floatValue);
}

BoxedValue GameValue::Value() const {
  GameStates* gs = GameStates::Instance();
  AppManager* app = AppManager::Instance();
  if (!gs) {
    engine::log::ErrorF("GameValue {0} read without a settings store", static_cast<int>(type));
    // The plain 0 boxes as an int, whatever type the kind has otherwise.
    return 0;
  }
  switch (type) {
    case Type::B_IsOfflineMode: return gs->IsOfflineMode();
    case Type::B_IsTeamMode: return gs->IsTeamMode();
    case Type::B_CanGetReady: return gs->CanGetReady();
    case Type::F_TimeFromGameStart: {
      auto* gm = engine::Provided<IGameManager>(&gs->context());
      // The float literal matters: a plain 0 would box as an int, and a condition would then
      // compare with intValue instead of floatValue.
      if (!gm || !gm->IsStart()) return 0.0f;
      return static_cast<float>(gs->context().time().time - gm->StartGameTime());
    }
    case Type::I_OpenChestCount: return gs->OpenChestCount;
    case Type::I_BPRecoverUserCount: return gs->BPRecoverUserCount;
    case Type::I_ChangeWeaponCount: return gs->ChangeWeaponCount;
    case Type::I_BuildCapsuleCound: return gs->BuildCapsuleCount;
    case Type::I_PickCapsuleCound: return gs->PickCapsuleCount;
    case Type::B_IsFinishTutorial: return gs->IsFinishTutorial();
    case Type::I_TotalRound: return gs->TotalRound();
    case Type::I_TotalWinRound: return gs->WinCount();
    case Type::I_TotalKillCount: return gs->KillRobotCount() + gs->KillPlayerCount();
    // Derived from the matches left, so SetValue has no case for it. With 2 left it is false, with
    // 0 left true.
    case Type::B_CanOpenTeamMode: return gs->MatchCountLeftForTeamMode() <= 0;
    case Type::F_VcaMUSVolume: return app ? app->VolumeMUS() : 0.0f;
    case Type::F_VcaSFXVolume: return app ? app->VolumeSFX() : 0.0f;
    case Type::F_VcaVOVolume: return app ? app->VolumeVO() : 0.0f;
    case Type::B_IsDevelopMode: return gs->IsDevelopMode();
    case Type::B_IsDebugBuild: return IsDebugBuild();
  }
  engine::log::ErrorF("Unknown GameValue type {0}", static_cast<int>(type));
  return 0;
}

// Works in steps: the kind names the type it wants, then the value's type and the needed stores
// are checked, and only after that is the value stored. A failure at any step returns before
// anything is written.
bool GameValue::SetValue(const BoxedValue& v) const {
  GameStates* gs = GameStates::Instance();
  AppManager* app = AppManager::Instance();
  ValueType want;
  switch (type) {
    case Type::B_IsOfflineMode: case Type::B_IsTeamMode: case Type::B_CanGetReady:
    case Type::B_IsFinishTutorial: case Type::B_IsDevelopMode:
      want = ValueType::Bool;
      break;
    case Type::I_OpenChestCount: case Type::I_BPRecoverUserCount: case Type::I_ChangeWeaponCount:
    case Type::I_BuildCapsuleCound: case Type::I_PickCapsuleCound:
      want = ValueType::Int;
      break;
    case Type::F_VcaMUSVolume: case Type::F_VcaSFXVolume: case Type::F_VcaVOVolume:
      want = ValueType::Float;
      break;
    default:
      engine::log::ErrorF("GameValue {0} can not be written", static_cast<int>(type));
      return false;
  }
  if (TypeOf(v) != want) {
    engine::log::ErrorF("GameValue {0} takes a {1} value, not a {2}", static_cast<int>(type), TypeName(want), TypeName(TypeOf(v)));
    return false;
  }
  const bool needsApp = want == ValueType::Float;
  // A volume needs both the settings store and the app manager; the other writable kinds need the
  // settings store alone.
  if (!gs || (needsApp && !app)) {
    engine::log::ErrorF("GameValue {0} written without its store", static_cast<int>(type));
    return false;
  }
  // std::get throws on the wrong alternative, which the type check above rules out. A kind added
  // to the first switch needs its case here too, or the default would drop the value and the
  // method would still return true.
  switch (type) {
    case Type::B_IsOfflineMode: gs->SetIsOfflineMode(std::get<bool>(v)); break;
    case Type::B_IsTeamMode: gs->SetIsTeamMode(std::get<bool>(v)); break;
    case Type::B_CanGetReady: gs->SetCanGetReady(std::get<bool>(v)); break;
    case Type::B_IsFinishTutorial: gs->SetIsFinishTutorial(std::get<bool>(v)); break;
    case Type::B_IsDevelopMode: gs->SetIsDevelopMode(std::get<bool>(v)); break;
    case Type::I_OpenChestCount: gs->OpenChestCount = std::get<int>(v); break;
    case Type::I_BPRecoverUserCount: gs->BPRecoverUserCount = std::get<int>(v); break;
    case Type::I_ChangeWeaponCount: gs->ChangeWeaponCount = std::get<int>(v); break;
    case Type::I_BuildCapsuleCound: gs->BuildCapsuleCount = std::get<int>(v); break;
    case Type::I_PickCapsuleCound: gs->PickCapsuleCount = std::get<int>(v); break;
    case Type::F_VcaMUSVolume: app->SetVolumeMUS(std::get<float>(v)); break;
    case Type::F_VcaSFXVolume: app->SetVolumeSFX(std::get<float>(v)); break;
    case Type::F_VcaVOVolume: app->SetVolumeVO(std::get<float>(v)); break;
    default: break;
  }
  return true;
}

void GameValue::Load(const engine::Json& f, ConfigReader& r) {
  // The number is cast without a range check, so one outside the table stays in type until Value
  // or SetValue logs it.
  int t = static_cast<int>(type);
  if (r.Read(f, "type", t)) type = static_cast<Type>(t);
}

// With the default members a GameCondition asks whether offline mode is on: true against the
// constant false orders as 1, which meets GreaterThan.
bool SerializableCondition::IsOk() const { return CompareHolds(Op, Order(Value1(), Value2())); }

void GameCondition::Load(const engine::Json& f, ConfigReader& r) {
  int op = static_cast<int>(Op);
  if (r.Read(f, "op", op)) Op = static_cast<CompareOp>(op);
  r.ReadObject(f, "value1", [this](const engine::Json& o, ConfigReader& rr) { value1.Load(o, rr); });
  // The constant's type is settled only at evaluation, so its three fields are loaded whatever the
  // kind.
  r.ReadObject(f, "value2", [this](const engine::Json& o, ConfigReader& rr) { value2.Load(o, rr); });
}

}  // namespace foundation
