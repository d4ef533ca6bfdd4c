// The entity's bit properties, spawner writes, cached parts and the node registry.
#include <gtest/gtest.h>

#include "engine/nav/nav_mesh_obstacle.h"
#include "entity_fakes.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"

using namespace foundation;
using engine::Context;

TEST(EntityModel, SetAttrSetsAndClearsEveryBitOfTheState) {
  Context ctx(fakes::Quiet());
  Entity& e = fakes::MakeEntity(ctx, "e", 1);
  // Bit 4 is set by a direct write and is in none of the masks below, so it has to survive each
  // SetAttr.
  e.AttrMask = ToInt(AttrMaskEnum::IsBurnable);
  e.SetAttr(AttrMaskEnum::IsBeDamageable | AttrMaskEnum::CanCauseDamage, true);
  EXPECT_EQ(e.AttrMask, 1 | 4 | 256);
  // Two bits: true when either is set.
  e.SetAttr(AttrMaskEnum::CanCauseDamage, false);
  // The mask is now 5 and the question is 257; they share bit 1, which is enough.
  EXPECT_TRUE(e.GetAttr(AttrMaskEnum::IsBeDamageable | AttrMaskEnum::CanCauseDamage));
  e.SetAttr(AttrMaskEnum::IsBeDamageable | AttrMaskEnum::CanCauseDamage, false);
  EXPECT_EQ(e.AttrMask, 4);
  // Clearing must mask the bit out. Subtracting or toggling 256 would pass the earlier steps and
  // break the value here.
  e.SetAttr(AttrMaskEnum::CanCauseDamage, false);  // already clear
  EXPECT_EQ(e.AttrMask, 4);
  EXPECT_FALSE(e.GetAttr(AttrMaskEnum::IsBeDamageable | AttrMaskEnum::CanCauseDamage));
}

// Walks a table of getter and setter pointers, so a property wired to the wrong bit, or to a
// neighbour's as well, fails with its bit number in the message.
TEST(EntityModel, EachBitPropertyOwnsItsBit) {
  Context ctx(fakes::Quiet());
  Entity& e = fakes::MakeEntity(ctx, "e", 1);
  struct Prop {
    int bit;
    bool (Entity::*get)() const;
    void (Entity::*set)(bool);
  };
  const Prop props[] = {
      {1, &Entity::IsDamageable, &Entity::SetIsDamageable},
      {2, &Entity::IsDigable, &Entity::SetIsDigable},
      {4, &Entity::IsBurnable, &Entity::SetIsBurnable},
      {8, &Entity::IsGroundDamageable, &Entity::SetIsGroundDamageable},
      {16, &Entity::IsBounceable, &Entity::SetIsBounceable},
      {32, &Entity::IsIgnoreDamageFromAlly, &Entity::SetIsIgnoreDamageFromAlly},
      {64, &Entity::IsBounceDamageable, &Entity::SetIsBounceDamageable},
      {128, &Entity::IsBombTriggerable, &Entity::SetIsBombTriggerable},
      {256, &Entity::CanCauseDamage, &Entity::SetCanCauseDamage},
      {512, &Entity::IsInvisibleTriggable, &Entity::SetIsInvisibleTriggable},
      {1024, &Entity::CanCauseGroundDamage, &Entity::SetCanCauseGroundDamage},
      {2048, &Entity::IsBulletExplotionable, &Entity::SetIsBulletExplotionable},
      {4096, &Entity::IsHookable, &Entity::SetIsHookable},
  };
  for (const Prop& p : props) {
    // Clearing starts from all bits set and setting starts from none, so any other bit a setter
    // touches shows up. For bit 4 the first result is ~4, which is -5, and the second is 4.
    e.AttrMask = ~0;
    (e.*p.set)(false);
    EXPECT_EQ(e.AttrMask, ~p.bit) << p.bit;
    EXPECT_FALSE((e.*p.get)()) << p.bit;
    e.AttrMask = 0;
    (e.*p.set)(true);
    EXPECT_EQ(e.AttrMask, p.bit) << p.bit;
    EXPECT_TRUE((e.*p.get)()) << p.bit;
  }
}

TEST(EntityModel, RootSpawnerWriteCopiesTheTeam) {
  Context ctx(fakes::Quiet());
  Entity& shooter = fakes::MakeEntity(ctx, "shooter", 3);
  Entity& bullet = fakes::MakeEntity(ctx, "bullet", 5);
  EXPECT_EQ(bullet.RootSpawner(), &bullet);  // its own root after creation
  bullet.SetRootSpawner(&shooter);
  // The bullet was made with team 5 and takes the shooter's 3 at the moment of the write.
  EXPECT_EQ(bullet.TeamId, 3);
  EXPECT_EQ(bullet.RootSpawnerObj(), &shooter.node());
  bullet.SetRootSpawner(nullptr);
  // No spawner means team 0; the bullet does not keep the 3 it had copied.
  EXPECT_EQ(bullet.TeamId, 0);
  EXPECT_EQ(bullet.RootSpawnerObj(), nullptr);
  // A destroyed spawner reads as none.
  bullet.SetRootSpawner(&shooter);
  // No frame is stepped after Destroy, so the spawner must read as none at once.
  ctx.Destroy(&shooter.node());
  EXPECT_EQ(bullet.RootSpawner(), nullptr);
  EXPECT_EQ(bullet.RootSpawnerObj(), nullptr);
}

TEST(EntityModel, RegistryHoldsANodeExactlyWhileItsEntityLives) {
  Context ctx(fakes::Quiet());
  engine::Node* bare = ctx.CreateNode("bare");
  Entity& e = fakes::MakeEntity(ctx, "e", 1);
  engine::Node* n = &e.node();
  EXPECT_EQ(EntityManager::Find(n), &e);
  EXPECT_EQ(SceneNodeExtension::GetEntity(n), &e);
  // The cast chooses the overload that takes a component rather than a node.
  EXPECT_EQ(SceneNodeExtension::GetEntity(static_cast<engine::Component*>(&e)), &e);
  EXPECT_EQ(EntityManager::Find(bare), nullptr);
  EXPECT_EQ(EntityManager::Find(nullptr), nullptr);
  // The bare node is not counted, and looking it up above has not added it.
  EXPECT_EQ(ctx.Service<EntityManager>().Count(), 1u);
  ctx.Destroy(n);
  EXPECT_EQ(ctx.Service<EntityManager>().Count(), 0u);

  // An entity on an inactive node registers when the node first activates.
  engine::Node* later = ctx.CreateNode("later");
  // The node is switched off before the entity is added, so the entity does not wake and register
  // straight away.
  later->SetActive(false);
  later->AddComponent<Entity>();
  EXPECT_EQ(EntityManager::Find(later), nullptr);
  later->SetActive(true);
  EXPECT_NE(EntityManager::Find(later), nullptr);
}

TEST(EntityModel, RegistriesOfTwoContextsAreApart) {
  Context a(fakes::Quiet("a")), b(fakes::Quiet("b"));
  Entity& ea = fakes::MakeEntity(a, "x", 1);
  Entity& eb = fakes::MakeEntity(b, "x", 2);
  EXPECT_EQ(a.Service<EntityManager>().Count(), 1u);
  EXPECT_EQ(b.Service<EntityManager>().Count(), 1u);
  // Find gets only a node and no context, so it has to reach the registry of the context that node
  // belongs to.
  EXPECT_EQ(EntityManager::Find(&ea.node()), &ea);
  EXPECT_EQ(EntityManager::Find(&eb.node()), &eb);
}

TEST(EntityModel, CachedPartsAreFoundOnceAndReadNoneWhenDestroyed) {
  Context ctx(fakes::Quiet());
  Entity& e = fakes::MakeEntity(ctx, "e", 1, {.visibility = true, .damageable = true, .receiver = true, .net = true});
  EXPECT_NE(e.Visibility(), nullptr);
  EXPECT_NE(e.Damageable(), nullptr);
  EXPECT_NE(e.BeDamageable(), nullptr);
  EXPECT_NE(e.NetObject(), nullptr);
  EXPECT_EQ(e.Burnable(), nullptr);
  EXPECT_EQ(e.WeaponManagerPart(), nullptr);
  EXPECT_FALSE(e.IsBlockable);
  // Added later: not seen.
  e.node().AddComponent<fakes::Visibility>();
  // Only this component is destroyed while its node and entity live on, so this part alone turns
  // null.
  ctx.Destroy(e.node().GetComponent<fakes::Receiver>());
  EXPECT_EQ(e.BeDamageable(), nullptr);
  EXPECT_NE(e.Visibility(), nullptr);

  // A navigation-mesh obstacle makes the entity blockable.
  engine::Node* wall = ctx.CreateNode("wall");
  // The obstacle goes on before the entity, since parts are looked up when the entity wakes.
  wall->AddComponent<engine::NavMeshObstacle>();
  EXPECT_TRUE(wall->AddComponent<Entity>().IsBlockable);
}

namespace {
// Two parts in one class, each interface at its own offset from the component.
class BurnsAndBuffs : public engine::Component, public foundation::IBuffManager, public foundation::IBurnable {
 public:
  void Burn(Entity*) override {}
};
// IBurnable is the only interface here but the second one in BurnsAndBuffs, so its offset differs
// between the two classes and cannot be carried over from one to the other.
class Burns : public engine::Component, public foundation::IBurnable {
 public:
  void Burn(Entity*) override {}
};
}  // namespace

// Each part is the first live component giving it, at that component's own interface, whatever
// order a node holds them in: entities of one class of parts in another order find theirs.
TEST(EntityModel, EachPartIsTheFirstLiveComponentGivingIt) {
  Context ctx(fakes::Quiet());
  engine::Node* a = ctx.CreateNode("a");
  auto& burns = a->AddComponent<Burns>();
  auto& both = a->AddComponent<BurnsAndBuffs>();
  Entity& ea = a->AddComponent<Entity>();
  // Both components can burn, and Burns was added first. The cast gives the address of the
  // interface inside the component, the very pointer the entity must return.
  EXPECT_EQ(ea.Burnable(), static_cast<foundation::IBurnable*>(&burns));
  EXPECT_EQ(ea.BuffManagerPart(), static_cast<foundation::IBuffManager*>(&both));

  engine::Node* b = ctx.CreateNode("b");
  auto& first = b->AddComponent<BurnsAndBuffs>();
  auto& burnsB = b->AddComponent<Burns>();
  auto& second = b->AddComponent<BurnsAndBuffs>();
  auto& visibility = b->AddComponent<fakes::Visibility>();
  // Without the skip, first would supply both parts. With it, Burnable comes from burnsB and the
  // buff manager from second, so the two parts come from different components.
  ctx.Destroy(&first);  // going at the frame's end: not seen any more
  Entity& eb = b->AddComponent<Entity>();
  EXPECT_EQ(eb.Burnable(), static_cast<foundation::IBurnable*>(&burnsB));
  EXPECT_EQ(eb.BuffManagerPart(), static_cast<foundation::IBuffManager*>(&second));
  EXPECT_EQ(eb.Visibility(), static_cast<foundation::IVisibility*>(&visibility));
  EXPECT_EQ(eb.Damageable(), nullptr);
  EXPECT_EQ(eb.NetObject(), nullptr);
}

TEST(EntityModel, LoadsFieldsFromData) {
  Context ctx(fakes::Quiet());
  // The template finds the class by this name, so it is registered before Instantiate.
  ctx.componentTypes().Register<Entity>("Entity");
  ctx.templates().Add("Wall", engine::Json::parse(R"({"name": "Wall", "components": [
      {"type": "Entity", "teamId": 100, "attrMask": ["IsBeDamageable", "IsBeDigable"], "mapMask": 2,
       "surfaceType": "IronWall"}]})"));
  engine::Node* n = ctx.Instantiate("Wall");
  ASSERT_NE(n, nullptr);
  Entity* e = EntityManager::Find(n);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->TeamId, 100);
  // The two named flags are bits 1 and 2. The map mask below is given as a number instead, and the
  // surface type by name.
  EXPECT_EQ(e->AttrMask, 3);
  EXPECT_EQ(e->MapMask, 2);
  EXPECT_EQ(e->SurfaceType, SurfaceType::IronWall);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 0);

  ctx.templates().Add("Bad", engine::Json::parse(R"({"name": "Bad", "components": [
      {"type": "Entity", "attrMask": ["NoSuchFlag"], "surfaceType": 9}]})"));
  engine::Node* bad = ctx.Instantiate("Bad");
  // Bad field values do not stop the node or its entity from being created.
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(EntityManager::Find(bad)->AttrMask, 0);
  // One error for the unknown flag and one for the surface type; the count was still 0 after the
  // first template.
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 2);
}

TEST(EntityModel, MaskTextsNameTheFlagsInOrder) {
  // 257 is 1 + 256.
  EXPECT_EQ(SceneNodeExtension::ToAttrMaskString(257), "IsBeDamageable,CanCauseDamage");
  EXPECT_EQ(SceneNodeExtension::ToAttrMaskString(0), "");
  EXPECT_EQ(SceneNodeExtension::ToMapMaskString(5), "Grass,CapsuleRegion");
  // With every bit set, only the three flags that have names are written.
  EXPECT_EQ(SceneNodeExtension::ToString<MapMaskEnum>(~0), "Grass,Construction,CapsuleRegion");
  // 1 + 4096, the bits of the two flags.
  EXPECT_EQ(Helper::GetMask({AttrMaskEnum::IsBeDamageable, AttrMaskEnum::CanHook}), 4097);
  // The span type is spelled out because bare empty braces would not say which enum is meant.
  EXPECT_EQ(Helper::GetMask(std::span<const AttrMaskEnum>{}), 0);
  EXPECT_EQ(Helper::GetMask({MapMaskEnum::Grass, MapMaskEnum::Construction}), 3);
}
