// Buffs across the room: every client runs the same buffs on its copy of a role; the master's
// health changes and the owner's state bits are what every client ends up showing.
#include <string>
#include <vector>

#include "combat/buff/buff_manager.h"
#include "foundation/config/config_asset.h"
#include "match/role/role_health.h"
#include "match/role/role_state.h"
#include "tests/match/role_world.h"

namespace combattest {
namespace {

using matchtest::RoleWorld;

struct Copy {
  combat::BuffManager* buffs;
  match::Role* role;
};

class BuffPeers {
 public:
  explicit BuffPeers(int clients) : w(clients) {}

  const combat::BuffInfo* Info(int c, const char* path) {
    return w.ctx(c).Service<foundation::ConfigAssets>().Find<combat::BuffInfo>(path);
  }
  // Every client adds the buff to its copy of the role, with the copy itself as caster.
  void AddEverywhere(int viewId, const char* path) {
    for (int c = 0; c < w.mw.size(); ++c) {
      engine::Context::Scope scope(w.ctx(c));
      match::Role* r = w.RoleOf(c, viewId);
      ASSERT_TRUE(r);
      ASSERT_TRUE(r->buffManager()->Add(Info(c, path), &r->node()));
    }
  }
  void RemoveOnceEverywhere(int viewId, const char* path) {
    for (int c = 0; c < w.mw.size(); ++c) {
      engine::Context::Scope scope(w.ctx(c));
      w.RoleOf(c, viewId)->buffManager()->RemoveOnce(Info(c, path));
    }
  }
  // One line per client: HP, the count of the path's buff (0 when none is active), the silence bit.
  std::vector<std::string> Lines(int viewId, const char* path) {
    std::vector<std::string> out;
    for (int c = 0; c < w.mw.size(); ++c) {
      match::Role* r = w.RoleOf(c, viewId);
      auto buff = combat::BuffManager::FindBuff(r->buffManager()->buffs, Info(c, path));
      out.push_back("hp " + std::to_string(static_cast<int>(r->health()->HP())) + " count " +
                    std::to_string(buff && !buff->IsFinish() ? buff->RefCount : 0) + " silent " +
                    std::to_string(r->state()->IsSlient()));
    }
    return out;
  }
  RoleWorld w;
};

std::vector<std::string> Same(int n, const std::string& line) { return std::vector<std::string>(n, line); }

TEST(BuffPeers, StackingExpiryEarlyRemovalAndIntervalHealingAgreeOnEveryClient) {
  BuffPeers p(3);
  ASSERT_TRUE(p.w.JoinAll());
  match::Role* own = p.w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Target", 2));
  ASSERT_TRUE(own);
  const int id = own->view()->viewId();
  const int n = p.w.mw.size();

  // Poison: -10 every 1 s for 3 s, restarted by a re-add. Added twice: one instance, count 2.
  p.AddEverywhere(id, "config/buffs/Poison");
  p.AddEverywhere(id, "config/buffs/Poison");
  p.w.Step(0.5f);
  EXPECT_EQ(p.Lines(id, "config/buffs/Poison"), Same(n, "hp 100 count 2 silent 0"));
  p.w.Step(2.0f);  // hits at 1 s and 2 s, decided by the master
  EXPECT_EQ(p.Lines(id, "config/buffs/Poison"), Same(n, "hp 80 count 2 silent 0"));
  // A third add restarts it: it outlives its first 3 s, and its next tick (at 3 s on its clock)
  // falls in the frame of its expiry.
  p.AddEverywhere(id, "config/buffs/Poison");
  p.w.Step(1.0f);
  EXPECT_EQ(p.Lines(id, "config/buffs/Poison"), Same(n, "hp 80 count 3 silent 0"));
  p.w.Step(2.5f);  // expired whatever its count
  EXPECT_EQ(p.Lines(id, "config/buffs/Poison"), Same(n, "hp 80 count 0 silent 0"));

  // Heal: +5 every 0.5 s, removed early after three ticks; the owner's silence shows everywhere.
  p.AddEverywhere(id, "config/buffs/Heal");
  p.AddEverywhere(id, "config/buffs/Silence");
  p.w.Step(1.75f);
  p.RemoveOnceEverywhere(id, "config/buffs/Heal");
  p.w.Step(0.1f);
  EXPECT_EQ(p.Lines(id, "config/buffs/Heal"), Same(n, "hp 95 count 0 silent 1"));
  p.w.Step(1.0f);  // the silence ran out on the owner, who cleared the bit for all
  EXPECT_EQ(p.Lines(id, "config/buffs/Heal"), Same(n, "hp 95 count 0 silent 0"));
  for (int c = 0; c < n; ++c) {
    EXPECT_TRUE(p.w.RoleOf(c, id)->buffManager()->buffs.empty());
    EXPECT_EQ(p.w.Errors(c), 0);
  }
}

}  // namespace
}  // namespace combattest
