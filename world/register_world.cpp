/*
 * Ties the world module to data in two ways. Component classes go into a registry under the string
 * that data uses for them, and config classes go into the services of a context, where kinds are
 * found by name and entries by id. Control runs in steps: the component and kind names are
 * registered first, and LoadWorldKinds then reads the designer folders into the id registries.
 * Loading comes last because a config entry can be of a kind that RegisterWorldKinds has to
 * announce, such as a buildable skill.
 */
#include "world/register_world.h"

#include "combat/skill/skill.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/capsule_region.h"
#include "world/capsule/packable_item.h"
#include "world/items/item_config.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/culling/culling_mananger.h"
#include "world/generators/object_generator.h"
#include "world/objects/buff_trigger.h"
#include "world/objects/chest.h"
#include "world/objects/conveyor_belt.h"
#include "world/objects/flasher.h"
#include "world/objects/god_shoot_detector.h"
#include "world/objects/grass.h"
#include "world/objects/lookout_tower.h"
#include "world/objects/map_triggers.h"
#include "world/objects/tower.h"
#include "world/objects/trap2.h"
#include "world/pickables/pickable_items_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/resources/build_res_manager.h"
#include "foundation/config/config_kinds.h"
#include "world/scene_objects/digable_scene_object_animation_controller.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"
#include "world/scene_objects/scene_object_visibility.h"

namespace world {

// The string is the contract with data, and the class name is not: a class may be renamed freely,
// but changing its string cuts off the data that uses it. The strings repeat the class names
// letter by letter, so spellings such as "CullingMananger" and "DigableSceneObjectMananger" must
// stay as they are. A new world component that data should be able to name needs a line here.
void RegisterWorldComponents(engine::ComponentRegistry& registry) {
  registry.Register<MapManager>("MapManager");
  registry.Register<Map>("Map");
  registry.Register<CustomMap>("CustomMap");
  registry.Register<RandomMap>("RandomMap");
  registry.Register<MapDecratorGenerator>("MapDecratorGenerator");
  registry.Register<InvincibleSceneObject>("InvincibleSceneObject");
  registry.Register<DigableSceneObject>("DigableSceneObject");
  registry.Register<DigableSceneObjectMananger>("DigableSceneObjectMananger");
  registry.Register<DigableSceneObjectAnimationController>("DigableSceneObjectAnimationController");
  registry.Register<SceneObjectVisibility>("SceneObjectVisibility");
  registry.Register<GrassVisible>("GrassVisible");
  registry.Register<SceneObjectGrassVisible>("SceneObjectGrassVisible");
  registry.Register<BurnableSceneObject>("BurnableSceneObject");
  registry.Register<PickableObject>("PickableObject");
  registry.Register<Flasher>("Flasher");
  registry.Register<FlasherMananger>("FlasherMananger");
  registry.Register<FlasherAnimationController>("FlasherAnimationController");
  registry.Register<Chest>("Chest");
  registry.Register<Trap2>("Trap2");
  registry.Register<Trap2AnimationController>("Trap2AnimationController");
  registry.Register<BuffTrigger>("BuffTrigger");
  registry.Register<BuffTriggerAnimationController>("BuffTriggerAnimationController");
  registry.Register<LookoutTower>("LookoutTower");
  registry.Register<LookoutTowerAnimationController>("LookoutTowerAnimationController");
  registry.Register<Grass>("Grass");
  registry.Register<GrassAnimationController>("GrassAnimationController");
  registry.Register<Tower>("Tower");
  registry.Register<GodShootDetector>("GodShootDetector");
  registry.Register<WallAnimationController>("WallAnimationController");
  registry.Register<ConveyorBelt>("ConveyorBelt");
  registry.Register<ColliderTrigger>("ColliderTrigger");
  registry.Register<ColliderTrigger2>("ColliderTrigger2");
  registry.Register<Fire>("Fire");
  registry.Register<Rotator>("Rotator");
  registry.Register<ObjectGenerator>("ObjectGenerator");
  registry.Register<GeneratePosition>("GeneratePosition");
  registry.Register<CullingItem>("CullingItem");
  registry.Register<CullingMananger>("CullingMananger");
  // Works together with DrawCircle and PoisonCircleMask, registered at the end of the list: the
  // circle holds references to these components, which its data names as "currentCircle",
  // "nextCircle" and "mask".
  registry.Register<PoisonCircle>("PoisonCircle");
  registry.Register<PickableItem>("PickableItem");
  registry.Register<PickableItemsManager>("PickableItemsManager");
  registry.Register<PackableItem>("PackableItem");
  registry.Register<CapsuleRegion>("CapsuleRegion");
  registry.Register<RoleBuildRange>("RoleBuildRange");
  registry.Register<CapsuleRegionDrawer>("CapsuleRegionDrawer");
  registry.Register<CapsulePickAnimation>("CapsulePickAnimation");
  registry.Register<CapsuleBackgroundBinder>("CapsuleBackgroundBinder");
  registry.Register<PickableRes>("PickableRes");
  registry.Register<DrawCircle>("DrawCircle");
  registry.Register<PoisonCircleMask>("PoisonCircleMask");
}

// Registers through the services of the given context, so another context needs its own call. It
// has to run before LoadWorldKinds.
void RegisterWorldKinds(engine::Context& ctx) {
  ItemConfig::Track(ctx);
  RegisterSceneObjectKinds(ctx);
  RegisterPickableKinds(ctx);
  RegisterCapsuleKinds(ctx);
  // These keys are shorter than the class names: "CapsuleBuild" stands for CapsuleBuildActionInfo
  // and "BuildableSkill" for BuildableSkillInfo. They can't be derived from the class, so keep
  // them equal to what the data says.
  ctx.Service<foundation::ConfigKinds>().Register<CapsuleBuildActionInfo>("CapsuleBuild");
  ctx.Service<foundation::ConfigKinds>().Register<PickCapsuleActionInfo>("PickCapsule");
  ctx.Service<foundation::ConfigKinds>().Register<BuildableSkillInfo>("BuildableSkill");
  // The live item set follows every item pickable from the start.
  PickableItemsManager::AllItems(ctx);
}

void LoadWorldKinds(engine::Context& ctx) {
  // Each config type has a registry of its own, so an id has a meaning only together with its
  // type: the same number can be one scene object and a different skill.
  ctx.Service<foundation::IdRegistry<SceneObjectInfo>>().LoadFolder("config/sceneObjects");
  ctx.Service<foundation::IdRegistry<PickableObjectInfo>>().LoadFolder("config/pickables");
  // The registry is typed on the base class SkillInfo, and derived kinds such as
  // BuildableSkillInfo are reached through it.
  ctx.Service<foundation::IdRegistry<combat::SkillInfo>>().LoadFolder("config/skills");
}

}  // namespace world
