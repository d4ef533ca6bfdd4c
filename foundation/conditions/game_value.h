#pragma once
// Values of the running game that screens, sliders and instant actions read and write without
// code: stored flags, per-match counters, statistics, volumes and build facts, boxed as a bool,
// an int or a float. GameCondition compares one with a constant of the data.
#include <string>
#include <variant>

#include "engine/core/loader.h"
#include "foundation/conditions/app_condition.h"

namespace foundation {

class ConfigReader;

// A boxed value; the alternative says its type.
using BoxedValue = std::variant<bool, int, float>;
enum class ValueType : int { Bool = 0, Int = 1, Float = 2 };
inline ValueType TypeOf(const BoxedValue& v) { return static_cast<ValueType>(v.index()); }

// A constant of the data; which field counts depends on the type asked for.
struct CompareableValue {
  int32_t intValue = 0;
  bool boolValue = false;
  float floatValue = 0;

  // The field of that type; another type logs and gives the int 0.
  BoxedValue GetValueByType(ValueType type) const;
  void Load(const engine::Json& f, ConfigReader& r);
};

class GameValue {
 public:
  enum class Type : int {
    B_IsOfflineMode = 0,
    B_IsTeamMode = 1,
    B_CanGetReady = 2,
    F_TimeFromGameStart = 3,
    I_OpenChestCount = 4,
    I_BPRecoverUserCount = 5,
    I_ChangeWeaponCount = 6,
    I_BuildCapsuleCound = 7,
    I_PickCapsuleCound = 8,
    B_IsFinishTutorial = 9,
    I_TotalRound = 10,
    I_TotalWinRound = 11,
    I_TotalKillCount = 12,
    B_CanOpenTeamMode = 13,
    F_VcaMUSVolume = 14,
    F_VcaSFXVolume = 15,
    F_VcaVOVolume = 16,
    B_IsDevelopMode = 17,
    B_IsDebugBuild = 18,
  };
  Type type = Type::B_IsOfflineMode;

  // The kind's value; a number outside the table logs and gives the int 0. F_TimeFromGameStart
  // is 0 while no match is running.
  BoxedValue Value() const;
  // Writes a value of the kind's type. Read-only kinds, numbers outside the table and a value of
  // another type log an error and change nothing; false then.
  bool SetValue(const BoxedValue& v) const;
  // Writes the constant converted to the type of the current value.
  bool Set(const CompareableValue& v) const { return SetValue(v.GetValueByType(TypeOf(Value()))); }

  void Load(const engine::Json& f, ConfigReader& r);
};

// A comparison of two comparable values, taken fresh at each evaluation.
class SerializableCondition {
 public:
  virtual ~SerializableCondition() = default;
  CompareOp Op = CompareOp::GreaterThan;
  virtual BoxedValue Value1() const = 0;
  virtual BoxedValue Value2() const = 0;
  // Compares by the natural order of the type (false before true).
  bool IsOk() const;
};

class GameCondition : public SerializableCondition {
 public:
  GameValue value1;
  CompareableValue value2;
  BoxedValue Value1() const override { return value1.Value(); }
  BoxedValue Value2() const override { return value2.GetValueByType(TypeOf(value1.Value())); }
  // Fields "op", "value1" {"type"} and "value2" {"intValue", "boolValue", "floatValue"}.
  void Load(const engine::Json& f, ConfigReader& r);
};

}  // namespace foundation
