// The rules of one client: the health pipeline's edges, the state bits, the init record, the
// network-object map, relations, colours and team sight, grass, velocity, quick messages.
#include <algorithm>
#include <functional>

#include "engine/nav/nav_mesh_agent.h"
#include "foundation/entity/entity_extersion.h"
#include "match/net/net_object.h"
#include "match/net/net_role.h"
#include "match/net/player_message_manager.h"
#include "match/role/role_transform_sync.h"
#include "match/role/role_extersion.h"
#include "match/team/team_manager.h"
#include "tests/match/role_world.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"

namespace matchtest {
namespace {

using match::Role;
using match::RoleExtersion;
using match::RoleRelation;
using match::RoleState;

engine::Context::Options Quiet() {
  engine::Context::Options o;
  o.consoleLog = false;
  return o;
}

TEST(RoleHealthRules, UndeadHealingAndTheKillerOfAnUnattributedFinalHit) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  auto& h = ctx.CreateNode("R")->AddComponent<match::RoleHealth>();
  std::vector<float> deltas;
  h.HPModified.Subscribe([&](float d) { deltas.push_back(d); });
  int died = 0;
  h.Died().Subscribe([&](foundation::Entity*, foundation::Entity*) { ++died; });

  h.hp = foundation::CappedAttr(90, 100);
  h.AddHP(20);
  h.AddHP(20);
  EXPECT_FLOAT_EQ(h.HP(), 100);
  EXPECT_EQ(deltas, (std::vector<float>{20, 20}));

  h.hp = foundation::CappedAttr(5, 100);
  h.SetIsUndead(true);
  h.TakeDamage(nullptr, 50);
  EXPECT_FLOAT_EQ(h.HP(), 0);
  EXPECT_FALSE(h.IsDead());
  h.SetIsUndead(false);
  h.bp = foundation::CappedAttr(10, 100);
  h.TakeDamage(nullptr, 3);  // the armour takes it, and the death check follows
  EXPECT_TRUE(h.IsDead());
  EXPECT_EQ(died, 1);
  EXPECT_EQ(h.KillerName(), "");
  EXPECT_EQ(h.Killer(), nullptr);
  h.TakeDamage(nullptr, 3);
  h.SetHP(50);
  EXPECT_EQ(died, 1);
  EXPECT_FLOAT_EQ(h.HP(), 0);

  auto& u = ctx.CreateNode("U")->AddComponent<match::RoleHealth>();
  int ignored = 0;
  u.DamageIgnored.Subscribe([&] { ++ignored; });
  u.SetIsUnharmed(true);
  u.TakeDamage(nullptr, 50);
  EXPECT_EQ(ignored, 1);
  EXPECT_FLOAT_EQ(u.HP(), 100);
}

TEST(RoleHealthRules, AFinalHitWithoutARoleIsCreditedToTheLastAttackingRole) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  Role* a = w.Create(0, RoleWorld::Data(900, "A", 3, true));
  Role* b = w.Create(0, RoleWorld::Data(901, "B", 4, true));
  ASSERT_TRUE(a && b);
  b->health()->hp = foundation::CappedAttr(30, 100);
  b->health()->TakeDamage(a->entity(), 20);
  EXPECT_EQ(b->health()->LastAttackRole(), a);
  b->health()->TakeDamage(nullptr, 20);  // a damage buff: no role behind it
  EXPECT_TRUE(b->health()->IsDead());
  EXPECT_EQ(b->health()->KillerName(), "A");
  EXPECT_EQ(b->health()->Killer(), a->entity());
  EXPECT_EQ(a->KillRobotCount, 1);

  // A self-kill counts for the killer.
  a->health()->hp = foundation::CappedAttr(1, 100);
  a->health()->TakeDamage(a->entity(), 5);
  EXPECT_TRUE(a->health()->IsDead());
  EXPECT_EQ(a->KillRobotCount, 2);
}

TEST(RoleStateRules, IgnoreBitsRefuseAndClearGoesFromTheTopBit) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  auto& s = ctx.CreateNode("R")->AddComponent<RoleState>();
  std::vector<std::pair<int, bool>> changed;
  std::vector<int> ignored;
  s.Changed.Subscribe([&](RoleState::Type t, bool v) { changed.push_back({static_cast<int>(t), v}); });
  s.Ignored.Subscribe([&](RoleState::Type t) { ignored.push_back(static_cast<int>(t)); });
  s.RPCSetState(5, true);  // IsIgnoreImprison
  s.RPCSetState(0, true);
  s.RPCSetState(0, false);  // freeing is always applied (and here changes nothing)
  s.RPCSetState(6, true);
  s.RPCSetState(1, true);
  EXPECT_EQ(ignored, (std::vector<int>{0, 1}));
  s.RPCSetState(6, false);
  s.RPCSetState(1, true);
  s.RPCSetState(1, true);  // already set: no event
  s.RPCSetState(8, true);
  s.RPCSetState(42, true);  // no such bit
  changed.clear();
  s.RPCClearRoleState();
  EXPECT_EQ(changed, (std::vector<std::pair<int, bool>>{{8, false}, {5, false}, {1, false}}));
  EXPECT_EQ(s.orthogonalStates, 0);
  // Not the owner (no room): Set sends nothing and changes nothing.
  s.Set(RoleState::Type::IsSilent, true);
  EXPECT_FALSE(s.IsSlient());
}

TEST(RoleInitDataRules, TravelsInItsOwnOrderAndRefusesOtherArrays) {
  match::RoleInitData d = RoleWorld::Data(7, "Name", 3, true);
  d.isRespawn = true;
  auto wire = d.Serialize();
  ASSERT_EQ(wire.size(), 8u);
  EXPECT_EQ(std::get<int32_t>(wire[2]), 1);  // the level before the robot flag
  EXPECT_EQ(std::get<bool>(wire[3]), true);
  EXPECT_EQ(std::get<int32_t>(wire[4]), 3);
  match::RoleInitData back;
  ASSERT_TRUE(back.Deserialize(wire));
  EXPECT_EQ(back.id, 7);
  EXPECT_EQ(back.name, "Name");
  EXPECT_EQ(back.level, ai::RoleAILevel::Level2);
  EXPECT_TRUE(back.isRespawn);
  EXPECT_EQ(back.skinName, "Player02");
  auto shortList = wire;
  shortList.pop_back();
  auto wrongType = wire;
  wrongType[4] = engine::room::Value(std::string("3"));
  auto badLevel = wire;
  badLevel[2] = engine::room::Value(int32_t{9});
  for (auto* bad : {&shortList, &wrongType, &badLevel}) {
    match::RoleInitData r;
    EXPECT_FALSE(r.Deserialize(*bad));
    EXPECT_EQ(r.id, 0);
  }
}

TEST(NetObjectsRegistry, ALaterObjectKeepsItsIdWhenAnEarlierOneLeaves) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  auto& nets = match::NetObjectsManager::Of(ctx);
  auto make = [&](int id) {
    engine::Node* n = ctx.CreateNode("N");
    n->AddComponent<engine::room::RoomView>().SetSceneViewId(id);
    return &n->AddComponent<match::NetObject>();
  };
  match::NetObject* first = make(5);
  match::NetObject* second = make(5);
  EXPECT_EQ(nets.Get(5), second);
  first->SetEnabled(false);
  EXPECT_EQ(nets.Get(5), second);
  EXPECT_EQ(nets.GetId(second), 5);
  EXPECT_EQ(nets.GetId(first), 0);
  second->SetEnabled(false);
  EXPECT_EQ(nets.Get(5), nullptr);
  EXPECT_EQ(nets.GetId(static_cast<const match::NetObject*>(nullptr)), -1);
  EXPECT_EQ(nets.GetId(static_cast<const Role*>(nullptr)), -1);
  EXPECT_EQ(nets.Get(match::NetObjectsManager::InvalidId), nullptr);
  EXPECT_EQ(nets.GetRole(5), nullptr);
}

TEST(RoleRelations, SelfAllyEnemyColoursAndTeamSight) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context::Scope scope(w.ctx(0));
  Role* self = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Self", 1));
  Role* ally = w.Create(0, RoleWorld::Data(900, "Ally", 1, true));
  Role* enemy = w.Create(0, RoleWorld::Data(901, "Enemy", 2, true));
  Role* odd = w.Create(0, RoleWorld::Data(902, "Odd", 100, true));
  ASSERT_TRUE(self && ally && enemy && odd);
  EXPECT_EQ(RoleExtersion::GetRelationTo(self, self), RoleRelation::Self);
  EXPECT_EQ(RoleExtersion::GetRelationTo(self, ally), RoleRelation::Ally);
  EXPECT_EQ(RoleExtersion::GetRelationTo(self, enemy), RoleRelation::Enemy);
  EXPECT_EQ(RoleExtersion::GetRelationTo(self, nullptr), RoleRelation::Enemy);
  EXPECT_EQ(RoleExtersion::GetRelationToSelfRole(self), RoleRelation::Self);
  EXPECT_EQ(RoleExtersion::GetRelationToSelfRole(enemy), RoleRelation::Enemy);
  const match::RoleConfig& c = *self->config();
  EXPECT_EQ(c.GetCampColor(ally), c.selfCampColor);
  EXPECT_EQ(c.GetCampColor(enemy), c.enemyCampColor);
  EXPECT_FLOAT_EQ(c.GetMinimapSpriteScale(self), 1);
  EXPECT_EQ(RoleExtersion::GetTeamColor(ally), c.selfCampColor);
  EXPECT_EQ(RoleExtersion::GetTeamColor(enemy), c.teamColors[1]);
  int errors = w.Errors(0);
  EXPECT_EQ(RoleExtersion::GetTeamColor(odd), c.defaultTeamColor);
  EXPECT_EQ(w.Errors(0), errors + 1);
  EXPECT_EQ(RoleExtersion::GetAlly(self), ally);
  EXPECT_EQ(w.roles(0).GetNextRole(odd), self);
  EXPECT_EQ(w.roles(0).GetNextRole(nullptr), self);

  // Team sight: the own sight needs the camera (none here) unless through map sight or alliance.
  EXPECT_TRUE(RoleExtersion::CanSee(self, ally->entity()));
  EXPECT_FALSE(RoleExtersion::CanSee(self, enemy->entity()));
  auto& tm = w.ctx(0).CreateNode("Teams")->AddComponent<match::TeamManager>();
  match::Team* mine = tm.AddTeam(1, true);
  mine->Add(RoleWorld::UserId(0), "Self")->role = engine::Ref<Role>(self);
  mine->Add(900, "Ally", true)->role = engine::Ref<Role>(ally);
  tm.AddTeam(2, false)->Add(901, "Enemy", true)->role = engine::Ref<Role>(enemy);
  ally->visibility()->SetIsMapSight(true);
  EXPECT_TRUE(RoleExtersion::CanSee(self, enemy->entity()));  // the ally sees it
  EXPECT_FALSE(RoleExtersion::CanSee(enemy, self->entity()));
  EXPECT_EQ(RoleExtersion::GetRelationToSelfRole(ally), RoleRelation::Ally);
  EXPECT_EQ(RoleExtersion::GetAlly(self), ally);
  EXPECT_EQ(RoleExtersion::GetRelationToSelfRole(nullptr), RoleRelation::Enemy) << "no role, a living local one";

  // Without a local role every role without a roster team reads as an ally.
  w.roles(0).MakeSelf(nullptr);
  EXPECT_EQ(RoleExtersion::GetRelationToSelfRole(odd), RoleRelation::Ally);
  EXPECT_EQ(RoleExtersion::GetRelationToSelfRole(nullptr), RoleRelation::Self) << "both none";
}

// The player to respawn: the last dead one in roster order that has not dropped, and only while
// someone of the team still stands (alive and not dropped). A player without a role reads as dead.
TEST(TeamRespawn, TheLastDeadPlayerNotDroppedWhileATeammateStands) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context::Scope scope(w.ctx(0));
  Role* living[3] = {w.Create(0, RoleWorld::Data(900, "A", 1, true)), w.Create(0, RoleWorld::Data(901, "B", 1, true)),
                     w.Create(0, RoleWorld::Data(902, "C", 1, true))};
  ASSERT_TRUE(living[0] && living[1] && living[2]);
  enum Is { Alive, Dead, DroppedAlive, DroppedDead };
  struct Case {
    Is a, b, c;
    int respawned;  // roster index, -1: none
  };
  const Case cases[] = {
      {Alive, Alive, Alive, -1},
      {Dead, Alive, Alive, 0},
      {Dead, Dead, Alive, 1},
      {Dead, Alive, Dead, 2},
      {Dead, Dead, Dead, -1},
      {Dead, DroppedAlive, Dead, -1},  // the only one standing dropped: nobody stands
      {Dead, Alive, DroppedDead, 0},   // a dropped player is not respawned
      {DroppedDead, DroppedDead, Alive, -1},
      {DroppedAlive, Dead, DroppedAlive, -1},
  };
  for (const Case& c : cases) {
    match::Team team;
    const Is states[3] = {c.a, c.b, c.c};
    for (int k = 0; k < 3; ++k) {
      match::Player* p = team.Add(900 + k, std::string(1, static_cast<char>('A' + k)), true);
      if (states[k] == Alive || states[k] == DroppedAlive) p->role = engine::Ref<Role>(living[k]);
      p->IsDropped = states[k] == DroppedAlive || states[k] == DroppedDead;
    }
    SCOPED_TRACE(::testing::Message() << c.a << c.b << c.c);
    EXPECT_EQ(team.GetPlayerToRespawn(), c.respawned < 0 ? nullptr : team.players[static_cast<size_t>(c.respawned)].get());
  }
}

// The minimap's one walk of a team (IsDeadOrCanSee) against its two questions asked apart, and
// the team's sight against each living player's own, over a seeded walk: players dying, dropping
// with their role alive or dead, losing their role (unset or destroyed), viewers taking and losing
// map sight and the ignore flag, targets entering and leaving grass and grass range, team ids.
TEST(TeamSight, OneWalkAnswersAsTheDeathAndTheSightOfTheTeam) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  engine::Context::Scope scope(ctx);
  std::vector<engine::Ref<Role>> roles;
  auto spawn = [&] {
    const int k = static_cast<int>(roles.size());
    Role* r = w.Create(0, RoleWorld::Data(900 + k, "R" + std::to_string(k), 1 + k % 3, true), {k * 0.7f, 0, 0});
    roles.emplace_back(r);
    return r;
  };
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(spawn());
  match::Team team;
  for (int k = 0; k < 3; ++k) team.Add(800 + k, "P" + std::to_string(k), true);
  const engine::Vector3 spots[] = {{0, 0, 0}, {1, 0, 0}, {2.5f, 0, 0}, {9, 0, 0}, {0, 0, 40}};
  engine::Random rng(11);
  int checks = 0, seen = 0, unseen = 0, allDead = 0;
  for (int step = 0; step < 800 && !HasFailure(); ++step) {
    std::vector<Role*> live;
    for (auto& r : roles)
      if (Role* p = r.get()) live.push_back(p);
    if (live.size() < 5) live.push_back(spawn());
    Role* r = live[static_cast<size_t>(rng.Range(0, static_cast<int>(live.size())))];
    match::Player& p = *team.players[static_cast<size_t>(rng.Range(0, 3))];
    switch (rng.Range(0, 12)) {
      case 0: p.role = engine::Ref<Role>(rng.Range(0, 3) == 0 ? nullptr : r); break;
      case 1: p.IsDropped = !p.IsDropped; break;
      case 2:
        if (auto* v = r->visibility()) v->SetIsMapSight(!v->IsMapSight());
        break;
      case 3:
        if (auto* v = r->visibility()) v->SetIsIgnoreInVisible(!v->IsIgnoreInVisible());
        break;
      case 4:
      case 5:
        if (auto* v = r->visibility()) v->SetIsInGrass(!v->IsInGrass());
        break;
      case 6: r->node().SetPosition(spots[rng.Range(0, 5)]); break;
      case 7:
        if (auto* e = r->entity()) e->TeamId = rng.Range(1, 4);
        break;
      case 8:
        if (rng.Range(0, 4) == 0 && r->health()) r->health()->TakeDamage(nullptr, 1e6f);
        break;
      case 9:
        if (rng.Range(0, 6) == 0) ctx.DestroyImmediate(&r->node());
        break;
      case 10:
        if (rng.Range(0, 8) == 0 && r->entity()) ctx.DestroyImmediate(r->entity());
        break;
      default: break;
    }
    for (auto& ref : roles) {
      Role* target = ref.get();
      if (!target) continue;
      const foundation::Entity* other = target->entity();
      bool plainSight = false;
      for (auto& q : team.players) {
        Role* viewer = q->CurrentRole();
        if (RoleExtersion::IsAlive(viewer) && foundation::EntityExtersion::CanSee(viewer->entity(), other, true))
          plainSight = true;
      }
      const bool dead = team.IsDead();
      ASSERT_EQ(team.CanSee(other), plainSight) << "step " << step;
      ASSERT_EQ(team.IsDeadOrCanSee(other), dead || plainSight) << "step " << step;
      ++checks;
      allDead += dead;
      (plainSight ? seen : unseen) += !dead;
    }
  }
  // The walk reached every kind of answer.
  EXPECT_GT(seen, 100);
  EXPECT_GT(unseen, 100);
  EXPECT_GT(allDead, 100);
  EXPECT_GT(checks, 3000);
}

TEST(RoleGrass, EnteringAndLeavingGrassChangesVisibility) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  Role* r = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Self", 1), {20, 0, 0});
  Role* robot = w.Create(0, RoleWorld::Data(900, "Robot", 2, true), {0.5f, 0, 0});
  ASSERT_TRUE(r && robot);
  engine::SphereCollider* detector = r->visibility()->grassDetector.get();
  engine::SphereCollider* robotDetector = robot->visibility()->grassDetector.get();
  ASSERT_TRUE(detector && robotDetector);
  int grassLayer = ctx.layers().NameToLayer("Grass");
  auto grass = [&](engine::Vector3 at) {
    engine::Node* g = ctx.CreateNode("Grass");
    g->SetLayer(grassLayer);
    g->SetPosition(at);
    auto& c = g->AddComponent<engine::SphereCollider>();
    c.SetRadius(1);
    c.SetIsTrigger(true);
    return g;
  };
  engine::Node* g1 = grass({0, 0, 0});
  grass({1, 0, 0});
  std::vector<bool> changes;
  r->visibility()->InGrassChanged.Subscribe([&](bool in) { changes.push_back(in); });
  w.Step(0.1f);
  EXPECT_TRUE(r->renderer()->IsVisible());
  r->node().SetPosition({0.5f, 0, 0});  // inside both
  w.Step(0.1f);
  EXPECT_TRUE(r->visibility()->IsInGrass());
  EXPECT_FALSE(r->visibility()->IsVisible());
  EXPECT_FALSE(r->renderer()->IsVisible());
  // Only the local role's grass detector works, sized to its grass sight.
  EXPECT_TRUE(detector->node().activeSelf());
  EXPECT_FLOAT_EQ(detector->radius(), r->visibility()->GrassSightRange());
  EXPECT_TRUE(robot->visibility()->IsInGrass());
  EXPECT_FALSE(robotDetector->node().activeSelf());
  r->visibility()->KeepVisibleForAWhile(0.5f);
  w.Step(0.1f);
  EXPECT_TRUE(r->renderer()->IsVisible());
  w.Step(0.6f);
  EXPECT_FALSE(r->renderer()->IsVisible());
  r->node().SetPosition({1.8f, 0, 0});  // leaves the first, still in the second
  w.Step(0.1f);
  EXPECT_TRUE(r->visibility()->IsInGrass());
  g1->SetActive(false);
  r->node().SetPosition({30, 0, 0});
  w.Step(0.1f);
  EXPECT_FALSE(r->visibility()->IsInGrass());
  EXPECT_TRUE(r->renderer()->IsVisible());
  EXPECT_FALSE(detector->node().activeSelf());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// A tracked grass volume that gave no exit is dropped when it is gone, switched off or farther
// than kMaxGrassDistance, whether it is the role's only one or one of two.
TEST(RoleGrass, AGrassLeftWithoutAnExitIsDroppedAloneOrBesideAnother) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  engine::Context::Scope scope(ctx);
  const int grassLayer = ctx.layers().NameToLayer("Grass");
  // Far from the role, so that no contact of the physics adds or removes them.
  auto grass = [&](engine::Vector3 at) -> engine::SphereCollider& {
    engine::Node* g = ctx.CreateNode("Grass");
    g->SetLayer(grassLayer);
    g->SetPosition(at);
    auto& c = g->AddComponent<engine::SphereCollider>();
    c.SetRadius(0.1f);
    c.SetIsTrigger(true);
    return c;
  };
  enum class Gone { Kept, Destroyed, SwitchedOff, Far };
  for (Gone how : {Gone::Kept, Gone::Destroyed, Gone::SwitchedOff, Gone::Far})
    for (bool beside : {false, true}) {
      const int id = 900 + static_cast<int>(how) * 2 + (beside ? 1 : 0);
      Role* r = w.Create(0, RoleWorld::Data(id, "R" + std::to_string(id), 2, true), {40.0f * id - 36000, 0, 0});
      ASSERT_TRUE(r);
      match::RoleVisibility* v = r->visibility();
      const engine::Vector3 at = r->node().position();
      engine::SphereCollider& one = grass(at + engine::Vector3{0, 0, 3});
      v->OnTriggerEnter(one);
      if (beside) v->OnTriggerEnter(grass(at + engine::Vector3{0, 0, -3}));
      w.mw.Step(1);
      ASSERT_TRUE(v->IsInGrass());
      switch (how) {
        case Gone::Kept: break;
        case Gone::Destroyed: ctx.DestroyImmediate(&one.node()); break;
        case Gone::SwitchedOff: one.node().SetActive(false); break;
        case Gone::Far: one.node().SetPosition(at + engine::Vector3{0, 0, match::RoleVisibility::kMaxGrassDistance + 0.1f}); break;
      }
      w.mw.Step(1);
      const size_t left = how == Gone::Kept ? (beside ? 2 : 1) : (beside ? 1 : 0);
      EXPECT_EQ(v->grassCount(), left) << "case " << static_cast<int>(how) << (beside ? " beside another" : " alone");
      EXPECT_EQ(v->IsInGrass(), left > 0) << "case " << static_cast<int>(how) << (beside ? " beside another" : " alone");
    }
}

// The local player's sight over real roles: the viewer's entity is the one on its node, and an
// enemy hidden in grass shows only to a local role in grass within its grass sight, its own
// pieces always, everything once the local role is gone.
TEST(RoleSight, TheLocalPlayerSeesHiddenEnemiesOnlyFromGrassNearbyAndAllOnceGone) {
  using foundation::EntityExtersion;
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context::Scope scope(w.ctx(0));
  Role* self = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Self", 1), {0, 0, 0});
  Role* near = w.Create(0, RoleWorld::Data(900, "Near", 2, true), {1, 0, 0});
  Role* far = w.Create(0, RoleWorld::Data(901, "Far", 2, true), {6, 0, 0});
  ASSERT_TRUE(self && near && far);
  ASSERT_EQ(w.roles(0).Self(), self);
  const foundation::IRole& asRole = *self;
  EXPECT_EQ(asRole.roleEntity(), self->entity());
  EXPECT_EQ(asRole.roleEntity(), foundation::EntityManager::Find(&self->node()));

  EXPECT_TRUE(EntityExtersion::IsRenderVisible(near->entity())) << "out of grass";
  near->visibility()->SetIsInGrass(true);
  far->visibility()->SetIsInGrass(true);
  EXPECT_FALSE(EntityExtersion::IsRenderVisible(near->entity())) << "hidden, the viewer out of grass";
  self->visibility()->SetIsInGrass(true);
  EXPECT_TRUE(EntityExtersion::IsRenderVisible(near->entity())) << "both in grass, within sight";
  EXPECT_FALSE(EntityExtersion::IsRenderVisible(far->entity())) << "both in grass, beyond sight";
  self->visibility()->SetIsIgnoreInVisible(true);
  EXPECT_TRUE(EntityExtersion::IsRenderVisible(far->entity()));
  self->visibility()->SetIsIgnoreInVisible(false);
  self->visibility()->SetIsInGrass(false);
  EXPECT_TRUE(EntityExtersion::IsRenderVisible(self->entity())) << "its own role";

  w.roles(0).MakeSelf(nullptr);
  EXPECT_TRUE(EntityExtersion::IsRenderVisible(far->entity())) << "no local role";
}

// The role manager hands the local view its role, node and entity in one call: over a seeded
// walk of self changes, grass, hits and deaths, a lost entity and destroyed roles, that call
// answers as the three separate look-ups do, and so does every role's render visibility.
TEST(RoleSight, TheLocalViewInOneCallAnswersAsTheSeparateLookUpsOverAWalk) {
  using foundation::EntityExtersion;
  using foundation::IRoleManager;
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  engine::Context::Scope scope(ctx);
  std::vector<engine::Ref<Role>> roles;
  const engine::Vector3 spots[] = {{0, 0, 0}, {1, 0, 0}, {2.5f, 0, 0}, {6, 0, 0}, {1, 0, 1}};
  for (int i = 0; i < 5; ++i) {
    const int id = i == 0 ? RoleWorld::UserId(0) : 900 + i;
    Role* r = w.Create(0, RoleWorld::Data(id, "R" + std::to_string(i), 1 + i % 3, i != 0), spots[i]);
    ASSERT_TRUE(r);
    roles.push_back(engine::Ref<Role>(r));
  }
  const IRoleManager& asContract = w.roles(0);
  // The separate look-ups, as the local view made them.
  auto plainVisible = [&](const foundation::Entity* e) {
    if (!e || !e->Visibility()) return false;
    foundation::IRole* self = asContract.Self();
    engine::Node* selfNode = foundation::RoleNode(self);
    if (!selfNode || selfNode == &e->node()) return true;
    const foundation::Entity* viewer = self->roleEntity();
    if (viewer && viewer->Visibility() && EntityExtersion::CanSee(viewer, e, false)) return true;
    return e->RootSpawnerObj() == selfNode || !self->IsAlive();
  };
  engine::Random rng(3);
  int lost = 0, hidden = 0;
  for (int step = 0; step < 400; ++step) {
    std::vector<Role*> live;
    for (auto& r : roles)
      if (Role* p = r.get()) live.push_back(p);
    if (live.empty()) break;
    Role* r = live[static_cast<size_t>(rng.Range(0, static_cast<int>(live.size())))];
    switch (rng.Range(0, 9)) {
      case 0: w.roles(0).MakeSelf(rng.Range(0, 3) == 0 ? nullptr : r); break;
      case 1:
      case 2:
        if (auto* v = r->visibility()) v->SetIsInGrass(!v->IsInGrass());
        break;
      case 3:
        if (auto* v = r->visibility()) v->SetIsIgnoreInVisible(!v->IsIgnoreInVisible());
        break;
      case 4: r->node().SetPosition(spots[rng.Range(0, 5)]); break;
      case 5:
        if (auto* v = r->visibility()) v->KeepVisibleForAWhile(0.05f);
        break;
      case 6:
        if (rng.Range(0, 20) == 0 && r->health()) r->health()->TakeDamage(nullptr, 1e6f);  // dies, goes 1.5 s later
        break;
      case 7:
        if (rng.Range(0, 10) == 0 && r->entity()) {
          ctx.DestroyImmediate(r->entity());  // the role goes on without an entity
          ++lost;
        }
        break;
      default: w.Step(0.1f); break;
    }
    const IRoleManager::SelfView sight = asContract.SelfSight();
    foundation::IRole* self = asContract.Self();
    ASSERT_EQ(sight.role, self) << "step " << step;
    ASSERT_EQ(sight.node, foundation::RoleNode(self)) << "step " << step;
    ASSERT_EQ(sight.entity, self ? self->roleEntity() : nullptr) << "step " << step;
    for (auto& ref : roles) {
      Role* p = ref.get();
      if (!p) continue;
      foundation::Entity* e = p->entity();
      const bool seen = EntityExtersion::IsRenderVisible(e);
      ASSERT_EQ(seen, plainVisible(e)) << "step " << step << " role " << p->node().name();
      if (!seen && e) ++hidden;
    }
  }
  EXPECT_GT(lost, 0);
  EXPECT_GT(hidden, 0);
}

// The render visibility as made from scratch: the local role, its node, entity and visibility
// looked up anew.
bool PlainRenderVisible(const foundation::IRoleManager& roles, const foundation::Entity* e) {
  if (!e || !e->Visibility()) return false;
  foundation::IRole* self = roles.Self();
  engine::Node* selfNode = foundation::RoleNode(self);
  if (!selfNode || selfNode == &e->node()) return true;
  const foundation::Entity* viewer = self->roleEntity();
  if (viewer && viewer->Visibility() && foundation::EntityExtersion::CanSee(viewer, e, false)) return true;
  return e->RootSpawnerObj() == selfNode || !self->IsAlive();
}

// Runs a walk's mid-frame step among the roles' own updates.
class MidFrame : public engine::Component {
 public:
  std::function<void()> step;
  void Update() override {
    if (step) step();
  }
};

// The render visibility keeps the local role's side between calls: over a seeded walk of self
// changes, team changes, respawns, grass, keep-visible timers, deaths and destroys (deferred and
// immediate, of the local role, its entity or its visibility, between frames and mid-frame), it
// answers as the rule made from scratch on every call.
TEST(RoleSight, TheKeptViewerSideAnswersAsAFreshLookUpOverAWalk) {
  using foundation::EntityExtersion;
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  engine::Context::Scope scope(ctx);
  const foundation::IRoleManager& asContract = w.roles(0);
  std::vector<engine::Ref<Role>> roles;
  const engine::Vector3 spots[] = {{0, 0, 0}, {1, 0, 0}, {2.5f, 0, 0}, {6, 0, 0}, {1, 0, 1}};
  int nextId = 900;
  auto spawn = [&](bool self) {
    const int id = self ? RoleWorld::UserId(0) : nextId++;
    const int n = static_cast<int>(roles.size());
    Role* r = w.Create(0, RoleWorld::Data(id, "R" + std::to_string(n), 1 + n % 3, !self), spots[n % 5]);
    if (r) roles.push_back(engine::Ref<Role>(r));
    return r;
  };
  ASSERT_TRUE(spawn(true));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(spawn(false));
  int checks = 0, hidden = 0;
  auto checkAll = [&](int step, const char* when) {
    for (auto& ref : roles) {
      Role* p = ref.get();
      if (!p) continue;
      foundation::Entity* e = p->entity();
      const bool seen = EntityExtersion::IsRenderVisible(e);
      EXPECT_EQ(seen, PlainRenderVisible(asContract, e)) << when << " step " << step << " role " << p->node().name();
      ++checks;
      if (!seen && e) ++hidden;
    }
  };
  auto& mid = ctx.CreateNode("MidFrame")->AddComponent<MidFrame>();
  engine::Random rng(5);
  for (int step = 0; step < 600 && !HasFailure(); ++step) {
    std::vector<Role*> live;
    for (auto& r : roles)
      if (Role* p = r.get()) live.push_back(p);
    if (live.size() < 3) spawn(false);
    if (live.empty()) continue;
    Role* r = live[static_cast<size_t>(rng.Range(0, static_cast<int>(live.size())))];
    Role* self = w.roles(0).Self();
    // What a frame does among the roles' updates; asked before and after.
    std::function<void()> midStep;
    switch (rng.Range(0, 14)) {
      case 0: w.roles(0).MakeSelf(rng.Range(0, 4) == 0 ? nullptr : r); break;
      case 1:
        if (auto* e = r->entity()) e->TeamId = rng.Range(1, 4);  // no hook: a plain field
        break;
      case 2:
      case 3:
        if (auto* v = r->visibility()) v->SetIsInGrass(!v->IsInGrass());
        break;
      case 4:
        if (auto* v = r->visibility()) v->SetIsIgnoreInVisible(!v->IsIgnoreInVisible());
        break;
      case 5: r->node().SetPosition(spots[rng.Range(0, 5)]); break;
      case 6:
        if (auto* v = r->visibility()) v->KeepVisibleForAWhile(0.05f);
        break;
      case 7:
        if (rng.Range(0, 8) == 0 && r->health()) r->health()->TakeDamage(nullptr, 1e6f);
        break;
      case 8:  // a respawn: a new role made the local one
        if (rng.Range(0, 4) == 0) {
          if (self && rng.Range(0, 2) == 0) ctx.DestroyImmediate(&self->node());
          if (Role* again = spawn(false)) w.roles(0).MakeSelf(again);
        }
        break;
      case 9:
        if (self && rng.Range(0, 6) == 0) {
          midStep = [&ctx, ref = engine::Ref<Role>(self)] {
            if (Role* s = ref.get()) ctx.Destroy(&s->node());  // gone at the frame's end
          };
        }
        break;
      case 10:
        if (self && rng.Range(0, 6) == 0) {
          const bool entity = rng.Range(0, 2) == 0;
          midStep = [&ctx, entity, ref = engine::Ref<Role>(self)] {
            Role* s = ref.get();
            if (!s) return;
            if (entity && s->entity()) ctx.DestroyImmediate(s->entity());
            if (!entity && s->visibility()) ctx.DestroyImmediate(s->visibility());
          };
        }
        break;
      case 11:  // something else goes: the kept side is made again, the same
        ctx.DestroyImmediate(ctx.CreateNode("Passing"));
        break;
      default: break;
    }
    checkAll(step, "between frames");
    mid.step = [&, midStep, step] {
      checkAll(step, "mid-frame, before");
      if (midStep) midStep();
      checkAll(step, "mid-frame, after");
    };
    w.Step(0.1f);
    mid.step = nullptr;
    checkAll(step, "after the frame");
  }
  EXPECT_GT(checks, 3000);
  EXPECT_GT(hidden, 0);
}

// What a role's frame mirrors into its siblings, read through the parts it keeps between frames,
// is what a role resolving them afresh every frame mirrors: two twins take the same seeded walk
// of shields, hits, state bits, attribute modifiers, grass and keep-visible timers, and of
// destroys of each sibling (immediate between frames and mid-frame, deferred) and of other
// objects, and are made again now and then, into the slots their parts just freed.
TEST(RoleParts, TheKeptFramePartsMirrorAsAFreshLookUpOverAWalk) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  engine::Context::Scope scope(ctx);
  auto& mid = ctx.CreateNode("MidFrame")->AddComponent<MidFrame>();
  engine::Ref<Role> twin[2];  // [0] keeps its parts, [1] resolves them every frame
  int nextId = 900;
  auto makeTwins = [&] {
    for (auto& t : twin)
      if (Role* r = t.get()) ctx.DestroyImmediate(&r->node());
    for (int k = 0; k < 2; ++k) {
      const int id = nextId++;
      twin[k] = engine::Ref<Role>(w.Create(0, RoleWorld::Data(id, "T" + std::to_string(id), 1), {3.0f * k, 0, 0}));
    }
  };
  // The siblings a walk may take away, by kind.
  auto sibling = [](Role* r, int kind) -> engine::Object* {
    switch (kind) {
      case 0: return r->entity();
      case 1: return r->visibility();
      case 2: return r->renderer();
      case 3: return r->health();
      case 4: return r->attr();
      case 5: return r->movement();
      case 6: return r->node().GetComponent<engine::NavMeshAgent>();
      case 7: return r->state();
      default: return r->caster();
    }
  };
  struct Mirror {
    bool renderer = false, visible = false, renderVisible = false, shield = false, highlight = false;
    bool health = false, unharmed = false, undead = false;
    float speed = -1, viewScale = -1;
    bool operator==(const Mirror&) const = default;
  };
  auto mirrorOf = [](Role* r) {
    Mirror m;
    if (auto* rr = r->renderer()) {
      m.renderer = true;
      m.visible = rr->IsVisible();
      m.renderVisible = rr->IsRenderVisible();
      m.shield = rr->IsShieldActive();
      m.highlight = rr->IsHighlight();
    }
    if (auto* h = r->health()) {
      m.health = true;
      m.unharmed = h->IsUnharmed();
      m.undead = h->IsUndead();
    }
    if (auto* a = r->node().GetComponent<engine::NavMeshAgent>()) m.speed = a->speed();
    if (auto* v = r->visibility()) m.viewScale = v->ViewScale();
    return m;
  };
  auto Shown = [](const Mirror& m) {
    std::string bits;
    for (bool b : {m.renderer, m.visible, m.renderVisible, m.shield, m.highlight, m.health, m.unharmed, m.undead})
      bits += b ? '1' : '0';
    return "flags " + bits + " speed " + std::to_string(m.speed) + " view scale " + std::to_string(m.viewScale);
  };
  static const int kSource = 0;
  engine::Random rng(11);
  int destroyed = 0, compared = 0, shown = 0;
  for (int step = 0; step < 600 && !HasFailure(); ++step) {
    if (step % 150 == 0) makeTwins();
    Role* t[2] = {twin[0].get(), twin[1].get()};
    ASSERT_TRUE(t[0] && t[1]) << "step " << step;
    std::function<void()> midStep;
    const int kind = rng.Range(0, 9);
    const bool on = rng.Range(0, 2) == 0, value = rng.Range(0, 2) == 0;
    const float x = static_cast<float>(rng.Range(0, 4));
    switch (rng.Range(0, 16)) {
      case 0:
        for (Role* r : t)
          if (auto* h = r->health()) h->SetShield(x);
        break;
      case 1:
        for (Role* r : t)
          if (auto* h = r->health()) h->TakeDamage(nullptr, 0.5f);
        break;
      case 2:
      case 3:
        for (Role* r : t)
          if (auto* s = r->state()) s->Set(on ? RoleState::Type::IsUnharmed : RoleState::Type::IsUnDead, value);
        break;
      case 4:
        for (Role* r : t)
          if (auto* a = r->attr()) {
            foundation::Attr* which[] = {&a->speed, &a->speedInGrass, &a->viewScale};
            foundation::Attr& attr = *which[kind % 3];
            if (on)
              attr.AddModifier(foundation::AttrModifier::Make(x / 4, foundation::AttrModType::PercentAdd, &kSource));
            else
              attr.RemoveAllModifiersFromSource(&kSource);
          }
        break;
      case 5:
        for (Role* r : t)
          if (auto* v = r->visibility()) v->SetIsInGrass(on);
        break;
      case 6:
        for (Role* r : t)
          if (auto* v = r->visibility()) v->KeepVisibleForAWhile(0.05f);
        break;
      case 7:
        if (rng.Range(0, 3) == 0)
          for (Role* r : t)
            if (engine::Object* o = sibling(r, kind)) ctx.DestroyImmediate(o), ++destroyed;
        break;
      case 8:
        if (rng.Range(0, 3) == 0)
          midStep = [&ctx, &destroyed, &sibling, kind, a = twin[0], b = twin[1]] {
            for (const engine::Ref<Role>& ref : {a, b})
              if (Role* r = ref.get())
                if (engine::Object* o = sibling(r, kind)) ctx.DestroyImmediate(o), ++destroyed;
          };
        break;
      case 9:
        if (rng.Range(0, 3) == 0)
          for (Role* r : t)
            if (engine::Object* o = sibling(r, kind)) ctx.Destroy(o), ++destroyed;  // gone at the frame's end
        break;
      case 10:  // something else goes: the kept parts are resolved again, the same
        ctx.DestroyImmediate(ctx.CreateNode("Passing"));
        break;
      case 11:
        midStep = [&ctx] { ctx.DestroyImmediate(ctx.CreateNode("PassingMidFrame")); };
        break;
      default: break;
    }
    mid.step = midStep;
    t[1]->ForgetFrameParts();
    w.mw.Step(1 + rng.Range(0, 3));
    mid.step = nullptr;
    ASSERT_TRUE(twin[0].get() && twin[1].get()) << "step " << step;
    const Mirror m0 = mirrorOf(twin[0].get()), m1 = mirrorOf(twin[1].get());
    ASSERT_TRUE(m0 == m1) << "step " << step << ": " << Shown(m0) << " / " << Shown(m1);
    ++compared;
    if (m0.shield || m0.highlight || !m0.visible || m0.unharmed || m0.undead) ++shown;
  }
  EXPECT_GT(destroyed, 40);
  EXPECT_GT(shown, 40) << "the walk shows the flags it mirrors";
  EXPECT_EQ(compared, 600);
}

// The render visibility a role's frame mirrors, asked with the entity's visibility kept among its
// parts, is the rule made from scratch and what a twin resolving its parts every frame mirrors, on
// the owner's copies and on another client's: a seeded walk of grass under the twins and under the
// local role, the local role's place (near enough to see into grass or not), its sight flag, teams,
// keep-visible timers, no local role, and destroys of each twin's entity or visibility (immediate
// between frames and mid-frame, deferred) and of other objects, the twins made again now and then
// into the slots their parts just freed.
TEST(RoleParts, TheMirroredRenderVisibilityIsTheFreshAnswerOnEveryCopy) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  constexpr int kClients = 2;
  const engine::Vector3 twinAt[2] = {{0, 0, 0}, {3, 0, 0}};
  // Each client's local role stands where both twins are as far from it: within its grass sight
  // (2) or beyond it.
  const engine::Vector3 selfAt[kClients][2] = {{{1.5f, 0, 1}, {1.5f, 0, 3}}, {{1.5f, 0, -1}, {1.5f, 0, -3}}};
  Role* self[kClients] = {};
  for (int k = 0; k < kClients; ++k) {
    self[k] = w.Create(k, RoleWorld::Data(RoleWorld::UserId(k), "Self" + std::to_string(k), 1 + k), selfAt[k][0]);
    ASSERT_TRUE(self[k]);
    ASSERT_EQ(w.roles(k).Self(), self[k]);
  }
  // Every client's own grass: a patch under each twin, one on each spot of its local role.
  struct Patches {
    engine::Node* twins[2];
    engine::Node* self[2];
  };
  Patches grass[kClients];
  MidFrame* mid[kClients] = {};
  for (int k = 0; k < kClients; ++k) {
    engine::Context& ctx = w.ctx(k);
    engine::Context::Scope scope(ctx);
    const int layer = ctx.layers().NameToLayer("Grass");
    auto patch = [&](engine::Vector3 at) {
      engine::Node* g = ctx.CreateNode("Grass");
      g->SetLayer(layer);
      g->SetPosition(at);
      auto& c = g->AddComponent<engine::SphereCollider>();
      c.SetRadius(0.4f);
      c.SetIsTrigger(true);
      g->SetActive(false);
      return g;
    };
    for (int t = 0; t < 2; ++t) grass[k].twins[t] = patch(twinAt[t]);
    for (int s = 0; s < 2; ++s) grass[k].self[s] = patch(selfAt[k][s]);
    mid[k] = &ctx.CreateNode("MidFrame")->AddComponent<MidFrame>();
  }
  int twinIds[2] = {};  // view ids; [0] keeps its parts, [1] resolves them every frame
  int nextId = 900;
  auto makeTwins = [&] {
    for (int id : twinIds)
      if (Role* r = w.NodeRole(0, id)) {
        ASSERT_TRUE(w.room(0).Destroy(&r->node()));
      }
    w.Step(0.1f);
    for (int t = 0; t < 2; ++t) {
      const int id = nextId++;
      Role* r = w.Create(0, RoleWorld::Data(id, "T" + std::to_string(id), 3, true), twinAt[t]);
      ASSERT_TRUE(r);
      twinIds[t] = r->view()->viewId();
    }
  };
  auto twin = [&](int k, int t) { return w.NodeRole(k, twinIds[t]); };
  struct Mirror {
    bool renderer = false, visible = false, renderVisible = false, shield = false, highlight = false;
    bool operator==(const Mirror&) const = default;
  };
  auto mirrorOf = [](Role* r) {
    Mirror m;
    if (auto* rr = r->renderer()) {
      m.renderer = true;
      m.visible = rr->IsVisible();
      m.renderVisible = rr->IsRenderVisible();
      m.shield = rr->IsShieldActive();
      m.highlight = rr->IsHighlight();
    }
    return m;
  };
  engine::Random rng(17);
  int near[kClients] = {}, checks = 0, hidden = 0, seenInGrass = 0, destroyed = 0;
  for (int step = 0; step < 500 && !HasFailure(); ++step) {
    if (step % 50 == 0) makeTwins();
    for (int k = 0; k < kClients; ++k) {
      engine::Context& ctx = w.ctx(k);
      engine::Context::Scope scope(ctx);
      Role* t[2] = {twin(k, 0), twin(k, 1)};
      ASSERT_TRUE(t[0] && t[1]) << "client " << k << " step " << step;
      const bool on = rng.Range(0, 2) == 0;
      const bool seldom = rng.Range(0, 4) == 0;  // what shows everything is seldom on
      std::function<void()> midStep;
      switch (rng.Range(0, 16)) {
        case 0:
        case 1:
          for (engine::Node* g : grass[k].twins) g->SetActive(on);
          break;
        case 2:
        case 3: grass[k].self[near[k]]->SetActive(on); break;
        case 4:  // the local role moves, its grass with it when it had one
        {
          const bool had = grass[k].self[near[k]]->activeSelf();
          grass[k].self[near[k]]->SetActive(false);
          near[k] ^= 1;
          self[k]->node().SetPosition(selfAt[k][near[k]]);
          grass[k].self[near[k]]->SetActive(had);
          break;
        }
        case 5:
          if (auto* v = self[k]->visibility()) v->SetIsIgnoreInVisible(seldom);
          break;
        case 6:
          for (Role* r : t)
            if (auto* e = r->entity()) e->TeamId = seldom ? self[k]->entity()->TeamId : 3;
          break;
        case 7:
          for (Role* r : t)
            if (auto* v = r->visibility()) v->KeepVisibleForAWhile(0.05f);
          break;
        case 8: w.roles(k).MakeSelf(seldom ? nullptr : self[k]); break;
        case 9:
          if (rng.Range(0, 8) == 0)
            for (Role* r : t)
              if (engine::Object* o = on ? static_cast<engine::Object*>(r->entity()) : r->visibility())
                ctx.DestroyImmediate(o), ++destroyed;
          break;
        case 10:
          if (rng.Range(0, 8) == 0)
            midStep = [&ctx, &destroyed, on, a = engine::Ref<Role>(t[0]), b = engine::Ref<Role>(t[1])] {
              for (const engine::Ref<Role>& ref : {a, b})
                if (Role* r = ref.get())
                  if (engine::Object* o = on ? static_cast<engine::Object*>(r->entity()) : r->visibility())
                    ctx.DestroyImmediate(o), ++destroyed;
            };
          break;
        case 11:
          if (rng.Range(0, 8) == 0)
            for (Role* r : t)
              if (auto* v = r->visibility()) ctx.Destroy(v), ++destroyed;  // gone at the frame's end
          break;
        case 12: ctx.DestroyImmediate(ctx.CreateNode("Passing")); break;
        case 13: midStep = [&ctx] { ctx.DestroyImmediate(ctx.CreateNode("PassingMidFrame")); }; break;
        default: break;
      }
      mid[k]->step = midStep;
    }
    // Frame by frame, so that the plain twin resolves its parts in every one.
    const int frames = 3 + rng.Range(0, 2);
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k < kClients; ++k)
        if (Role* r = twin(k, 1)) r->ForgetFrameParts();
      w.mw.Step(1);
      for (MidFrame* m : mid) m->step = nullptr;
    }
    for (int k = 0; k < kClients; ++k) {
      Role* t[2] = {twin(k, 0), twin(k, 1)};
      ASSERT_TRUE(t[0] && t[1]) << "client " << k << " step " << step;
      const Mirror m0 = mirrorOf(t[0]), m1 = mirrorOf(t[1]);
      ASSERT_TRUE(m0 == m1) << "client " << k << " step " << step << ": render visible " << m0.renderVisible << " / "
                            << m1.renderVisible << ", visible " << m0.visible << " / " << m1.visible;
      for (Role* r : t) {
        if (!r->renderer()) continue;
        foundation::Entity* e = r->entity();
        ASSERT_EQ(r->renderer()->IsRenderVisible(), PlainRenderVisible(w.roles(k), e))
            << "client " << k << " step " << step << " role " << r->node().name();
        ++checks;
        if (e && e->Visibility() && !r->renderer()->IsRenderVisible()) ++hidden;
        if (e && e->Visibility() && e->Visibility()->IsInGrass() && !e->Visibility()->IsVisible() &&
            r->renderer()->IsRenderVisible() && w.roles(k).Self())
          ++seenInGrass;
      }
    }
  }
  EXPECT_GT(destroyed, 20);
  EXPECT_GT(hidden, 100) << "the walk hides the twins";
  EXPECT_GT(seenInGrass, 100) << "the walk shows hidden twins to a local role in grass nearby";
  EXPECT_EQ(checks, 500 * kClients * 2);
}

// A role's visibility out of grass and not the local role leaves the frame's update until a grass
// enters, its flag is set from outside or it becomes the local role. Two clients see the same
// seeded walk, the second with every visibility updating each frame: grass patches under two still
// roles (and under the local role) come and go, move off (near, beyond the grass distance), are
// destroyed and made anew, the in-grass flag is set from outside, and the local role changes among
// the first client's role, either still one and none. Each frame every copy's flag is its grasses'
// and the local role's detector follows the flag; once both clients' physics stepped, every copy's
// grass and flag are the same on both.
TEST(RoleParts, AnIdleVisibilityTracksGrassAndTheLocalRoleAsOneUpdatingEveryFrame) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  constexpr int kClients = 2;  // client 1 keeps every visibility updating
  const engine::Vector3 spots[3] = {{0, 0, 0}, {6, 0, 0}, {0, 0, 6}};  // still 0, still 1, own roles
  Role* own[kClients] = {};
  for (int k = 0; k < kClients; ++k) {
    own[k] = w.Create(k, RoleWorld::Data(RoleWorld::UserId(k), "Own" + std::to_string(k), 1 + k), spots[2]);
    ASSERT_TRUE(own[k]);
  }
  int stillIds[2] = {};
  for (int t = 0; t < 2; ++t) {
    Role* r = w.Create(0, RoleWorld::Data(700 + t, "Still" + std::to_string(t), 3), spots[t]);
    ASSERT_TRUE(r);
    stillIds[t] = r->view()->viewId();
  }
  w.Step(0.2f);
  auto copies = [&](int k) {
    std::vector<Role*> all;
    for (int id : stillIds) all.push_back(w.NodeRole(k, id));
    for (int c = 0; c < kClients; ++c) all.push_back(w.NodeRole(k, own[c]->view()->viewId()));
    return all;
  };
  // The same copy is the local role on both clients: the first client's own.
  w.roles(1).MakeSelf(copies(1)[2]);
  for (int k = 1; k < kClients; ++k)
    for (Role* r : copies(k)) {
      ASSERT_TRUE(r && r->visibility());
      r->visibility()->NeverIdle();
    }
  std::vector<engine::Node*> grass[kClients];
  auto makePatch = [&](int k, engine::Vector3 at) {
    engine::Context& ctx = w.ctx(k);
    engine::Context::Scope scope(ctx);
    engine::Node* g = ctx.CreateNode("Grass");
    g->SetLayer(ctx.layers().NameToLayer("Grass"));
    g->SetPosition(at);
    auto& c = g->AddComponent<engine::SphereCollider>();
    c.SetRadius(0.6f);
    c.SetIsTrigger(true);
    return g;
  };
  for (int k = 0; k < kClients; ++k)
    for (const engine::Vector3& at : spots) {
      grass[k].push_back(makePatch(k, at));
      grass[k].back()->SetActive(false);
    }
  engine::Random rng(41);
  int inGrass = 0, selfInGrass = 0, idle = 0, compared = 0;
  for (int step = 0; step < 600 && !HasFailure(); ++step) {
    const int op = rng.Range(0, 12);
    const int which = rng.Range(0, 3);
    const bool on = rng.Range(0, 2) == 0;
    const float off[] = {0.3f, 3.0f, 6.0f};
    const float away = off[rng.Range(0, 3)];
    const int self = rng.Range(0, 4);
    for (int k = 0; k < kClients; ++k) {
      engine::Context& ctx = w.ctx(k);
      engine::Context::Scope scope(ctx);
      engine::Node* g = grass[k][static_cast<size_t>(which)];
      switch (op) {
        case 0:
        case 1:
        case 2: g->SetActive(on); break;
        case 3:
        case 4: g->SetPosition(spots[which] + engine::Vector3{on ? away : 0.0f, 0, on ? 0.0f : away}); break;
        case 5:
          ctx.DestroyImmediate(g);
          grass[k][static_cast<size_t>(which)] = makePatch(k, spots[which]);
          break;
        case 6:
          if (Role* r = copies(k)[static_cast<size_t>(which)]) r->visibility()->SetIsInGrass(on);
          break;
        case 7: {
          Role* to = self < 3 ? copies(k)[static_cast<size_t>(self)] : nullptr;
          w.roles(k).MakeSelf(to);
          break;
        }
        default: break;
      }
    }
    // Each frame, on both clients, every copy's flag is its grasses' and the local role's detector
    // follows them; the clients' physics steps fall apart by a frame, so they are compared once
    // both had one.
    const int frames = 2 + rng.Range(0, 3);
    for (int f = 0; f < frames && !HasFailure(); ++f) {
      bool was[kClients][4] = {};  // the flags the frame starts from, which the detector takes
      for (int k = 0; k < kClients; ++k)
        for (size_t i = 0; i < 4; ++i) was[k][i] = copies(k)[i]->visibility()->IsInGrass();
      w.mw.Step(1);
      for (int k = 0; k < kClients; ++k)
        for (size_t i = 0; i < 4; ++i) {
          Role* r = copies(k)[i];
          ASSERT_TRUE(r);
          match::RoleVisibility* v = r->visibility();
          ASSERT_EQ(v->IsInGrass(), v->grassCount() > 0) << "client " << k << " step " << step << " " << r->node().name();
          if (w.roles(k).Self() != r) continue;
          engine::SphereCollider* d = v->grassDetector.get();
          ASSERT_TRUE(d);
          ASSERT_EQ(d->node().activeSelf(), was[k][i]) << "client " << k << " step " << step;
          ASSERT_EQ(d->radius(), v->GrassSightRange()) << "client " << k << " step " << step;
          if (v->IsInGrass()) ++selfInGrass;
        }
    }
    std::vector<Role*> a = copies(0), b = copies(1);
    for (size_t i = 0; i < a.size(); ++i) {
      match::RoleVisibility* va = a[i]->visibility();
      match::RoleVisibility* vb = b[i]->visibility();
      ASSERT_EQ(va->IsInGrass(), vb->IsInGrass()) << "step " << step << " role " << i;
      ASSERT_EQ(va->grassCount(), vb->grassCount()) << "step " << step << " role " << i;
      ++compared;
      if (va->IsInGrass()) ++inGrass;
      if (va->updateIdle()) ++idle;
    }
  }
  EXPECT_GT(inGrass, 200) << "the walk puts roles in grass";
  EXPECT_GT(selfInGrass, 50) << "the walk puts the local role in grass";
  EXPECT_GT(idle, 300) << "the visibilities of the first client idle";
  EXPECT_EQ(compared, 600 * 4);
}

TEST(RoleParts, TheShippedRolesWeaponHolderFindsItsWeaponInventoryByItsConfig) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  Role* r = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Self", 1));
  ASSERT_NE(r, nullptr);
  combat::WeaponManager* wm = r->weaponManager();
  ASSERT_NE(wm->weaponInventoryInfo, nullptr);
  EXPECT_EQ(wm->weaponInventoryInfo->assetName(), "Weapons");
  EXPECT_EQ(wm->inventoryManager.get(), r->inventoryManager());
  ASSERT_NE(wm->Inventory(), nullptr);
  EXPECT_EQ(wm->Inventory(), r->inventoryManager()->WeaponInventory());
  EXPECT_EQ(wm->Inventory()->Info(), wm->weaponInventoryInfo);
}

TEST(NetRoleRules, AFrameOfZeroDurationGivesZeroVelocity) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  Role* r = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Self", 1));
  ASSERT_NE(r, nullptr);
  auto* net = r->node().GetComponent<match::NetRole>();
  w.Step(0.1f);
  r->node().SetPosition({1, 0, 0});
  w.ctx(0).time().timeScale = 0;
  w.mw.Step(1);
  engine::Vector2 v = net->GetVelocity();
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.y, 0);
  w.ctx(0).time().timeScale = 1;
  r->node().SetPosition({2, 0, 0});
  w.mw.Step(1);
  EXPECT_NEAR(net->sync->NetVelocity().x, 60, 0.01);  // 1 unit in a 1/60 s frame
}

struct RunningMatch : foundation::IGameManager {
  bool IsStart() const override { return true; }
  bool IsForceEndByUser() const override { return false; }
};

TEST(QuickMessages, OnlyThatPlayersOwnClientOrTheMasterForARobotSpeaksAlsoOnceItsRoleIsGone) {
  RoleWorld w(3);
  RunningMatch running;
  std::vector<match::PlayerMessageManager*> managers;
  std::vector<std::vector<std::string>> heard(3);
  const std::string bob = w.room(1).nickname();
  ASSERT_FALSE(bob.empty());
  for (int i = 0; i < 3; ++i) {
    engine::Context::Scope scope(w.ctx(i));
    engine::Provide<foundation::IGameManager>(w.ctx(i), &running);
    engine::Node* n = w.ctx(i).CreateNode("Messages");
    n->AddComponent<engine::room::RoomView>().SetSceneViewId(2);
    managers.push_back(&n->AddComponent<match::PlayerMessageManager>());
    auto& tm = w.ctx(i).CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* t = tm.AddTeam(1, true);
    // The roster names a human player as the room knows it.
    t->Add(RoleWorld::UserId(1), bob);
    t->Add(900, "Robo", true);
    managers.back()->MessageReceived.Subscribe([&heard, i](match::Player* p, match::PlayerMessage m) {
      heard[static_cast<size_t>(i)].push_back(p->name + ":" + m.ToString());
    });
  }
  ASSERT_TRUE(w.JoinAll());
  Role* bobsRole = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), bob, 1));
  ASSERT_NE(bobsRole, nullptr);
  using T = match::PlayerMessage::Type;
  using D = match::PlayerMessage::Destination;
  auto sorted = [&](int i) {
    std::vector<std::string> got = heard[static_cast<size_t>(i)];
    std::sort(got.begin(), got.end());
    heard[static_cast<size_t>(i)].clear();
    return got;
  };
  int warnings[3] = {w.Warnings(0), w.Warnings(1), w.Warnings(2)};
  managers[2]->SendMessage(RoleWorld::UserId(1), T::Retreat, D::Ally);  // forged for Bob
  managers[1]->SendMessage(900, T::FollowMe, D::Ally);                  // not the master
  managers[1]->SendMessage(4242, T::FollowMe, D::Ally);                 // not in the roster
  managers[1]->SendMessage(T::ThereAreItems, D::EveryOne);              // Bob himself
  managers[0]->SendMessage(900, T::FollowMe, D::Ally);                  // the master for the robot
  w.Step(0.5f);
  for (int i = 0; i < 3; ++i) {
    // Calls to all run at once on their sender, so the order differs between clients.
    std::vector<std::string> want{bob + ":Type: ThereAreItems Destination: EveryOne", "Robo:Type: FollowMe Destination: Ally"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted(i), want) << "client " << i;
    EXPECT_EQ(w.Warnings(i) - warnings[i], 3) << "client " << i;
  }
  EXPECT_GT(managers[1]->LastSendTime(), 0);

  // Bob's role is gone on every client (as 1.5 s after a death); Bob still speaks, nobody for him.
  const int bobsView = bobsRole->view()->viewId();
  {
    engine::Context::Scope scope(w.ctx(1));
    ASSERT_TRUE(w.room(1).Destroy(&bobsRole->node()));
  }
  ASSERT_TRUE(w.Until([&] { return !w.NodeRole(0, bobsView) && !w.NodeRole(1, bobsView) && !w.NodeRole(2, bobsView); }));
  managers[1]->SendMessage(T::Retreat, D::Ally);
  managers[2]->SendMessage(RoleWorld::UserId(1), T::FollowMe, D::Ally);
  w.Step(0.5f);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(sorted(i), (std::vector<std::string>{bob + ":Type: Retreat Destination: Ally"})) << "client " << i;
}

}  // namespace
}  // namespace matchtest
