// Roles across the room: creation with the init data, health decided by the master, refused
// forgeries, kept flags for a late joiner, death, drops and ownership.
#include "match/net/net_role_health.h"
#include "match/net/net_role_renderer.h"
#include "match/net/net_skill_caster.h"
#include <functional>
#include <map>
#include <random>
#include <utility>

#include "engine/math/same_bits.h"
#include "match/net/net_role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_transform_sync.h"
#include "tests/match/role_world.h"

namespace matchtest {
namespace {

using engine::room::Target;
using match::Role;
using match::RoleState;

TEST(RolePeers, AnOwnRoleIsSeenEverywhereWithItsInitData) {
  RoleWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  int selfMaked = 0;
  w.roles(1).SelfMaked.Subscribe([&](Role*, bool isSelf) { selfMaked += isSelf; });
  Role* own = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Alice", 2));
  ASSERT_NE(own, nullptr);
  int id = own->view()->viewId();
  EXPECT_EQ(w.roles(1).Self(), own);
  EXPECT_EQ(selfMaked, 1);
  for (int i = 0; i < 3; ++i) {
    Role* r = w.RoleOf(i, id);
    ASSERT_NE(r, nullptr) << "client " << i;
    EXPECT_EQ(r->Id, RoleWorld::UserId(1));
    EXPECT_EQ(r->node().name(), "Alice");
    EXPECT_EQ(r->entity()->TeamId, 2);
    EXPECT_FALSE(r->IsRobot);
    EXPECT_EQ(r->SkinName, "Player02");
    EXPECT_EQ(r->animator()->skin(), "Player02");
    EXPECT_EQ(r->aiEnv()->AIData, w.ctx(i).Service<foundation::ConfigAssets>()
                                      .Get<ai::RoleAIConfig>("config/RoleAIConfig")
                                      .Get(ai::RoleAILevel::Level2));
    EXPECT_EQ(r->entity()->AttrMask, 1385);
    EXPECT_EQ(w.roles(i).AliveCount(), 1);
    EXPECT_EQ(match::RoleExtersion::IsMine(r), i == 1);
    if (i != 1) {
      EXPECT_EQ(w.roles(i).Self(), nullptr);
    }
    // The movement runs only on the owner.
    EXPECT_EQ(r->movement()->enabled(), i == 1);
  }

  // The master creates a robot as a room object; a non-master gets none for a foreign id.
  Role* bot = w.Create(0, RoleWorld::Data(900, "Bot", 3, true));
  ASSERT_NE(bot, nullptr);
  EXPECT_TRUE(bot->view()->isRoomObject());
  int errors = w.Errors(2);
  {
    engine::Context::Scope scope(w.ctx(2));
    EXPECT_EQ(w.roles(2).Create({}, RoleWorld::Data(901, "Forged", 3, true)), nullptr);
  }
  EXPECT_EQ(w.Errors(2), errors + 1);
  w.Step(0.3f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.roles(i).AliveCount(), 2);
    EXPECT_TRUE(w.RoleOf(i, bot->view()->viewId())->IsRobot);
    EXPECT_EQ(w.roles(i).PlayerCount(), 1);
  }
}

struct Hit {
  float shield, bp, hp, defence, decrease, damage;
  float wantShield, wantBp, wantHp;
};

TEST(RolePeers, TheMastersDamageFollowsTheFormulaOnEveryClient) {
  const Hit hits[] = {
      {1, 10, 100, 0, 0, 500, 0, 10, 100},     // a shield point absorbs any hit
      {0.5f, 10, 100, 0, 0, 4, 0.5f, 6, 100},  // half a point absorbs nothing
      {0, 10, 100, 0, 0, 10, 0, 0, 100},       // a hit equal to the armour empties it
      {0, 10, 100, 0, 0, 30, 0, 0, 80},        // armour first, the rest on HP
      {0, 0, 100, 5, 0, 3, 0, 0, 99},          // at least 1
      {0, 0, 100, 0, 1, 50, 0, 0, 99},         // full decrease still costs 1
      {0, 0, 100, 2, 0.5f, 12, 0, 0, 95},
  };
  RoleWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  for (const Hit& h : hits) {
    Role* own = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Target", 2));
    ASSERT_NE(own, nullptr);
    int id = own->view()->viewId();
    for (int i = 0; i < 3; ++i) {
      auto* hh = w.RoleOf(i, id)->health();
      hh->shield = foundation::CappedAttr(h.shield, 3);
      hh->bp = foundation::CappedAttr(h.bp, 100);
      hh->hp = foundation::CappedAttr(h.hp, 100);
      hh->defence.SetBaseValue(h.defence);
      hh->damageDecrease.SetBaseValue(h.decrease);
    }
    // A non-master's hit changes nothing anywhere; the master's reaches everyone.
    w.RoleOf(2, id)->health()->TakeDamage(nullptr, h.damage);
    w.RoleOf(0, id)->health()->TakeDamage(nullptr, h.damage);
    w.Step(0.3f);
    for (int i = 0; i < 3; ++i) {
      auto* hh = w.RoleOf(i, id)->health();
      EXPECT_FLOAT_EQ(hh->Shield(), h.wantShield) << "damage " << h.damage << " client " << i;
      EXPECT_FLOAT_EQ(hh->BP(), h.wantBp) << "damage " << h.damage << " client " << i;
      EXPECT_FLOAT_EQ(hh->HP(), h.wantHp) << "damage " << h.damage << " client " << i;
    }
    engine::Context::Scope scope(w.ctx(1));
    w.roles(1).Reset();
    w.Step(0.3f);
  }
}

TEST(RolePeers, DeathByTheMastersHitCountsTheKillAndDropsOnEveryClient) {
  RoleWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  Role* victim = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Victim", 2));
  Role* killer = w.Create(2, RoleWorld::Data(RoleWorld::UserId(2), "Killer", 3));
  ASSERT_TRUE(victim && killer);
  int vid = victim->view()->viewId(), kid = killer->view()->viewId();
  std::vector<std::string> order;
  w.roles(1).Died.Subscribe([&](Role* r, foundation::Entity*) { order.push_back("died:" + r->node().name()); });
  w.roles(1).SelfMaked.Subscribe([&](Role* r, bool s) { order.push_back(std::string(s ? "self:" : "unself:") + r->node().name()); });
  for (int i = 0; i < 3; ++i) w.RoleOf(i, vid)->health()->hp = foundation::CappedAttr(20, 100);
  combat::WeaponInfo gun;
  gun.id = 5;
  gun.title = "Gun";
  for (int i = 0; i < 3; ++i) world::PickableObjectInfo::Register(w.ctx(i), &gun);
  w.RoleOf(0, kid)->weaponManager()->RecordShoot(&gun);

  // The killer's bullet carries its entity as root spawner.
  foundation::Entity* attacker = w.RoleOf(0, kid)->entity();
  w.RoleOf(0, vid)->health()->TakeDamage(attacker, 25);
  w.Step(0.3f);
  for (int i = 0; i < 3; ++i) {
    Role* v = w.NodeRole(i, vid);
    ASSERT_NE(v, nullptr) << "client " << i;
    EXPECT_TRUE(v->health()->IsDead()) << "client " << i;
    EXPECT_EQ(v->health()->KillerName(), "Killer");
    EXPECT_EQ(v->health()->KillWeapon(), &gun) << "client " << i;
    EXPECT_EQ(v->health()->Killer(), w.RoleOf(i, kid)->entity());
    EXPECT_EQ(w.RoleOf(i, kid)->KillPlayerCount, 1) << "client " << i;
    EXPECT_EQ(w.RoleOf(i, vid), nullptr);
    EXPECT_FALSE(v->movement()->enabled());
    EXPECT_FALSE(v->collider()->enabled());
    ASSERT_NE(v->skillArea(), nullptr);
    EXPECT_FALSE(v->skillArea()->enabled()) << "no aim area left on a fallen role";
  }
  EXPECT_EQ(order, (std::vector<std::string>{"died:Victim", "unself:Victim"}));
  EXPECT_EQ(w.roles(1).Self(), nullptr);
  // Drops happen on the owner only; the node goes 1.5 s after the death.
  EXPECT_EQ(w.NodeRole(1, vid)->inventoryManager()->dropAllCount(), 1);
  w.Step(1.5f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.NodeRole(i, vid), nullptr);
  // A weapon that is none travels as 0 and reads as none.
  Role* next = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Next", 2));
  ASSERT_NE(next, nullptr);
  int nid = next->view()->viewId();
  w.RoleOf(0, nid)->health()->SetLastAttackWeapon(&gun);
  w.Step(0.3f);
  EXPECT_EQ(w.RoleOf(2, nid)->health()->LastAttackWeapon(), &gun);
  int errors = w.Errors(2);
  w.RoleOf(0, nid)->health()->SetLastAttackWeapon(nullptr);
  w.Step(0.3f);
  EXPECT_EQ(w.RoleOf(2, nid)->health()->LastAttackWeapon(), nullptr);
  EXPECT_EQ(w.Errors(2), errors);
  for (int i = 0; i < 3; ++i) world::PickableObjectInfo::Unregister(w.ctx(i), &gun);
}

TEST(RolePeers, ForgedHealthAndStateCallsChangeNothingOnAnyReceiver) {
  RoleWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  Role* own = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Owner", 2));
  ASSERT_NE(own, nullptr);
  int id = own->view()->viewId();
  int warnings[3] = {w.Warnings(0), w.Warnings(1), w.Warnings(2)};
  // Client 3 is neither master nor owner; the owner is not the master.
  w.RoleOf(2, id)->view()->Rpc("RPCSetHP", Target::All, 1.0f);
  w.RoleOf(2, id)->view()->Rpc("RPCDeath", Target::All, -1, std::string("x"), uint8_t{0});
  w.RoleOf(1, id)->view()->Rpc("RPCSetHP", Target::All, 2.0f);
  w.RoleOf(2, id)->view()->Rpc("RPCSetState", Target::All, static_cast<int>(RoleState::Type::IsSilent), true);
  w.RoleOf(0, id)->view()->Rpc("RPCSetState", Target::All, static_cast<int>(RoleState::Type::IsImprisoned), true);
  w.RoleOf(2, id)->view()->Rpc("RpcSetIsHighlight", Target::All, true);
  w.Step(0.5f);
  for (int i = 0; i < 3; ++i) {
    Role* r = w.RoleOf(i, id);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->health()->HP(), 100) << "client " << i;
    EXPECT_FALSE(r->health()->IsDead());
    EXPECT_EQ(r->state()->orthogonalStates, 0) << "client " << i;
    EXPECT_FALSE(r->renderer()->IsHighlight());
    EXPECT_GT(w.Warnings(i), warnings[i]) << "client " << i;
  }
  // The rightful senders pass.
  w.RoleOf(0, id)->view()->Rpc("RPCSetHP", Target::All, 40.0f);
  {
    engine::Context::Scope scope(w.ctx(1));
    w.RoleOf(1, id)->state()->Set(RoleState::Type::IsSilent, true);
  }
  w.Step(0.5f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(w.RoleOf(i, id)->health()->HP(), 40);
    EXPECT_TRUE(w.RoleOf(i, id)->state()->IsSlient());
    EXPECT_TRUE(w.RoleOf(i, id)->caster()->IsSilent());
  }
}

TEST(RolePeers, FlagsAreSentOncePerChangeAndALateJoinerGetsTheLastOnes) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Role* own = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Owner", 2));
  ASSERT_NE(own, nullptr);
  int id = own->view()->viewId();
  w.Step(0.3f);
  int keptBefore = w.KeptCalls();
  auto set = [&](RoleState::Type t, bool v) {
    engine::Context::Scope scope(w.ctx(1));
    own->state()->Set(t, v);
  };
  set(RoleState::Type::IsUnharmed, true);
  set(RoleState::Type::IsUnDead, true);
  w.Step(0.5f);  // many frames until and after the echo
  set(RoleState::Type::IsUnharmed, false);
  w.Step(0.5f);
  // Three changes, three kept calls, however many frames passed.
  EXPECT_EQ(w.KeptCalls() - keptBefore, 3);
  EXPECT_FALSE(own->health()->IsUnharmed());
  EXPECT_TRUE(own->health()->IsUndead());
  EXPECT_TRUE(w.RoleOf(0, id)->health()->IsUndead());

  int late = w.AddLateJoiner();
  ASSERT_GE(late, 0);
  ASSERT_TRUE(w.Until([&] { return w.RoleOf(late, id) != nullptr; }));
  w.Step(0.3f);
  Role* seen = w.RoleOf(late, id);
  EXPECT_FALSE(seen->health()->IsUnharmed());
  EXPECT_TRUE(seen->health()->IsUndead());
  EXPECT_EQ(w.Warnings(late), 0);
}

// The wrapped renderer of the frame-flag walk: keeps the flags and counts what reaches it.
class CountingRenderer final : public match::RoleRenderer {
 public:
  void SetIsVisible(bool v) override { RoleRenderer::SetIsVisible(v), ++sets; }
  void SetIsRenderVisible(bool v) override { RoleRenderer::SetIsRenderVisible(v), ++sets; }
  void SetIsHighlight(bool v) override { RoleRenderer::SetIsHighlight(v), ++sets; }
  void SetIsShieldActive(bool v) override { RoleRenderer::SetIsShieldActive(v), ++sets; }
  int sets = 0;
};

struct Shown {
  bool visible, renderVisible, highlight, shield;
  int sets;
  bool operator==(const Shown&) const = default;
};

Shown ShownBy(match::NetRoleRenderer& r, engine::Ref<CountingRenderer> c) {
  return {r.IsVisible(), r.IsRenderVisible(), r.IsHighlight(), r.IsShieldActive(), c ? c->sets : -1};
}

TEST(RolePeers, TheFrameFlagsCallActsAsTheFourSettersOnTheOwnerAndTheCopies) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  // Two robots of the master: one set flag by flag, the other in one call, on every client.
  Role* plain = w.Create(0, RoleWorld::Data(900, "Plain", 3, true));
  Role* fast = w.Create(0, RoleWorld::Data(901, "Fast", 4, true));
  ASSERT_TRUE(plain && fast);
  const int ids[2] = {plain->view()->viewId(), fast->view()->viewId()};
  match::NetRoleRenderer* net[2][2];
  engine::Ref<CountingRenderer> counting[2][2];
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) {
      Role* r = w.RoleOf(i, ids[k]);
      ASSERT_NE(r, nullptr);
      r->SetEnabled(false);  // no mirror of its own in between
      net[i][k] = dynamic_cast<match::NetRoleRenderer*>(r->renderer());
      ASSERT_NE(net[i][k], nullptr);
      counting[i][k] = engine::Ref<CountingRenderer>(&r->node().AddComponent<CountingRenderer>());
      net[i][k]->animator = engine::Ref<match::RoleRenderer>(counting[i][k].get());
    }
  const int warnings[2] = {w.Warnings(0), w.Warnings(1)};
  std::mt19937 rng(3);
  auto coin = [&] { return (rng() & 1) != 0; };
  for (int step = 0; step < 600; ++step) {
    // The owner changes (the robots go to the new master) and the wrapped renderers go.
    if (step == 200) {
      ASSERT_TRUE(w.room(0).SetMasterClient(2));
      ASSERT_TRUE(w.Until([&] { return w.room(1).isMasterClient(); }));
    }
    if (step == 400)
      for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) w.ctx(i).Destroy(counting[i][k].get());
    for (int i = 0; i < 2; ++i) {
      engine::Context::Scope scope(w.ctx(i));
      const bool v = coin(), rv = coin(), sh = coin(), hl = coin();
      net[i][0]->SetIsVisible(v);
      net[i][0]->SetIsRenderVisible(rv);
      net[i][0]->SetIsShieldActive(sh);
      net[i][0]->SetIsHighlight(hl);
      net[i][1]->SetFrameFlags(v, rv, sh, hl);
      // A shown flag changed from elsewhere (a late echo, another writer).
      if (rng() % 8 == 0) {
        const bool x = coin();
        for (int k = 0; k < 2; ++k)
          if (auto* c = counting[i][k].get()) c->RoleRenderer::SetIsHighlight(x);
      }
    }
    if (rng() % 3 == 0) w.mw.Step(1);
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(ShownBy(*net[i][0], counting[i][0]), ShownBy(*net[i][1], counting[i][1]))
          << "step " << step << " client " << i;
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(w.Warnings(i), warnings[i]) << "nothing refused on client " << i;
}

// The state flags' one call acts as its two setters: two robots of the master, one set flag by
// flag and the other in one call, on every client, with the shown flags also changed from
// elsewhere (a late echo, another writer) and the robots handed back and forth between the
// clients, whose new owner then sends what the flags it last saw call for.
TEST(RolePeers, TheStateFlagsCallActsAsTheTwoSettersOnTheOwnerAndTheCopies) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Role* plain = w.Create(0, RoleWorld::Data(900, "Plain", 3, true));
  Role* fast = w.Create(0, RoleWorld::Data(901, "Fast", 4, true));
  ASSERT_TRUE(plain && fast);
  const int ids[2] = {plain->view()->viewId(), fast->view()->viewId()};
  match::RoleHealth* health[2][2];
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) {
      Role* r = w.RoleOf(i, ids[k]);
      ASSERT_NE(r, nullptr);
      r->SetEnabled(false);  // no mirror of its own in between
      health[i][k] = r->health();
      ASSERT_NE(dynamic_cast<match::NetRoleHealth*>(health[i][k]), nullptr);
    }
  std::mt19937 rng(7);
  auto coin = [&] { return (rng() & 1) != 0; };
  // Each client's flags stay a while, as a role's state bits do.
  bool unharmed[2] = {}, undead[2] = {};
  int differed = 0;
  for (int step = 0; step < 600; ++step) {
    // The robots go back and forth between the two clients.
    if (step % 15 == 14) {
      const int from = (step / 15) % 2, to = 1 - from;
      ASSERT_TRUE(w.room(from).SetMasterClient(to + 1));
      ASSERT_TRUE(w.Until([&] { return w.room(to).isMasterClient(); }));
    }
    for (int i = 0; i < 2; ++i) {
      engine::Context::Scope scope(w.ctx(i));
      if (rng() % 6 == 0) unharmed[i] = coin();
      if (rng() % 6 == 0) undead[i] = coin();
      health[i][0]->SetIsUnharmed(unharmed[i]);
      health[i][0]->SetIsUndead(undead[i]);
      health[i][1]->SetStateFlags(unharmed[i], undead[i]);
      if (rng() % 3 == 0) {
        const bool x = coin(), which = coin();
        for (int k = 0; k < 2; ++k)
          if (which)
            health[i][k]->RoleHealth::SetIsUndead(x);
          else
            health[i][k]->RoleHealth::SetIsUnharmed(x);
      }
      if (health[i][0]->IsUndead() != undead[i] || health[i][0]->IsUnharmed() != unharmed[i]) ++differed;
    }
    if (rng() % 3 == 0) w.mw.Step(1);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(health[i][0]->IsUnharmed(), health[i][1]->IsUnharmed()) << "step " << step << " client " << i;
      ASSERT_EQ(health[i][0]->IsUndead(), health[i][1]->IsUndead()) << "step " << step << " client " << i;
    }
  }
  EXPECT_GT(differed, 100) << "the walk shows flags other than the ones set";
}

TEST(RolePeers, AHandedOverRobotIsTakenOverByTheNewMaster) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Role* bot = w.Create(0, RoleWorld::Data(900, "Bot", 3, true));
  ASSERT_NE(bot, nullptr);
  int id = bot->view()->viewId();
  {
    engine::Context::Scope scope(w.ctx(0));
    bot->state()->Set(RoleState::Type::IsMapSight, true);
  }
  w.Step(0.3f);
  ASSERT_TRUE(w.RoleOf(1, id)->state()->IsMapSight());
  EXPECT_FALSE(w.RoleOf(1, id)->movement()->enabled());
  ASSERT_TRUE(w.room(0).SetMasterClient(2));
  ASSERT_TRUE(w.Until([&] { return w.room(1).isMasterClient(); }));
  w.Step(0.3f);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(w.RoleOf(i, id)->state()->orthogonalStates, 0) << "client " << i;
  EXPECT_TRUE(w.RoleOf(1, id)->movement()->enabled());
  EXPECT_TRUE(w.RoleOf(1, id)->ai()->IsRunning());
  // Health is now the new master's to decide.
  w.RoleOf(0, id)->health()->TakeDamage(nullptr, 10);
  w.RoleOf(1, id)->health()->TakeDamage(nullptr, 30);
  w.Step(0.3f);
  for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(w.RoleOf(i, id)->health()->HP(), 70);
}

// What a role's room behaviour and follow step leave on one client's copy at a frame's end: the
// streamed velocity and facing it feeds as the owner, the position it last took, the pose and
// whether its movement runs.
struct FedCopy {
  bool present = false;
  engine::Vector2 velocity;
  int16_t facing = 0;
  engine::Vector3 last, position;
  engine::Quaternion rotation;
  bool moving = false;
  bool operator==(const FedCopy& o) const {
    return present == o.present && engine::SameBits(velocity, o.velocity) && facing == o.facing &&
           engine::SameBits(last, o.last) && engine::SameBits(position, o.position) &&
           engine::SameBits(rotation, o.rotation) && moving == o.moving;
  }
};

// The room behaviour of the others' copies idles until the view becomes this client's; one that
// never idles feeds the same stream. Two worlds of the same seed, the second one's behaviours
// never idling, play the same walk: owners walking, stopping and jumping, the robots handed to
// another master and back, an own role handed to another player, follow steps switched off and
// on (with the view handed over meanwhile), behaviours switched off and on, deaths and new roles.
// Every client's copy of every role stays the same in both to the bit, frame by frame.
TEST(RolePeers, CopiesWhoseRoomBehaviourIdlesFeedAsOnesThatNeverIdle) {
  constexpr int kClients = 3;
  RoleWorld worlds[2] = {RoleWorld({.clients = kClients, .seed = 5}), RoleWorld({.clients = kClients, .seed = 5})};
  for (RoleWorld& w : worlds) {
    ASSERT_TRUE(w.JoinAll());
    for (int i = 0; i < kClients; ++i) BuildOpenField(w.ctx(i), 30);
  }
  std::vector<int> ids;
  auto create = [&](int client, const match::RoleInitData& d, engine::Vector3 at) {
    int id = 0;
    for (int k = 0; k < 2; ++k) {
      Role* r = worlds[k].Create(client, d, at);
      ASSERT_NE(r, nullptr);
      if (k == 0) id = r->view()->viewId();
      ASSERT_EQ(r->view()->viewId(), id) << "the worlds give the same ids";
    }
    ids.push_back(id);
  };
  auto plainBehaviours = [&] {
    for (int i = 0; i < kClients; ++i)
      for (int id : ids)
        if (Role* r = worlds[1].NodeRole(i, id))
          if (auto* n = r->node().GetComponent<match::NetRole>()) n->NeverIdle();
  };
  create(0, RoleWorld::Data(900, "BotA", 3, true), {4, 0, 4});
  create(0, RoleWorld::Data(901, "BotB", 4, true), {8, 0, 4});
  create(1, RoleWorld::Data(RoleWorld::UserId(1), "Two", 1), {4, 0, 8});
  create(2, RoleWorld::Data(RoleWorld::UserId(2), "Three", 2), {8, 0, 8});
  plainBehaviours();
  auto fed = [&](RoleWorld& w, int i, int id) {
    FedCopy c;
    Role* r = w.NodeRole(i, id);
    if (!r) return c;
    auto* n = r->node().GetComponent<match::NetRole>();
    auto* s = r->node().GetComponent<match::RoleTransformSync>();
    if (!n || !s) return c;
    c.present = true;
    c.velocity = s->NetVelocity();
    c.facing = s->NetFacingDir;
    c.last = n->lastPosition;
    c.position = r->node().position();
    c.rotation = r->node().rotation();
    c.moving = r->movement() && r->movement()->enabled();
    return c;
  };
  // The walk's actions, the same in both worlds; the copy taken is client i's of role `id`.
  using Act = std::function<void(RoleWorld&, Role*)>;
  auto onOwner = [&](int id, const Act& act) {
    for (RoleWorld& w : worlds)
      for (int i = 0; i < kClients; ++i)
        if (Role* r = w.RoleOf(i, id); r && r->view()->isMine()) {
          engine::Context::Scope scope(w.ctx(i));
          act(w, r);
          break;
        }
  };
  auto onCopy = [&](int i, int id, const Act& act) {
    for (RoleWorld& w : worlds)
      if (Role* r = w.RoleOf(i, id)) {
        engine::Context::Scope scope(w.ctx(i));
        act(w, r);
      }
  };
  std::mt19937 rng(3);
  auto chance = [&](int n) { return rng() % n == 0; };
  auto pick = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  int master = 0, idled = 0, woken = 0, compared = 0;
  std::map<std::pair<int, int>, bool> wasIdle;
  for (int step = 0; step < 900; ++step) {
    for (int id : ids) {
      if (chance(12))
        onOwner(id, [&, d = engine::Vector3{pick(-1, 1), 0, pick(-1, 1)}](RoleWorld&, Role* r) { r->movement()->MoveByDir(d); });
      if (chance(40)) onOwner(id, [](RoleWorld&, Role* r) { r->movement()->Stop(); });
      if (chance(150)) onOwner(id, [at = engine::Vector3{pick(2, 20), 0, pick(2, 20)}](RoleWorld&, Role* r) { r->node().SetPosition(at); });
    }
    // One robot's follow steps are off on the clients that may become the master next, from
    // before the hand-over until after it.
    if (step % 150 == 60 || step % 150 == 100)
      for (int i = 0; i < kClients; ++i)
        if (i != master || step % 150 == 100)
          onCopy(i, ids[1], [on = step % 150 == 100](RoleWorld&, Role* r) {
            r->node().GetComponent<match::RoleTransformSync>()->SetEnabled(on);
          });
    // The robots go to another master (and so do their behaviours' duties).
    if (step % 150 == 75) {
      const int to = (master + 1 + static_cast<int>(rng() % (kClients - 1))) % kClients;
      for (RoleWorld& w : worlds) {
        ASSERT_TRUE(w.room(master).SetMasterClient(to + 1));
        ASSERT_TRUE(w.Until([&] { return w.room(to).isMasterClient(); }));
      }
      master = to;
    }
    // A copy's follow step or behaviour switched off a while; the view may change hands meanwhile.
    if (chance(60)) {
      const int i = static_cast<int>(rng() % kClients), id = ids[rng() % ids.size()];
      const bool follow = chance(2);
      onCopy(i, id, [follow](RoleWorld&, Role* r) {
        engine::Component* c = follow ? static_cast<engine::Component*>(r->node().GetComponent<match::RoleTransformSync>())
                                      : r->node().GetComponent<match::NetRole>();
        c->SetEnabled(!c->enabled());
      });
    }
    if (chance(90)) {
      for (int i = 0; i < kClients; ++i)
        for (int id : ids)
          onCopy(i, id, [](RoleWorld&, Role* r) {
            for (engine::Component* c : {static_cast<engine::Component*>(r->node().GetComponent<match::RoleTransformSync>()),
                                         static_cast<engine::Component*>(r->node().GetComponent<match::NetRole>())})
              c->SetEnabled(true);
          });
    }
    // An own role handed to another player.
    if (chance(120)) {
      const int id = ids[rng() % ids.size()], to = static_cast<int>(rng() % kClients) + 1;
      onOwner(id, [to](RoleWorld&, Role* r) {
        if (!r->IsRobot) r->view()->TransferOwnership(to);
      });
    }
    // A death by the master's hit, and a new robot.
    if (step == 500) onOwner(ids[0], [](RoleWorld&, Role* r) { r->health()->TakeDamage(nullptr, 1000); });
    if (step == 600) {
      create(master, RoleWorld::Data(902, "BotC", 3, true), {6, 0, 6});
      plainBehaviours();
    }
    for (RoleWorld& w : worlds) w.mw.Step(1);
    for (int i = 0; i < kClients; ++i)
      for (int id : ids) {
        const FedCopy a = fed(worlds[0], i, id), b = fed(worlds[1], i, id);
        ASSERT_TRUE(a == b) << "step " << step << " client " << i << " view " << id << ": velocity " << a.velocity.x
                            << "," << a.velocity.y << " last " << a.last.x << "," << a.last.z << " against " << b.velocity.x
                            << "," << b.velocity.y << " last " << b.last.x << "," << b.last.z;
        compared += a.present;
        Role* r = worlds[0].NodeRole(i, id);
        auto* nr = r ? r->node().GetComponent<match::NetRole>() : nullptr;
        const bool idle = nr && nr->updateIdle();
        bool& was = wasIdle[{i, id}];
        idled += idle && !was;
        woken += !idle && was;
        was = idle;
      }
  }
  EXPECT_GT(compared, 5000);
  EXPECT_GT(idled, 20) << "copies went idle";
  EXPECT_GT(woken, 10) << "idle copies became owners";
}

TEST(RolePeers, ARoleWhoseOwnerLeavesIsDroppedElsewhere) {
  RoleWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  Role* own = w.Create(2, RoleWorld::Data(RoleWorld::UserId(2), "Leaver", 2));
  ASSERT_NE(own, nullptr);
  int dropped = 0;
  w.roles(0).Dropped.Subscribe([&](Role* r) { dropped += r->node().name() == "Leaver"; });
  int foundationDropped = 0;
  w.ctx(0).Service<foundation::RoleManagerEvents>().Dropped.Subscribe([&](foundation::IRole*) { ++foundationDropped; });
  w.room(2).LeaveRoom();
  ASSERT_TRUE(w.Until([&] { return w.roles(0).AliveCount() == 0; }));
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(foundationDropped, 1);
}

}  // namespace
}  // namespace matchtest

namespace matchtest {
namespace {

TEST(RolePeers, CastsAreReplayedOnTheOthersAndStaleOnesDropped) {
  RoleWorld w(3);
  combat::SkillInfo charge;
  charge.id = 7;
  charge.readingTime = 1;
  charge.cd = 0;
  for (int i = 0; i < 3; ++i) combat::SkillInfo::Register(w.ctx(i), &charge);
  ASSERT_TRUE(w.JoinAll());
  Role* own = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Caster", 2));
  ASSERT_NE(own, nullptr);
  int id = own->view()->viewId();
  {
    engine::Context::Scope scope(w.ctx(1));
    own->caster()->SetCastDir({1, 0, 0});
    ASSERT_TRUE(own->caster()->TryCast(charge.CreateSkill(&own->node())));
  }
  // A non-owner's cast runs nowhere, its own copy included.
  w.RoleOf(2, id)->caster()->Cast(charge.CreateSkill(&w.RoleOf(2, id)->node()));
  EXPECT_FALSE(w.RoleOf(2, id)->caster()->IsCasting());
  w.Step(0.3f);
  for (int i = 0; i < 3; ++i) {
    auto* c = w.RoleOf(i, id)->caster();
    EXPECT_TRUE(c->IsReading()) << "client " << i;
    EXPECT_FLOAT_EQ(c->CastDir().x, 1);
    if (i != 1) {
      EXPECT_GT(c->CurrentSkill()->SyncTime, 0) << "client " << i;
    }
  }
  // Stopping the charge-up goes through the server to everyone, the owner too.
  {
    engine::Context::Scope scope(w.ctx(1));
    own->caster()->TryStopReading();
  }
  EXPECT_TRUE(own->caster()->IsReading());
  w.Step(0.3f);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.RoleOf(i, id)->caster()->IsCasting()) << "client " << i;

  // A cast older than 5 s is dropped with a warning.
  int warnings = w.Warnings(0);
  engine::room::MessageInfo old;
  old.hasServerTime = true;
  old.sentServerTime = w.room(0).serverTime() - 6;
  old.view = w.RoleOf(0, id)->view();
  auto* remote = dynamic_cast<match::NetSkillCaster*>(w.RoleOf(0, id)->caster());
  ASSERT_NE(remote, nullptr);
  remote->RPCCast(7, {0, 0, 1}, old);
  EXPECT_FALSE(remote->IsCasting());
  EXPECT_EQ(w.Warnings(0), warnings + 1);
  for (int i = 0; i < 3; ++i) combat::SkillInfo::Unregister(w.ctx(i), &charge);
}

}  // namespace
}  // namespace matchtest
