// The entity rule book: alliance, hostility, damage filter and dispatch, the spawner chain, sight
// and the local player's view.
#include <gtest/gtest.h>

#include "entity_fakes.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"

using namespace foundation;
using engine::Context;
using engine::LogType;
using engine::Vector3;
using E = EntityExtersion;

namespace {

// The masks are held as plain ints so the tests can join them with | and store them in AttrMask
// directly. They work in pairs: kCause is matched against kDmg, and kCauseGround against kGround.
constexpr int kDmg = ToInt(AttrMaskEnum::IsBeDamageable);
constexpr int kCause = ToInt(AttrMaskEnum::CanCauseDamage);
constexpr int kGround = ToInt(AttrMaskEnum::IsGroundDamageable);
constexpr int kCauseGround = ToInt(AttrMaskEnum::CanCauseGroundDamage);
constexpr int kIgnoreAlly = ToInt(AttrMaskEnum::IsIgnoreDamageFromAlly);

class Rules : public ::testing::Test {
 protected:
  // The context comes before the scope because the scope is built from it; members are destroyed
  // in reverse, so the scope ends while the context still exists. A new fixture per test also
  // means logger counts start afresh, which the absolute error counts below rely on.
  Context ctx{fakes::Quiet()};
  Context::Scope scope{ctx};
};

}  // namespace

TEST_F(Rules, HostilityAndDamageFilterTable) {
  struct Case {
    const char* what;
    // Side a is the one threatened or hit and side b the one dealing it, so hostility pairs a
    // taking bit in maskA with a causing bit in maskB.
    int teamA, maskA;  // `from` / `self`
    int teamB, maskB;  // `to` / `who`
    // The last column is false in every row: between two existing entities, damage that may not be
    // ignored is not filtered, whatever the masks say.
    bool ally, hostileAB, ignoredAB, ignoredABfixed;
  };
  // IsHostileBy(a, b): b threatens a. IsIgnoredDamageBy(a, b, true / false).
  const Case cases[] = {
      {"enemies, b causes, a takes", 1, kDmg, 2, kCause, false, true, false, false},
      {"enemies, b causes, a cannot take", 1, 0, 2, kCause, false, false, false, false},
      {"enemies, ground pairing", 1, kGround, 2, kCauseGround, false, true, false, false},
      {"enemies, ground cause vs ordinary taker", 1, kDmg, 2, kCauseGround, false, false, false, false},
      {"enemies, b ignores allies (not allies)", 1, kDmg, 2, kCause | kIgnoreAlly, false, true, false, false},
      {"allies never hostile", 3, kDmg, 3, kCause, true, false, false, false},
      {"allies, b ignores ally damage", 3, kDmg, 3, kCause | kIgnoreAlly, true, false, true, false},
      {"allies, only a ignores", 3, kDmg | kIgnoreAlly, 3, kCause, true, false, false, false},
  };
  // For "ground cause vs ordinary taker", b holds only kCauseGround and a only kDmg; the two bits
  // belong to different pairs, so different teams alone do not make b hostile. In "only a ignores"
  // the flag sits on the first argument, while the filter reads it from the second, so nothing is
  // ignored.
  for (const Case& c : cases) {
    Entity& a = fakes::MakeEntity(ctx, "a", c.teamA);
    Entity& b = fakes::MakeEntity(ctx, "b", c.teamB);
    a.AttrMask = c.maskA;
    b.AttrMask = c.maskB;
    EXPECT_EQ(E::IsAllyTo(&a, &b), c.ally) << c.what;
    EXPECT_EQ(E::IsHostileBy(&a, &b), c.hostileAB) << c.what;
    EXPECT_EQ(E::IsIgnoredDamageBy(&a, &b, true), c.ignoredAB) << c.what;
    EXPECT_EQ(E::IsIgnoredDamageBy(&a, &b, false), c.ignoredABfixed) << c.what;
  }
  Entity& x = fakes::MakeEntity(ctx, "x", 1);
  x.AttrMask = kCause | kDmg;
  // A missing side counts as an ally, hence as not hostile, and its damage counts as ignored even
  // when the last argument is false. Callers thus get the harmless answer on null without a check
  // of their own.
  EXPECT_TRUE(E::IsAllyTo(nullptr, &x));
  EXPECT_TRUE(E::IsAllyTo(&x, nullptr));
  EXPECT_FALSE(E::IsHostileBy(nullptr, &x));
  EXPECT_TRUE(E::IsIgnoredDamageBy(nullptr, &x, false));
  EXPECT_TRUE(E::IsIgnoredDamageBy(&x, nullptr, false));
}

TEST_F(Rules, TryMakeDamageReachesTheReceiverByItsType) {
  // The damageable option gives the shooter the part that damage amounts are taken from; the next
  // test shows that MakeDamage fails with an error without it.
  Entity& shooter = fakes::MakeEntity(ctx, "shooter", 1, {.damageable = true});
  Entity& role = fakes::MakeEntity(ctx, "role", 2, {.receiver = true});
  Entity& wall = fakes::MakeEntity(ctx, "wall", 100, {.receiver = true});
  // The type sits on the receiver, so the same shooter deals 10 to the role, left at its default
  // type, and 3 to this building.
  wall.node().GetComponent<fakes::Receiver>()->type = DamageType::Building;
  auto* roleHits = role.node().GetComponent<fakes::Receiver>();
  auto* wallHits = wall.node().GetComponent<fakes::Receiver>();

  EXPECT_TRUE(E::TryMakeDamage(&shooter, &role, true));
  EXPECT_TRUE(E::TryMakeDamage(&shooter, &wall, true));
  ASSERT_EQ(roleHits->hits.size(), 1u);
  EXPECT_EQ(roleHits->hits[0].first, &shooter);
  EXPECT_EQ(roleHits->hits[0].second, 10);
  ASSERT_EQ(wallHits->hits.size(), 1u);
  EXPECT_EQ(wallHits->hits[0].second, 3);

  // Allies: the damage reaches an ally unless it ignores ally damage and the damage may be ignored.
  Entity& mate = fakes::MakeEntity(ctx, "mate", 1, {.receiver = true});
  auto* mateHits = mate.node().GetComponent<fakes::Receiver>();
  EXPECT_TRUE(E::TryMakeDamage(&shooter, &mate, true));
  // The flag is set on the mate, the one being hit. Of the three calls, the first and the last
  // land and the middle one is filtered out, which leaves two hits.
  mate.SetIsIgnoreDamageFromAlly(true);
  EXPECT_FALSE(E::TryMakeDamage(&shooter, &mate, true));
  EXPECT_TRUE(E::TryMakeDamage(&shooter, &mate, false));
  EXPECT_EQ(mateHits->hits.size(), 2u);
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 0);
}

TEST_F(Rules, MakeDamageRefusesWhatItCannotDeal) {
  Entity& shooter = fakes::MakeEntity(ctx, "shooter", 1, {.damageable = true});
  Entity& plain = fakes::MakeEntity(ctx, "plain", 2);
  Entity& target = fakes::MakeEntity(ctx, "target", 2, {.receiver = true});
  Entity& noSource = fakes::MakeEntity(ctx, "noSource", 1);
  auto* hits = target.node().GetComponent<fakes::Receiver>();

  // A missing target, or one without a receiver, is an ordinary miss: the call returns false and
  // logs nothing. Projectiles may touch such things, so an error here would be noise.
  EXPECT_FALSE(E::MakeDamage(&shooter, nullptr));
  EXPECT_FALSE(E::MakeDamage(&shooter, &plain));  // no receiver
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 0);

  // A missing source is treated as a mistake instead. The null shooter and the entity without a
  // damage part log one error each, which makes the count of 2.
  EXPECT_FALSE(E::MakeDamage(nullptr, &target));
  EXPECT_FALSE(E::MakeDamage(&noSource, &target));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 2);

  // The cast makes a value for which no damage amount is defined, to reach the unknown-type path.
  // The hit list must still be empty afterwards, which also covers the two failed calls on this
  // target above.
  hits->type = static_cast<DamageType>(7);
  EXPECT_FALSE(E::MakeDamage(&shooter, &target));
  EXPECT_EQ(ctx.logger().Last().find("Unknown damage type 7") != std::string::npos, true);
  EXPECT_TRUE(hits->hits.empty());
}

TEST_F(Rules, OwnershipFollowsTheSpawnerChain) {
  Entity& mine = fakes::MakeEntity(ctx, "mine", 1, {.net = true});
  Entity& remote = fakes::MakeEntity(ctx, "remote", 2, {.net = true});
  // Only this root is marked as owned by the local client; remote keeps the fake's default, which
  // the checks below show to be not mine.
  mine.node().GetComponent<fakes::NetObject>()->mine = true;
  Entity& myBullet = fakes::MakeEntity(ctx, "myBullet", 0);
  Entity& theirBullet = fakes::MakeEntity(ctx, "theirBullet", 0);
  Entity& shard = fakes::MakeEntity(ctx, "shard", 0);  // spawned by a bullet: two links
  Entity& orphan = fakes::MakeEntity(ctx, "orphan", 0);
  myBullet.SetRootSpawner(&mine);
  theirBullet.SetRootSpawner(&remote);
  // The shard reaches mine only by way of myBullet, which has no network object of its own, so the
  // search has to go on past an entity that cannot answer.
  shard.SetRootSpawner(&myBullet);
  orphan.SetRootSpawner(nullptr);

  EXPECT_TRUE(E::IsMine(&mine));
  EXPECT_FALSE(E::IsMine(&remote));
  EXPECT_TRUE(E::IsMine(&myBullet));
  EXPECT_FALSE(E::IsMine(&theirBullet));
  EXPECT_TRUE(E::IsMine(&shard));
  EXPECT_FALSE(E::IsMine(&orphan));  // a root without network object
  EXPECT_FALSE(E::IsMine(nullptr));
  // The same bullet is the other client's own.
  remote.node().GetComponent<fakes::NetObject>()->mine = true;
  // The flag changed after the bullet was linked, and the answer changed with it: ownership is
  // read from the root at each call and is not fixed when the spawner is set.
  EXPECT_TRUE(E::IsMine(&theirBullet));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 0);

  // A chain that loops ends after a bounded number of hops, as not mine.
  Entity& a = fakes::MakeEntity(ctx, "a", 0, {.net = true});
  Entity& b = fakes::MakeEntity(ctx, "b", 0, {.net = true});
  a.node().GetComponent<fakes::NetObject>()->mine = true;
  a.SetRootSpawner(&b);
  b.SetRootSpawner(&a);
  // Here a leads to b and b back to a. Although a's own network object says mine, a chain without
  // a root gives false, and one error reports it.
  EXPECT_FALSE(E::IsMine(&a));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 1);
}

TEST_F(Rules, EntityPredicates) {
  // Roles stands in for the role manager. MakeEntity only adds the role component, so the tests
  // fill the manager's list, its self and its team by hand.
  fakes::Roles roles(ctx);
  Entity& self = fakes::MakeEntity(ctx, "self", 4, {.receiver = true, .role = true});
  Entity& wall = fakes::MakeEntity(ctx, "wall", 100);
  roles.self = self.node().GetComponent<fakes::Role>();
  roles.all.push_back(roles.self);
  roles.selfTeamId = 4;
  Entity& bullet = fakes::MakeEntity(ctx, "bullet", 0);
  // The bullet was made with team 0; setting the spawner copies team 4 to it, the same as
  // selfTeamId, and that makes it an ally of the local role below.
  bullet.SetRootSpawner(&self);

  EXPECT_TRUE(E::IsRole(&self));
  EXPECT_FALSE(E::IsRole(&wall));
  EXPECT_TRUE(E::IsSelf(&self));
  // IsSelf looks at the entity itself and does not follow the spawner, unlike GetRooterRole on the
  // next line, which does.
  EXPECT_FALSE(E::IsSelf(&bullet));
  EXPECT_EQ(E::GetRooterRole(&bullet), roles.self.get());
  EXPECT_EQ(E::GetRooterRole(&wall), nullptr);
  EXPECT_TRUE(E::IsAllyToSelfRole(&bullet));
  EXPECT_FALSE(E::IsAllyToSelfRole(&wall));
  EXPECT_FALSE(E::IsAllyToSelfRole(nullptr));

  // NameToLayer gives an index, while the mask wants a bit: a layer with index 8, for instance,
  // becomes 1 << 8, or 256.
  int roleLayerMask = 1 << ctx.layers().NameToLayer("Role");
  self.AttrMask = kDmg;
  // One shared attribute bit is enough, so kDmg passes against kDmg | kCause. The layer must match
  // as well: with the Role bit cleared from the layer mask, the same attribute no longer helps.
  EXPECT_TRUE(E::IsInMask(&self, roleLayerMask, kDmg | kCause));
  EXPECT_FALSE(E::IsInMask(&self, roleLayerMask, kCause));
  EXPECT_FALSE(E::IsInMask(&self, ~roleLayerMask, kDmg));
  EXPECT_FALSE(E::IsInMask(nullptr, ~0, ~0));

  wall.IsBlockable = true;
  // Blocking alone does not make a block destroyable; it also needs a bit that lets it take
  // damage, here kGround.
  EXPECT_FALSE(E::IsDestroyableBlock(&wall));
  wall.AttrMask = kGround;
  EXPECT_TRUE(E::IsDestroyableBlock(&wall));

  // Life: an entity without receiver is dead and alive at once.
  EXPECT_TRUE(E::IsDead(&wall));
  EXPECT_TRUE(E::IsAlive(&wall));
  EXPECT_TRUE(E::IsDead(nullptr));
  EXPECT_FALSE(E::IsAlive(nullptr));
  EXPECT_FALSE(E::IsDead(&self));
  self.node().GetComponent<fakes::Receiver>()->dead = true;
  EXPECT_TRUE(E::IsDead(&self));
  EXPECT_FALSE(E::IsAlive(&self));
  // The node version answers differently from E::IsDead for the same wall: without a receiver it
  // says not dead. The two cannot be swapped for each other without changing what happens to such
  // entities.
  EXPECT_FALSE(SceneNodeExtension::IsDead(&wall.node()));
  EXPECT_TRUE(SceneNodeExtension::IsDead(&self.node()));
  // With no visibility part there is nothing that could hide the entity, so it counts as visible,
  // and so does null.
  EXPECT_TRUE(E::IsVisible(&wall));
  EXPECT_TRUE(E::IsVisible(nullptr));
}

// The number opening each row's text is the place of the rule that decides it; the first rule that
// applies wins. That is why a visible enemy off the camera is still unseen: rule 5 comes before
// rule 6.
TEST_F(Rules, SightRulesInOrder) {
  struct Side {
    // A default side is present, has a visibility part, is hidden and stands outside grass. Here
    // visibility says whether the part exists, and visible is the flag inside it.
    bool present = true, visibility = true, visible = false, inGrass = false, ignoreInvisible = false,
         mapSight = false;
    int team = 1;
  };
  struct Case {
    const char* what;
    Side viewer, other;
    float distance;
    bool checkCamera;
    bool expected;
  };
  // The other side is on team 2, so the ally rule does not settle rows meant for later rules.
  Side v{}, o{.team = 2};
  // The side is taken by value, so each row changes its own copy and v and o stay as the common
  // starting point.
  auto with = [](Side s, auto f) {
    f(s);
    return s;
  };
  // The camera covers 5 units either side of the viewer, so distance 50 is off the screen and 2 is
  // on it. The grass rows use 3 and 3.01 around a sight range of 3 to show that the limit itself
  // still counts as seen.
  const Case cases[] = {
      {"1 no viewer", with(v, [](Side& s) { s.present = false; }), o, 1, false, false},
      {"2 no other", v, with(o, [](Side& s) { s.present = false; }), 1, false, true},
      {"3 viewer without visibility", with(v, [](Side& s) { s.visibility = false; }), o, 1, false, false},
      {"4 other without visibility", v, with(o, [](Side& s) { s.visibility = false; }), 1, false, true},
      {"4 allies", v, with(o, [](Side& s) { s.team = 1; }), 1, false, true},
      {"5 off the camera", v, with(o, [](Side& s) { s.visible = true; }), 50, true, false},
      {"5 off the camera with map sight", with(v, [](Side& s) { s.mapSight = true; }),
       with(o, [](Side& s) { s.visible = true; }), 50, true, true},
      {"5 no camera test asked", v, with(o, [](Side& s) { s.visible = true; }), 50, false, true},
      {"6 other visible", v, with(o, [](Side& s) { s.visible = true; }), 100, false, true},
      {"6 viewer sees invisible", with(v, [](Side& s) { s.ignoreInvisible = true; }), o, 100, false, true},
      {"7 other hidden, viewer out of grass", v, with(o, [](Side& s) { s.inGrass = true; }), 1, false, false},
      {"7 both out of grass", v, o, 1, false, false},
      {"8 both in grass at the range", with(v, [](Side& s) { s.inGrass = true; }),
       with(o, [](Side& s) { s.inGrass = true; }), 3, false, true},
      {"8 both in grass beyond the range", with(v, [](Side& s) { s.inGrass = true; }),
       with(o, [](Side& s) { s.inGrass = true; }), 3.01f, false, false},
      {"8 in grass, within the camera", with(v, [](Side& s) { s.inGrass = true; }),
       with(o, [](Side& s) { s.inGrass = true; }), 2, true, true},
  };
  // The match camera looks straight down over the viewer: 10 units high on screen.
  fakes::CameraManager::Make(ctx, {0, 20, 0}, 90, 5);
  auto make = [&](const Side& s, const char* name, Vector3 pos) -> Entity* {
    if (!s.present) return nullptr;
    Entity& e = fakes::MakeEntity(ctx, name, s.team, {.visibility = s.visibility}, pos);
    // A side built without the part has no flags to set, so the pointer check keeps those rows
    // from failing here.
    if (auto* vis = e.node().GetComponent<fakes::Visibility>()) {
      vis->visible = s.visible;
      vis->inGrass = s.inGrass;
      vis->ignoreInvisible = s.ignoreInvisible;
      vis->mapSight = s.mapSight;
      vis->grassSightRange = 3;
    }
    return &e;
  };
  for (const Case& c : cases) {
    Entity* a = make(c.viewer, "viewer", {0, 0, 0});
    // The distance runs along z, which is the screen's vertical for a camera looking straight
    // down, so it can be compared directly with the camera's half height.
    Entity* b = make(c.other, "other", {0, 0, c.distance});
    EXPECT_EQ(E::CanSee(a, b, c.checkCamera), c.expected) << c.what;
    if (a) ctx.Destroy(&a->node());
    if (b) ctx.Destroy(&b->node());
  }
}

TEST_F(Rules, SameCameraTestNeedsAMatchCamera) {
  Entity& a = fakes::MakeEntity(ctx, "a", 1, {}, {0, 0, 0});
  Entity& b = fakes::MakeEntity(ctx, "b", 2, {}, {1, 0, 1});
  // Without a match camera the answer is false, not an error or a pass, even for two entities this
  // close together.
  EXPECT_FALSE(SceneNodeExtension::CanSeeUnderTheSameCamera(&a, &b, 1));
  auto& cm = fakes::CameraManager::Make(ctx, {0, 20, 0}, 90, 5);
  EXPECT_TRUE(SceneNodeExtension::CanSeeUnderTheSameCamera(&a, &b, 1));
  EXPECT_FALSE(SceneNodeExtension::CanSeeUnderTheSameCamera(&a, nullptr, 1));
  // Once the camera is destroyed the answer must fall back to false, so the test may not go on
  // using a camera it found earlier.
  ctx.Destroy(&cm.node());
  EXPECT_FALSE(SceneNodeExtension::CanSeeUnderTheSameCamera(&a, &b, 1));
}

TEST_F(Rules, RenderVisibilityForTheLocalPlayer) {
  fakes::Roles roles(ctx);
  Entity& self = fakes::MakeEntity(ctx, "self", 1, {.visibility = true, .role = true});
  Entity& enemy = fakes::MakeEntity(ctx, "enemy", 2, {.visibility = true, .role = true}, {0, 0, 40});
  Entity& mark = fakes::MakeEntity(ctx, "mark", 2, {.visibility = true});
  Entity& plain = fakes::MakeEntity(ctx, "plain", 2);
  enemy.node().GetComponent<fakes::Visibility>()->visible = false;
  mark.node().GetComponent<fakes::Visibility>()->visible = false;

  // No local role: everything with a visibility part shows.
  EXPECT_TRUE(E::IsRenderVisible(&enemy));
  // The visibility part is required even without a local role: an entity lacking it is not shown,
  // and neither is null.
  EXPECT_FALSE(E::IsRenderVisible(&plain));
  EXPECT_FALSE(E::IsRenderVisible(nullptr));

  roles.self = self.node().GetComponent<fakes::Role>();
  EXPECT_TRUE(E::IsRenderVisible(&self));
  EXPECT_FALSE(E::IsRenderVisible(&enemy));  // hidden, far, no grass
  // Setting the spawner also copies team 1 to mark, so being an ally would show it too; the test
  // over all mixes below sets the team afterwards to tell the two reasons apart.
  mark.SetRootSpawner(&self);                 // what the local role spawned
  EXPECT_TRUE(E::IsRenderVisible(&mark));
  // The screen test is not made: a visible enemy far off-screen shows.
  enemy.node().GetComponent<fakes::Visibility>()->visible = true;
  // The camera reaches 5 units from its centre and the enemy stands at 40, so a screen test would
  // have hidden it.
  fakes::CameraManager::Make(ctx, {0, 20, 0}, 90, 5);
  EXPECT_TRUE(E::IsRenderVisible(&enemy));
  enemy.node().GetComponent<fakes::Visibility>()->visible = false;

  roles.self->alive = false;
  EXPECT_TRUE(E::IsRenderVisible(&enemy));
  roles.self->alive = true;
  // The manager is not told, and roles.self keeps its handle; a destroyed local role has to count
  // as no local role.
  ctx.Destroy(&self.node());
  EXPECT_TRUE(E::IsRenderVisible(&enemy));
}

// Every mix of the facts the local view reads, against the rule as first stated: the own role and
// what it spawned show, everything shows while the local role is dead, else the sight test decides.
TEST_F(Rules, RenderVisibilityAnswersThePlainRuleForEveryMixOfFacts) {
  fakes::Roles roles(ctx);
  // kFar: past the viewer's grass sight range of 3.
  enum Bit { kSelfVis = 1, kAlive = 2, kIgnores = 4, kAlly = 8, kVisible = 16, kGrass = 32, kSpawned = 64, kFar = 128, kAll = 256 };
  // Each bit of m is one fact, so 256 rounds cover every mix. With m = 35 (1 + 2 + 32) the living
  // viewer and the other both stand in grass 1 unit apart, so it shows; adding kFar gives 163,
  // puts the other at 5, past the range of 3, and hides it.
  for (int m = 0; m < kAll; ++m) {
    Entity& self = fakes::MakeEntity(ctx, "self", 1, {.visibility = (m & kSelfVis) != 0, .role = true});
    Entity& other = fakes::MakeEntity(ctx, "other", 2, {.visibility = true}, {0, 0, (m & kFar) ? 5.0f : 1.0f});
    roles.self = self.node().GetComponent<fakes::Role>();
    roles.self->alive = (m & kAlive) != 0;
    if (auto* v = self.node().GetComponent<fakes::Visibility>()) {
      v->ignoreInvisible = (m & kIgnores) != 0;
      v->inGrass = (m & kGrass) != 0;
    }
    auto* o = other.node().GetComponent<fakes::Visibility>();
    o->visible = (m & kVisible) != 0;
    o->inGrass = (m & kGrass) != 0;
    if (m & kSpawned) other.SetRootSpawner(&self);
    // Set after the spawner, which copies its team.
    other.TeamId = (m & kAlly) ? 1 : 2;

    // kSelfVis guards the whole expression because a viewer without a visibility part sees
    // nothing, not even an ally.
    bool sees = (m & kSelfVis) && ((m & kAlly) || (m & kIgnores) || (m & kVisible) || ((m & kGrass) && !(m & kFar)));
    // Being spawned by the local role, or that role being dead, decides before sight is asked, so
    // these hold even when the viewer has no visibility part.
    bool expected = (m & kSpawned) || !(m & kAlive) || sees;
    EXPECT_EQ(E::IsRenderVisible(&other), expected) << "facts " << m;
    // The overload that is handed the visibility part must agree with the one that looks it up
    // itself, in each mix.
    EXPECT_EQ(E::IsRenderVisible(&other, other.Visibility()), expected) << "visibility in hand, facts " << m;
    // The own role depends on nothing but having the part: it shows even while dead, and without
    // the part it does not show.
    EXPECT_EQ(E::IsRenderVisible(&self), (m & kSelfVis) != 0) << "facts " << m;
    EXPECT_EQ(E::IsRenderVisible(&self, self.Visibility()), (m & kSelfVis) != 0) << "visibility in hand, facts " << m;
    // The manager lets go of the role before its node is destroyed, so no round leaves it holding
    // a dead one. The same step gives the case without a local role, where everything with a
    // visibility part shows.
    roles.self = nullptr;
    EXPECT_TRUE(E::IsRenderVisible(&other)) << "no local role, facts " << m;
    ctx.Destroy(&self.node());
    ctx.Destroy(&other.node());
  }
}

TEST_F(Rules, SceneNodeLookups) {
  fakes::Roles roles(ctx);
  Entity& role = fakes::MakeEntity(ctx, "role", 1, {.role = true});
  Entity& bullet = fakes::MakeEntity(ctx, "bullet", 0);
  // A node that carries no entity, for the lookups that have to cope with finding none.
  engine::Node* bare = ctx.CreateNode("bare");
  bullet.SetRootSpawner(&role);
  roles.all.push_back(role.node().GetComponent<fakes::Role>());

  EXPECT_EQ(SceneNodeExtension::GetRole(&role.node()), roles.all[0].get());
  EXPECT_EQ(SceneNodeExtension::GetRole(&bullet.node()), nullptr);
  EXPECT_EQ(SceneNodeExtension::GetRole(nullptr), nullptr);
  // The role is already in the manager's list, but being listed does not make it the local one;
  // that takes roles.self, set on the next line.
  EXPECT_FALSE(SceneNodeExtension::IsSelf(&role.node()));
  roles.self = roles.all[0];
  EXPECT_TRUE(SceneNodeExtension::IsSelf(&role.node()));
  EXPECT_TRUE(ComponentExternsion::IsSelf(&role));
  EXPECT_FALSE(ComponentExternsion::IsSelf(nullptr));
  EXPECT_TRUE(SceneNodeExtension::IsRole(&role.node()));
  EXPECT_FALSE(SceneNodeExtension::IsRole(bare));
  // The root is found through the spawner link: the bullet is tied to the role by SetRootSpawner
  // alone.
  EXPECT_EQ(SceneNodeExtension::RootParentEntity(&bullet.node()), &role);
  EXPECT_EQ(SceneNodeExtension::RootParent(&bullet.node()), &role.node());
  EXPECT_EQ(SceneNodeExtension::RootParentEntity(bare), nullptr);
  EXPECT_EQ(SceneNodeExtension::RootParent(nullptr), nullptr);
  EXPECT_TRUE(SceneNodeExtension::IsInMask(&role.node(), 1 << ctx.layers().NameToLayer("Role")));
  EXPECT_FALSE(SceneNodeExtension::IsInMask(bare, 1 << ctx.layers().NameToLayer("Role")));
  role.AttrMask = kDmg;
  // With ~0 every layer is accepted, so the attribute mask alone decides these two calls.
  EXPECT_TRUE(SceneNodeExtension::IsInMask(&role, ~0, kDmg));
  EXPECT_FALSE(SceneNodeExtension::IsInMask(&role, ~0, kCause));

  // Without a role manager the lookups are neutral.
  engine::Unprovide<IRoleManager>(ctx, &roles);
  // The role component is still on the node, yet nothing is found: these lookups go through the
  // manager and do not fall back to the node.
  EXPECT_EQ(SceneNodeExtension::GetRole(&role.node()), nullptr);
  EXPECT_FALSE(SceneNodeExtension::IsSelf(&role.node()));
}
