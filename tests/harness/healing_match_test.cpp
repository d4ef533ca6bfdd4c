// A whole match in which everyone heals: two clients on the short match data, the gate's robots
// filling the room, every role handed a stack of medkits when the circle begins (the robots drink
// them by their tree), and each player's role healed without end, as a player who drinks the next
// medkit the moment the last one ends. The last circle's poison outpaces any heal and never stops,
// so the healers die soon after the last circle closed and the match ends alike everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combat/buff/buff_info.h"
#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/net/room_view.h"
#include "foundation/config/config_asset.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "tests/support/short_match.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/poison/poison_circle.h"

namespace {

using engine::Context;
using testsupport::ShortMatch;

// After the close the last poison takes 20 a second and a heal gives back 10: full health and
// armour (200) last 20 s; a few seconds more for the ticks and the match's own end.
constexpr float kMarginAfterClose = 25;

struct Played {
  float closedAt = -1;   // the last circle's closing time, on the master's clock
  float endedAt = -1;    // the master's GameEnded
  int medkitsGiven = 0;
  int healsGiven = 0;
  int playersAliveAtClose = -1;
};

void Play(uint64_t seed, Played& out) {
  constexpr int kClients = 2;
  std::vector<bool> given(kClients, false);
  ShortMatch::Options o{.clients = kClients, .seed = seed, .maxSeconds = 120};
  o.everyFrame = [&](ShortMatch& m) {
    for (int i = 0; i < kClients; ++i) {
      Context& ctx = m.world().client(i);
      Context::Scope scope(ctx);
      world::PoisonCircle* pc = world::PoisonCircle::Instance(&ctx);
      if (given[static_cast<size_t>(i)] || !pc || !pc->IsStart()) continue;
      given[static_cast<size_t>(i)] = true;
      // Inventories live on the owning client only: the master holds the robots'.
      const auto* medkit = ctx.Service<foundation::ConfigAssets>().Find<world::ItemInfo>("config/pickables/Medkit");
      ASSERT_TRUE(medkit);
      for (match::Role* r : match::RoleManager::Of(ctx).AllRoles())
        if (r->view() && r->view()->isMine() && r->inventoryManager()->GetInventory(medkit)->TryAdd(medkit, medkit->maxCount))
          out.medkitsGiven += medkit->maxCount;
    }
    Context& master = m.world().client(0);
    Context::Scope scope(master);
    if (world::PoisonCircle* pc = world::PoisonCircle::Instance(&master); pc && pc->IsStart() && out.closedAt < 0)
      out.closedAt = pc->EndTimes().back();
    const float now = static_cast<float>(master.time().time);
    if (out.closedAt > 0 && now >= out.closedAt && out.playersAliveAtClose < 0) {
      out.playersAliveAtClose = 0;
      for (match::Role* r : match::RoleManager::Of(master).AllRoles())
        if (!r->IsRobot && r->health() && !r->health()->IsDead()) ++out.playersAliveAtClose;
    }
    if (out.endedAt < 0 && m.Ended(0) > 0) out.endedAt = static_cast<float>(master.time().time);
    // Health changes count on the master only, so the heal is given there, as a medkit's would.
    const auto* heal = master.Service<foundation::ConfigAssets>().Find<combat::BuffInfo>("config/buffs/Heal");
    ASSERT_TRUE(heal);
    for (match::Role* r : match::RoleManager::Of(master).AllRoles()) {
      if (r->IsRobot || !r->health() || r->health()->IsDead() || !r->node().activeSelf()) continue;
      combat::BuffManager* bm = r->buffManager();
      if (bm->HasBuffByInfo(heal) || bm->FindOld(heal)) continue;
      bm->Add(heal, &r->node());
      ++out.healsGiven;
    }
  };
  ShortMatch m(o);
  ASSERT_TRUE(m.Run()) << "the match did not end within its time";
  const std::vector<std::string>& outcome = m.Outcome(0);
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Ended(i), 1);
    EXPECT_EQ(m.Outcome(i), outcome);
    EXPECT_EQ(m.Errors(i), std::vector<std::string>{});
  }
}

TEST(HealingMatch, PlayersWhoHealWithoutEndAndRobotsWithMedkitsStillDieSoonAfterTheLastCircleClosed) {
  for (uint64_t seed : {3u, 8u}) {
    SCOPED_TRACE(seed);
    Played p;
    Play(seed, p);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(p.medkitsGiven, 8 * 5) << "every role held a stack";
    ASSERT_GT(p.closedAt, 0);
    ASSERT_GT(p.endedAt, 0);
    EXPECT_LT(p.endedAt, p.closedAt + kMarginAfterClose);
    ::testing::Test::RecordProperty("seconds_after_close_seed_" + std::to_string(seed), std::to_string(p.endedAt - p.closedAt));
    // A healer lived through the earlier stages, whose poison a heal matches, to the close.
    EXPECT_GT(p.healsGiven, 2);
    EXPECT_GE(p.playersAliveAtClose, 1);
  }
}

}  // namespace
