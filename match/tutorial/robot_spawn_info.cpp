/*
 * Loads robot schedules from config data and tells how many robots a schedule spawns, which level
 * and friend id the next robot gets, and which schedule an id stands for. Lookups by id go through
 * one registry per context, which LoadRobotSpawnInfos fills. A rate schedule draws each level by
 * weight from the context's random generator, while a fixed schedule walks its slots with a
 * cursor, so Reset has to come before each new run.
 */
#include "match/tutorial/robot_spawn_info.h"

#include <algorithm>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "foundation/config/config_kinds.h"
#include "foundation/settings/game_states.h"

namespace match {

namespace {

constexpr engine::EnumName<ai::RoleAILevel> kLevels[] = {{"Level1", ai::RoleAILevel::Level1},
                                                         {"Level2", ai::RoleAILevel::Level2},
                                                         {"Level3", ai::RoleAILevel::Level3},
                                                         {"Level4", ai::RoleAILevel::Level4}};

foundation::IdRegistry<RobotSpawnInfo>& Registry(engine::Context& ctx) {
  return ctx.Service<foundation::IdRegistry<RobotSpawnInfo>>();
}

}  // namespace

int RobotSpawnInfo::SpawnCount() const {
  // The end second is outside the window: a start of 5 and an end of 15 hold 10 robots, so a count
  // of 12 is cut to 10. An end before the start holds none.
  const int window = std::max(0, endTime - startTime);
  if (count > window) {
    engine::log::WarningF("RobotSpawnInfo {0}: count {1} is more than its window {2}..{3} holds; {4} robots spawn",
                          assetName(), count, startTime, endTime, window);
    return window;
  }
  return std::max(0, count);
}

const RobotSpawnInfo* RobotSpawnInfo::Get(engine::Context& ctx, int id) { return Registry(ctx).Find(id); }

bool RobotSpawnInfo::IsRegistered(engine::Context& ctx) const { return Registry(ctx).Peek(id) == this; }

int RobotSpawnInfo::GetEmptyID(engine::Context& ctx) const { return Registry(ctx).EmptyId(assetName()); }

void RobotSpawnInfo::LoadBase(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "id", id);
  r.Read(f, "startTime", startTime);
  r.Read(f, "endTime", endTime);
  r.Read(f, "count", count);
}

// ---- by rate ----

bool RateRobotSpawnInfo::GenNext(ai::RoleAILevel& level, int& friendId) const {
  friendId = 0;
  level = ai::RoleAILevel::Level1;
  // Without weights the level stays Level1, yet there is still a next robot: a rate schedule never
  // runs out, and SpawnCount alone limits it.
  if (aIRateTotal <= 0) return true;
  engine::Context* ctx = engine::Context::Current();
  const int r = ctx ? ctx->random().Range(0, aIRateTotal) : 0;
  int sum = 0;
  // The first slot whose running sum exceeds the draw wins. With rates 30, 50 and 20, a draw of 29
  // gives the first slot, 30 the second and 80 the third; a slot of rate 0 is never chosen.
  for (const Slot& s : slots) {
    sum += s.rate;
    if (sum > r) {
      level = s.level;
      break;
    }
  }
  return true;
}

ai::RoleAILevel RateRobotSpawnInfo::GenLevel() const {
  ai::RoleAILevel level = ai::RoleAILevel::Level1;
  int friendId = 0;
  GenNext(level, friendId);
  return level;
}

void RateRobotSpawnInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, Slot& s) {
    rr.ReadEnum(item, "level", s.level, kLevels);
    rr.Read(item, "rate", s.rate);
    // A negative rate would lower both the total and the running sum that GenNext compares with
    // its draw.
    if (s.rate < 0) {
      rr.Error("rate", "a rate below 0 counts as 0");
      s.rate = 0;
    }
  });
}

// Code that changes the slots later has to run this again, or GenNext draws against the old total.
void RateRobotSpawnInfo::OnLoaded() {
  aIRateTotal = 0;
  for (const Slot& s : slots) aIRateTotal += s.rate;
}

// ---- fixed ----

bool FixedRobotSpawnInfo::GenNext(ai::RoleAILevel& level, int& friendId) const {
  level = ai::RoleAILevel::Level1;
  friendId = 0;
  // Once the slots are used up, the remaining spawn times of the schedule add no robot.
  if (current < 0 || current >= static_cast<int>(slots.size())) return false;
  const Slot& s = slots[static_cast<size_t>(current++)];
  level = s.level;
  if (s.isAllyToSelf)
    if (auto* gs = foundation::GameStates::Instance()) friendId = gs->UserId();
  return true;
}

// Reads the first slot without moving the cursor, so asking for a level uses up no robot.
ai::RoleAILevel FixedRobotSpawnInfo::GenLevel() const { return slots.empty() ? ai::RoleAILevel::Level1 : slots.front().level; }

void FixedRobotSpawnInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, Slot& s) {
    rr.ReadEnum(item, "level", s.level, kLevels);
    rr.Read(item, "isAllyToSelf", s.isAllyToSelf);
  });
}

void RegisterRobotSpawnKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<RateRobotSpawnInfo>("RateRobotSpawnInfo");
  kinds.Register<FixedRobotSpawnInfo>("FixedRobotSpawnInfo");
}

void LoadRobotSpawnInfos(engine::Context& ctx) { Registry(ctx).LoadFolder("config/robotSpawns"); }

}  // namespace match
