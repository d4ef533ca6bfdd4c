/*
 * Makes the match module known to the engine in two separate steps. RegisterMatchComponents ties
 * each component type to the name it is looked up by, and works on the registry alone.
 * InstallMatchServices works on one context: it sets up the registries that match code reaches
 * through that context, then loads the designer data for materials and robot spawns.
 */
#include "match/register_match.h"

#include <filesystem>

#include "combat/buff/buff_manager.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/load_share.h"
#include "engine/core/loader.h"
#include "engine/render/material.h"
#include "foundation/config/data_root.h"
#include "match/game/game_manager.h"
#include "match/net/net_object.h"
#include "match/net/net_objects_manager.h"
#include "match/net/net_role.h"
#include "match/net/net_role_animator.h"
#include "match/net/net_role_health.h"
#include "match/net/net_role_movement.h"
#include "match/net/net_role_renderer.h"
#include "match/net/net_skill_caster.h"
#include "match/net/player_message_manager.h"
#include "match/net/room_connector.h"
#include "match/role/engine_role_animator.h"
#include "match/role/engine_role_renderer.h"
#include "match/role/role.h"
#include "match/role/role_effects.h"
#include "match/role/role_fly_stopper.h"
#include "match/role/role_manager.h"
#include "match/role/role_sound_player.h"
#include "match/role/role_transform_sync.h"
#include "match/role/skeletal_role_animator.h"
#include "match/role/skeletal_role_renderer.h"
#include "match/role/voice_speaker.h"
#include "match/team/team_manager.h"
#include "match/tutorial/robot_spawn_info.h"
#include "match/tutorial/robot_spawner.h"
#include "match/tutorial/tutorial_match_manager.h"
#include "world/capsule/capsule_manager.h"
#include "world/inventory/inventory_manager.h"
#include "world/pickables/item_dropper.h"
#include "world/resources/build_res_manager.h"

namespace match {

// The string is the lookup key, apart from the C++ name, so renaming a class must leave its string
// alone or data that uses the old name no longer finds it. This holds for odd spellings such as
// "AutoHightlight" too.
void RegisterMatchComponents(engine::ComponentRegistry& r) {
  r.Register<Role>("Role");
  // Plain and room variants are registered side by side, here RoleHealth and NetRoleHealth.
  // Registering chooses neither; the name asked for decides which type is made.
  r.Register<RoleHealth>("RoleHealth");
  r.Register<NetRoleHealth>("NetRoleHealth");
  r.Register<RoleState>("RoleState");
  r.Register<RoleAttr>("RoleAttr");
  r.Register<RoleVisibility>("RoleVisibility");
  r.Register<RoleRenderer>("RoleRenderer");
  r.Register<NetRoleRenderer>("NetRoleRenderer");
  r.Register<RoleMovement>("RoleMovement");
  r.Register<NetRoleMovement>("NetRoleMovement");
  r.Register<RoleFlyStopper>("RoleFlyStopper");
  r.Register<RoleAnimator>("RoleAnimator");
  r.Register<RoleAnimationController>("RoleAnimationController");
  r.Register<NetRoleAnimator>("NetRoleAnimator");
  r.Register<SkeletalRoleAnimator>("SkeletalRoleAnimator");
  r.Register<SkeletalRoleAimer>("SkeletalRoleAimer");
  r.Register<EngineRoleAnimator>("EngineRoleAnimator");
  r.Register<SkeletalRoleRenderer>("SkeletalRoleRenderer");
  r.Register<EngineRoleRenderer>("EngineRoleRenderer");
  r.Register<AutoHightlight>("AutoHightlight");
  r.Register<ShieldEffect>("ShieldEffect");
  r.Register<VoiceSpeaker>("VoiceSpeaker");
  r.Register<RoleSoundPlayer>("RoleSoundPlayer");
  r.Register<RoleTransformSync>("RoleTransformSync");
  r.Register<NetObject>("NetObject");
  r.Register<NetRole>("NetRole");
  r.Register<NetSkillCaster>("NetSkillCaster");
  r.Register<PlayerMessageManager>("PlayerMessageManager");
  r.Register<RoomConnector>("RoomConnector");
  r.Register<TeamManager>("TeamManager");
  r.Register<GameManager>("GameManager");
  r.Register<RobotSpawner>("RobotSpawner");
  r.Register<TutorialMatchManager>("TutorialMatchManager");
  // Types from combat and world are entered without their namespace, so they share one set of
  // names with the match types. A new entry needs a string not yet used in this list.
  r.Register<combat::SkillCaster>("SkillCaster");
  r.Register<combat::WeaponManager>("WeaponManager");
  r.Register<combat::BuffManager>("BuffManager");
  r.Register<world::InventoryManager>("InventoryManager");
  r.Register<world::ItemDropper>("ItemDropper");
  r.Register<world::BuildResManager>("BuildResManager");
  r.Register<world::CapsuleManager>("CapsuleManager");
  r.Register<world::CapsuleRegion>("CapsuleRegion");
}

void InstallMatchServices(engine::Context& ctx) {
  // The returned managers are not needed here; the calls are made for their effect on the context.
  RoleManager::Of(ctx);
  NetObjectsManager::Of(ctx);
  TeamIdGenerator::Install(ctx);
  LoadRoleMaterials(ctx);
  // The spawn kinds are registered before the spawn infos are loaded; keep the two in this order.
  RegisterRobotSpawnKinds(ctx);
  LoadRobotSpawnInfos(ctx);
}

void LoadRoleMaterials(engine::Context& ctx) {
  // The role renderers name their highlight and transparent materials by name.
  std::string file = foundation::DesignerDataPath(ctx, "materials.json");
  // The file is optional: without it the material library stays as it is and nothing is logged
  // here.
  if (!std::filesystem::exists(file)) return;
  // Opened after the existence check and kept to the end of the function, so the same scope covers
  // both reading the document and loading the materials from it.
  engine::LoadScope scope(ctx, file);
  // A null result skips the load. Otherwise table holds the document until Load has returned.
  if (std::shared_ptr<const engine::Json> table = engine::ReadJsonDocument(ctx, file))
    ctx.Service<engine::MaterialLibrary>().Load(*table, scope);
}

}  // namespace match
