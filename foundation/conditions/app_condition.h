#pragma once
// Unlock rules that designers write into config assets: an AND-list of comparisons of the
// player's stored statistics with fixed numbers (skins, tutorial matches). A condition can say
// itself as a Chinese text for the unlock hints.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/loader.h"

namespace foundation {

class ConfigReader;

// The comparison operators shared by both condition kinds.
enum class CompareOp : int { GreaterThan = 0, GreaterOrEqualThan = 1, EqualTo = 2, LessThan = 3, LessOrEqualThan = 4 };

// Whether `order` (negative, zero or positive: left against right) satisfies `op`; an unknown
// operator logs an error naming it and gives false.
bool CompareHolds(CompareOp op, int order);

class AppCondition {
 public:
  struct Compare {
    enum class Value : int { TotoalRounds = 0, TotaolWinRounds = 1, TotalKillCount = 2 };
    using Op = CompareOp;
    Value type = Value::TotoalRounds;
    Op op = Op::GreaterThan;
    int32_t value = 0;

    // The statistic, read fresh from the settings store; an unknown kind logs and counts as 0.
    int Value1() const;
    std::string Value1String() const;
    std::string OpString() const;
    bool IsSucceed() const;
    // "{statistic}{operator}{value}", e.g. 场次大于等于5.
    std::string ToString() const;
  };

  std::string desc;
  // Missing (nullopt) and empty differ only in the text.
  std::optional<std::vector<Compare>> compares;

  bool IsOk() const;
  std::string ToString() const;

  void Load(const engine::Json& f, ConfigReader& r);
};

}  // namespace foundation
