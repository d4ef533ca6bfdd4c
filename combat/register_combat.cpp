/*
 * Makes combat's components, config kinds and bullet collision rule known to the engine, mostly by
 * handing a name and a type to a registry.
 */
#include "combat/actions/melee_spawn_actions.h"
#include "combat/register_combat.h"

#include "combat/actions/app_actions.h"
#include "combat/buff/register_buffs.h"
#include "combat/bullet/bullet.h"
#include "combat/bullet/bullet_kinds.h"
#include "combat/bullet/explosion.h"
#include "combat/bullet/hook_bullets.h"
#include "combat/shoot/shoot_actions.h"
#include "combat/skill/entity_action.h"
#include "combat/skill/skill_area.h"
#include "combat/skill/skill_caster.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/physics/physics_world.h"

namespace combat {

void RegisterCombatComponents(engine::ComponentRegistry& r) {
  // The string is the key a type is registered under, separate from the class name. Renaming a
  // class must leave its string alone, or data that uses the old name no longer finds it.
  r.Register<SkillArea>("SkillArea");
  r.Register<SkillAreaRender>("SkillAreaRender");
  r.Register<TriggerAction>("TriggerAction");
  r.Register<Bullet>("Bullet");
  r.Register<MissileBullet>("MissileBullet");
  r.Register<BombBullet>("BombBullet");
  r.Register<BombBulletShadow>("BombBulletShadow");
  r.Register<BounceBullet>("BounceBullet");
  r.Register<HookBullet>("HookBullet");
  r.Register<PlungleBullet>("PlungleBullet");
  r.Register<ParticleExplosion>("ParticleExplosion");
  r.Register<SkeletalExplosion>("SkeletalExplosion");
  RegisterBuffComponents(r);
}

void RegisterCombatKinds(engine::Context& ctx) {
  RegisterBulletKinds(ctx);
  RegisterActionKinds(ctx);
  RegisterBuffs(ctx);
  RegisterInstantActionKinds(ctx);
  RegisterMeleeSpawnActionKinds(ctx);
  ctx.Service<SkillCasterRegistry>();
  int bullet = ctx.layers().NameToLayer("Bullet");
  // The guard skips a setup that has no "Bullet" layer. Naming the same layer twice switches off
  // contacts between two bullets and leaves their contacts with other layers as they are.
  if (bullet >= 0) ctx.Service<engine::PhysicsWorld>().IgnoreLayerCollision(bullet, bullet);
}

}  // namespace combat
