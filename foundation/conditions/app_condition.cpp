/*
 * Decides whether a list of unlock comparisons holds and words the same list as Chinese text. Load
 * fills the list from config data; IsOk then reads one statistic per comparison, reduces it
 * against the fixed number to a sign and lets CompareHolds judge that sign. GameCondition relies
 * on the same CompareHolds, so a new operator needs a case there as well as in OpString.
 */
#include "foundation/conditions/app_condition.h"

#include "engine/core/log.h"
#include "foundation/config/config_asset.h"
#include "foundation/settings/game_states.h"

namespace foundation {

bool CompareHolds(CompareOp op, int order) {
  switch (op) {
    case CompareOp::GreaterThan: return order > 0;
    case CompareOp::GreaterOrEqualThan: return order >= 0;
    case CompareOp::EqualTo: return order == 0;
    case CompareOp::LessThan: return order < 0;
    case CompareOp::LessOrEqualThan: return order <= 0;
  }
  engine::log::ErrorF("Unknown compare operator {0}", static_cast<int>(op));
  return false;
}

// Without a settings store the known statistics count as 0, so "less than 5" holds then and "at
// least 5" does not.
int AppCondition::Compare::Value1() const {
  GameStates* gs = GameStates::Instance();
  switch (type) {
    case Value::TotoalRounds: return gs ? gs->TotalRound() : 0;
    case Value::TotaolWinRounds: return gs ? gs->WinCount() : 0;
    case Value::TotalKillCount: return gs ? gs->KillCount() : 0;
  }
  engine::log::ErrorF("Unknown AppCondition value {0}", static_cast<int>(type));
  return 0;
}

std::string AppCondition::Compare::Value1String() const {
  switch (type) {
    case Value::TotoalRounds: return "场次";
    case Value::TotaolWinRounds: return "吃鸡数";
    case Value::TotalKillCount: return "击杀数";
  }
  engine::log::ErrorF("Unknown AppCondition value {0}", static_cast<int>(type));
  return "未知值";
}

std::string AppCondition::Compare::OpString() const {
  switch (op) {
    case Op::GreaterThan: return "大于";
    case Op::GreaterOrEqualThan: return "大于等于";
    case Op::EqualTo: return "等于";
    case Op::LessThan: return "小于";
    case Op::LessOrEqualThan: return "小于等于";
  }
  engine::log::ErrorF("Unknown compare operator {0}", static_cast<int>(op));
  return "未知操作";
}

// The sides are compared, not subtracted, since the difference of two ints can overflow. A
// statistic of 7 against 5 gives 1, which meets GreaterThan; 5 against 5 gives 0.
bool AppCondition::Compare::IsSucceed() const {
  const int left = Value1();
  return CompareHolds(op, left < value ? -1 : (left > value ? 1 : 0));
}

std::string AppCondition::Compare::ToString() const { return Value1String() + OpString() + std::to_string(value); }

bool AppCondition::IsOk() const {
  if (!compares) return true;
  // An empty list falls through to true like a missing one. The first failure ends the loop, so
  // later statistics are not read.
  for (const Compare& c : *compares)
    if (!c.IsSucceed()) return false;
  return true;
}

std::string AppCondition::ToString() const {
  if (!compares) return "没有条件";
  std::string text;
  for (size_t i = 0; i < compares->size(); ++i) {
    if (i > 0) text += "， ";
    text += (*compares)[i].ToString();
  }
  return text;
}

void AppCondition::Load(const engine::Json& f, ConfigReader& r) {
  r.Read(f, "desc", desc);
  // Filled apart and moved in only when ReadList reports success; otherwise compares keeps what it
  // had.
  std::vector<Compare> list;
  if (r.ReadList(f, "compares", list, [](const engine::Json& item, ConfigReader& rr, Compare& c) {
        int type = static_cast<int>(c.type), op = static_cast<int>(c.op);
        // Out-of-table numbers are kept: evaluating them logs and takes the neutral result.
        if (rr.Read(item, "type", type)) c.type = static_cast<Compare::Value>(type);
        if (rr.Read(item, "op", op)) c.op = static_cast<Compare::Op>(op);
        rr.Read(item, "value", c.value);
      }))
    compares = std::move(list);
}

}  // namespace foundation
