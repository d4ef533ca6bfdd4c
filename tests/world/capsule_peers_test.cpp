// Capsules across clients on the whole-match world: a role deploys its capsule, builds inside by
// the region's rules and outside by the map's, packs the region back after the cool-down and
// loses a redeployed one at death, while every client holds the same pieces, ids and region; a
// peer's build call in another role's name changes nothing; a melee swing hurts an enemy in its
// fan once and an ally not at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "combat/actions/melee_spawn_actions.h"
#include "combat/skill/skill.h"
#include "engine/core/context.h"
#include "engine/net/room_view.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "match/net/net_objects_manager.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "tests/support/match_world.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/resources/build_res_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"
#include "tests/world/world_fixture.h"

namespace {

using engine::Context;
using engine::Vector3;
using match::RoleExtersion;
using testsupport::MatchWorld;

// Scene object ids in the designer data; the build calls carry them as a uint8_t.
constexpr int kRegionKind = 40;
constexpr int kWoodBoxKind = 3;

// Three clients in one room, each with its own map manager and a 60 x 60 map. The raw pointers in
// `maps` point into the clients' contexts, so they are good only as long as `w` lives. Tests act
// on one client inside that client's scope and leave the scope before they step the world, because
// a step runs all three.
class CapsulePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = 3, .seed = 7});
    ASSERT_TRUE(w->JoinAll("CapsuleRoom"));
    for (int i = 0; i < 3; ++i) {
      Context& ctx = w->client(i);
      Context::Scope scope(ctx);
      maps.push_back(&worldtest::AddMapManager(ctx));
      auto& m = ctx.CreateNode("Level")->AddComponent<world::Map>();
      m.width = 60;
      m.height = 60;
      m.UpdateForCheckMap();
    }
  }

  static match::RoleInitData Data(int id, int team) {
    match::RoleInitData d;
    d.id = id;
    d.name = "Role" + std::to_string(id);
    d.teamId = team;
    d.skinName = "Player02";
    return d;
  }
  // Creates a role on client i, which then owns it, and returns its view id, or -1 when the
  // creation failed. Role data ids are i + 1, so roles of different clients never share one. The
  // id is what finds the copies on the other clients through RoleOf.
  int OwnRole(int i, Vector3 at, int team) {
    match::Role* r = nullptr;
    {
      Context::Scope scope(w->client(i));
      r = match::RoleManager::Of(w->client(i)).Create(at, Data(i + 1, team));
    }
    if (!r) return -1;
    const int id = r->view()->viewId();
    // The copies on the other clients come over the network, so the role can be looked up
    // everywhere only after some frames.
    w->StepUntil([&] {
      for (int k = 0; k < w->size(); ++k)
        if (!RoleOf(k, id)) return false;
      return true;
    });
    roles.push_back(id);
    w->Step(2);  // every copy has started (and taken its default capsule)
    return id;
  }
  match::Role* RoleOf(int i, int viewId) { return match::NetObjectsManager::Of(w->client(i)).GetRole(viewId); }
  // Converts at 60 frames a second. The added half rounds to the nearest frame, where the bare
  // cast could lose one to float error: 1.1 s gives 66 frames.
  void Seconds(float s) { w->Step(static_cast<int>(s * 60 + 0.5f)); }
  template <class T>
  const T* Asset(int i, const char* path) {
    return w->client(i).Service<foundation::ConfigAssets>().Find<T>(path);
  }

  // Client i's registry as "id:kind@x,z" in id order.
  std::string Pieces(int i) {
    // Ids are part of the text, so clients that hold the same pieces under different ids do not
    // compare equal. Coordinates are cut to whole numbers, and a piece without info shows kind -1.
    std::string s;
    for (auto& [id, so] : maps[static_cast<size_t>(i)]->SceneObjectsInIdOrder()) {
      const Vector3 p = so->node().position();
      s += std::to_string(id) + ":" + std::to_string(so->Info() ? so->Info()->id : -1) + "@" +
           std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.z)) + " ";
    }
    return s;
  }
  // Every client agrees on the registry; its text.
  std::string Agreed() {
    // Expectations rather than assertions, so every client that differs is reported and the caller
    // still gets client 0's text.
    const std::string s = Pieces(0);
    for (int i = 1; i < 3; ++i) EXPECT_EQ(Pieces(i), s) << "client " << i;
    return s;
  }
  int CountKind(int i, int kind) {
    int n = 0;
    for (auto& [id, so] : maps[static_cast<size_t>(i)]->SceneObjectsInIdOrder()) n += so->Info() && so->Info()->id == kind;
    return n;
  }
  // The lowest id wins if there were several; the tests here keep one region at a time.
  world::CapsuleRegion* RegionOn(int i) {
    for (auto& [id, so] : maps[static_cast<size_t>(i)]->SceneObjectsInIdOrder())
      if (auto* r = so->node().GetComponent<world::CapsuleRegion>()) return r;
    return nullptr;
  }
  // Waits for the exact count, not for at least that many, and for all three clients in the same
  // frame. The result is false if the wait ran out, so callers assert it.
  bool EveryClient(int kind, int count) {
    return w->StepUntil([&] {
      for (int i = 0; i < 3; ++i)
        if (CountKind(i, kind) != count) return false;
      return true;
    });
  }

  std::unique_ptr<MatchWorld> w;
  std::vector<world::MapManager*> maps;
  std::vector<int> roles;
};

// Follows one capsule through its whole life on client 1, with the other two clients as witnesses.
// Each stage first waits for the counts to settle everywhere and only then compares the registries
// as text.
TEST_F(CapsulePeers, DeployBuildPackAndLoseAtDeathAgreeOnEveryClient) {
  const int a = OwnRole(1, Vector3{0, 0, 0}, 1);
  ASSERT_GT(a, 0);
  match::Role* role = RoleOf(1, a);
  world::CapsuleManager* cm = role->capsuleManager();
  ASSERT_NE(cm, nullptr);
  // Looked up on client 1, the role's owner, because these infos are compared by address and
  // passed to that client's inventories.
  const auto* capsuleItem = Asset<world::CapsuleItemInfo>(1, "config/pickables/CapsuleItem");
  const auto* boxItem = Asset<world::ItemInfo>(1, "config/pickables/WoodBoxItem");
  ASSERT_TRUE(capsuleItem && boxItem);
  ASSERT_EQ(cm->capsuleItemInfo, capsuleItem);
  world::Inventory* capsules = role->inventoryManager()->GetInventory(capsuleItem);
  world::Inventory* builds = role->inventoryManager()->BuildableInventory();
  ASSERT_TRUE(capsules && builds);
  ASSERT_NE(capsules->Get(capsuleItem), nullptr) << "the role starts with its capsule";
  EXPECT_FLOAT_EQ(cm->PickCD(), 0) << "no cool-down before the first deploy";
  {
    Context::Scope scope(w->client(1));
    role->buildResManager()->ModifyRes(world::BuildResType::Wood, 90);
    ASSERT_TRUE(builds->TryAdd(boxItem, 1));
  }
  // The registry before the first deploy; the text after building must differ from it, or the
  // agreement would prove nothing.
  const std::string before = Agreed();

  // Deploy half the range ahead: (3, 0, 0) snaps to the lattice at (3, 0, 1).
  {
    Context::Scope scope(w->client(1));
    ASSERT_TRUE(RoleExtersion::TryStartUseByDir(role, *capsules, capsuleItem, Vector3{0.5f, 0, 0}));
  }
  // Read before any frame is stepped: the use itself puts the manager into building and fills the
  // cool-down, while the region is still on its way.
  EXPECT_TRUE(cm->IsBuilding());
  EXPECT_FLOAT_EQ(cm->PickCDPercent(), 1);
  ASSERT_TRUE(EveryClient(kRegionKind, 1));
  // A wait of its own, since the region standing on every map is not yet the owner's manager
  // having adopted it.
  ASSERT_TRUE(w->StepUntil([&] { return cm->HasBuild(); }));
  EXPECT_FALSE(cm->IsBuilding());
  for (int i = 0; i < 3; ++i) {
    world::CapsuleRegion* r = RegionOn(i);
    ASSERT_NE(r, nullptr) << "client " << i;
    EXPECT_EQ(r->node().position(), (Vector3{3, 0, 1})) << "client " << i;
    // The builder is resolved on each client to that client's own copy of the role, hence
    // RoleOf(i, a) and not `role`.
    EXPECT_EQ(r->Builder(), RoleOf(i, a)) << "client " << i;
    if (i != 1) {
      EXPECT_FALSE(RoleOf(i, a)->capsuleManager()->HasBuild()) << "only the owner adopts";
    }
  }
  EXPECT_EQ(capsules->Get(capsuleItem), nullptr) << "the deploy used the capsule item";

  // Two boxes inside by the region's rules, a third outside by the map's.
  const Vector3 inA{2, 0, 0}, inB{4, 0, 2}, out{-4, 0, 0};
  // Seen from the region's centre (3, 0, 1) the inner boxes lie at (-1, 0, -1) and (1, 0, 1), two
  // opposite corners. The third has a negative x, which is why `p.x > 0` gives the expected answer
  // of IsInRegion.
  for (Vector3 p : {inA, inB, out}) {
    Context::Scope scope(w->client(1));
    EXPECT_EQ(cm->IsInRegion(&*world::SceneObjectInfo::GetObject(kWoodBoxKind, &w->client(1)), p), p.x > 0);
    ASSERT_TRUE(RoleExtersion::TryStartUseByPos(role, *builds, boxItem, p)) << p.x;
    Seconds(0.3f);
  }
  ASSERT_TRUE(EveryClient(kWoodBoxKind, 3));
  const std::string built = Agreed();
  EXPECT_NE(built, before);
  // Three boxes on the map but two in the region, on the peers too: each client's region collects
  // its own pieces.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RegionOn(i)->Items().size(), 2u) << "client " << i;
  {
    Context::Scope scope(w->client(1));
    const auto* box = world::SceneObjectInfo::GetObject(kWoodBoxKind, &w->client(1));
    EXPECT_FALSE(cm->CanBuild(box, inA)) << "the same kind on the same cell";
    // The corner at offset (-1, 0, 1), still free between the two boxes.
    EXPECT_TRUE(cm->CanBuild(box, Vector3{2, 0, 2}));
  }

  // Not before the cool-down; after it, packed back with its two boxes.
  EXPECT_FALSE(cm->TryPick());
  // Lets the cool-down that began with the deploy run out.
  Seconds(5);
  {
    Context::Scope scope(w->client(1));
    ASSERT_TRUE(cm->TryPick());
  }
  // True for the owner at once; the peers' regions go only when the call reaches them, so the
  // counts below are waited for.
  EXPECT_FALSE(cm->HasBuild());
  ASSERT_TRUE(EveryClient(kRegionKind, 0));
  // Of the three boxes the two inside went with the region, and the one at (-4, 0, 0) stays.
  ASSERT_TRUE(EveryClient(kWoodBoxKind, 1));
  Agreed();
  // The slot was empty after the deploy, so what it holds now was made by the pack.
  auto* packed = dynamic_cast<world::CapsuleItem*>(capsules->Get(capsuleItem));
  ASSERT_NE(packed, nullptr) << "a new capsule item with the packed boxes";
  ASSERT_EQ(packed->Capsule()->Count(), 2);
  // Offsets count from the region's centre: (2, 0, 0) - (3, 0, 1) = (-1, 0, -1), and for the
  // second box (4, 0, 2) - (3, 0, 1) = (1, 0, 1).
  EXPECT_EQ(packed->Capsule()->GetItem(0)->Offset(), (Vector3{-1, 0, -1}));
  EXPECT_EQ(packed->Capsule()->GetItem(1)->Offset(), (Vector3{1, 0, 1}));

  // Redeployed elsewhere, the boxes come back at their offsets; death takes the region only.
  Seconds(1.1f);
  {
    Context::Scope scope(w->client(1));
    ASSERT_TRUE(RoleExtersion::TryStartUseByDir(role, *capsules, capsuleItem, Vector3{0, 0, 0.5f}));
  }
  ASSERT_TRUE(EveryClient(kRegionKind, 1));
  ASSERT_TRUE(EveryClient(kWoodBoxKind, 3));
  ASSERT_TRUE(w->StepUntil([&] { return cm->HasBuild(); }));
  const std::string redeployed = Agreed();
  // Half the range along z aims at (0, 0, 3). The lattice has odd coordinates, so x goes to 1 and
  // z stays 3.
  EXPECT_EQ(RegionOn(0)->node().position(), (Vector3{1, 0, 3}));
  // The centre (1, 0, 3) plus the packed offsets gives (0, 2) and (2, 4). The search leaves out
  // the ids, which the new pieces get afresh.
  EXPECT_NE(redeployed.find(":3@0,2"), std::string::npos) << redeployed;
  EXPECT_NE(redeployed.find(":3@2,4"), std::string::npos) << redeployed;
  {
    Context::Scope scope(w->client(0));
    // Dealt on client 0's copy although client 1 owns the role; the region must still go on every
    // client.
    RoleOf(0, a)->health()->TakeDamage(nullptr, 10000);
  }
  ASSERT_TRUE(EveryClient(kRegionKind, 0));
  EXPECT_FALSE(cm->HasBuild());
  // Time for a wrong removal of the boxes to show; the count is read on client 0 and Agreed
  // carries it to the others.
  Seconds(0.5f);
  EXPECT_EQ(CountKind(0, kWoodBoxKind), 3) << "the buildings stay";
  Agreed();
}

// Client 2 sends both creation calls with the view id of client 1's role, and no registry may
// change on any client.
TEST_F(CapsulePeers, APeersBuildCallInAnotherRolesNameChangesNothing) {
  const int a = OwnRole(1, Vector3{0, 0, 0}, 1);
  ASSERT_GT(a, 0);
  match::Role* role = RoleOf(1, a);
  const auto* capsuleItem = Asset<world::CapsuleItemInfo>(1, "config/pickables/CapsuleItem");
  {
    Context::Scope scope(w->client(1));
    ASSERT_TRUE(RoleExtersion::TryStartUseByDir(role, *role->inventoryManager()->GetInventory(capsuleItem), capsuleItem,
                                                Vector3{0.5f, 0, 0}));
  }
  ASSERT_TRUE(EveryClient(kRegionKind, 1));
  const std::string before = Agreed();
  {
    Context::Scope scope(w->client(2));
    // The cell (2, 0, 0) is one where the role itself may build, as the test above does, so the
    // place is no ground for refusing the call.
    maps[2]->view()->RpcArgs("RPCGenSceneObject", engine::room::Target::AllViaServer,
                             engine::room::MakeValues(a, static_cast<uint8_t>(kWoodBoxKind), Vector3{2, 0, 0}));
    // The list call takes kinds and positions as parallel lists. It asks for a second region well
    // away from the first, so an overlap does not explain a refusal either.
    std::vector<uint8_t> kinds{static_cast<uint8_t>(kRegionKind)};
    std::vector<Vector3> poses{Vector3{-9, 0, -9}};
    maps[2]->view()->RpcArgs("RPCGenSceneObjectList", engine::room::Target::AllViaServer,
                             engine::room::MakeValues(a, kinds, poses));
  }
  // A fixed wait, because a call that changes nothing leaves no state to step towards.
  Seconds(1);
  EXPECT_EQ(Agreed(), before);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(RegionOn(i)->Items().empty()) << "client " << i;
  EXPECT_EQ(RegionOn(0)->Builder(), RoleOf(0, a));
}

// Ally and enemy mirror each other, 0.55 to either side and 2 ahead. Distance and angle to the
// attacker are equal, so only the team can decide who is hurt.
TEST_F(CapsulePeers, ASwingHurtsAnEnemyInTheFanOnceAndNotAnAlly) {
  const int attacker = OwnRole(0, Vector3{0, 0, 0}, 1);
  const int ally = OwnRole(1, Vector3{0.55f, 0, 2}, 1);
  const int enemy = OwnRole(2, Vector3{-0.55f, 0, 2}, 2);
  ASSERT_TRUE(attacker > 0 && ally > 0 && enemy > 0);
  const auto* swing = Asset<combat::SkillInfo>(0, "config/skills/KnifeSwing");
  ASSERT_NE(swing, nullptr);
  // The test triggers the skill's first action directly instead of casting the skill.
  const auto* attack = dynamic_cast<const combat::AttackActionInfo*>(swing->actions.at(0));
  ASSERT_NE(attack, nullptr);
  auto hp = [&](int id) { return RoleOf(0, id)->health()->HP(); };
  const float a0 = hp(ally), e0 = hp(enemy);
  match::Role* self = RoleOf(0, attacker);
  {
    Context::Scope scope(w->client(0));
    self->node().SetForward(Vector3{0, 0, 1});
    attack->Trigger(self->entity(), {});
  }
  Seconds(0.5f);
  {
    Context::Scope scope(w->client(0));
    self->node().SetForward(Vector3{0, 0, -1});
    attack->Trigger(self->entity(), {});  // turned away: nobody in the fan
  }
  Seconds(0.5f);
  // The loss over both swings. Equal to a single hit's damage, it shows that the first swing hit
  // once and that the second, turned away, added nothing.
  const float dealt = e0 - hp(enemy);
  EXPECT_GT(dealt, 0);
  EXPECT_FLOAT_EQ(dealt, self->entity()->Damageable()->DamageToRole()) << "one hit";
  EXPECT_FLOAT_EQ(hp(ally), a0) << "allies ignore the swing";
  // Client 0 swung, so the other clients, the enemy's owner among them, must have received the
  // same health.
  for (int i = 1; i < 3; ++i) EXPECT_FLOAT_EQ(RoleOf(i, enemy)->health()->HP(), hp(enemy)) << "client " << i;
}

}  // namespace
