/*
 * Carries out a melee swing and the placing of a scene object, and draws the aiming preview of
 * both. For a swing, GetColliders finds what lies in the fan; Trigger damages the entities behind
 * those colliders, and DrawArea highlights them while the player aims. The highlights live in a
 * per-context service keyed by skill, opened by BeginDrawArea, updated by DrawArea and removed by
 * EndDrawArea. For a spawn, GetSpawnPosition gives the grid point used alike by the preview, the
 * cast check and the placing, which tries the caster's capsule first and then the map.
 */
#include "combat/actions/melee_spawn_actions.h"

#include <algorithm>

#include "combat/skill/skill.h"
#include "combat/skill/skill_area.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/physics/collider.h"
#include "foundation/config/config_kinds.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role_effects.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_manager.h"
#include "world/map/map_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace combat {

using engine::Vector3;
using foundation::Entity;
using foundation::EntityExtersion;
using foundation::SceneNodeExtension;

namespace {

constexpr engine::EnumName<foundation::SurfaceType> kSurfaces[] = {
    {"Role", foundation::SurfaceType::Role},   {"Grass", foundation::SurfaceType::Grass},
    {"Hard", foundation::SurfaceType::Hard},   {"IronWall", foundation::SurfaceType::IronWall},
    {"Tower", foundation::SurfaceType::Tower}, {"Water", foundation::SurfaceType::Water},
};

// Only the local player's own action moves the camera. A duration of 0 or less turns the shake
// off, and a context without a camera manager is accepted.
void ShakeIfSelf(const Entity* entity, float duration, float amount, float speed) {
  if (!EntityExtersion::IsSelf(entity) || duration <= 0) return;
  if (auto* cam = engine::Provided<foundation::ICameraManager>(&entity->context())) cam->Shake(duration, amount, speed);
}

// An entity whose destruction has been requested can still be reached through its colliders, so it
// is treated as gone from that moment.
bool Alive(const Entity* e) { return e && !e->destroyRequested(); }

}  // namespace

// ---- SurfaceExplotion ----

void SurfaceExplotion::Play(const world::SceneObjectBase* so, Vector3 pos) const {
  const world::SceneObjectInfo* kind = so ? so->Info() : nullptr;
  if (!kind) return;
  for (const Slot& s : slots)
    if (s.surfaceType == kind->surfaceType) SceneNodeExtension::DoExplosionByTemplate(s.explosionTemplate, pos);
}

bool SurfaceExplotion::Read(const engine::Json& f, const char* key, foundation::ConfigReader& r) {
  // The expected shape is an object under `key` with a "slots" list, each item holding
  // "surfaceType" and "explosionTemplate". The result is that of ReadObject.
  return r.ReadObject(f, key, [this](const engine::Json& obj, foundation::ConfigReader& rr) {
    rr.ReadList(obj, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& r2, Slot& s) {
      r2.ReadEnum(item, "surfaceType", s.surfaceType, kSurfaces);
      r2.ReadTemplate(item, "explosionTemplate", s.explosionTemplate);
    });
  });
}

// ---- AttackActionInfo ----

const std::vector<engine::Collider*>& AttackActionInfo::GetColliders(Vector3 position, Vector3 dir) const {
  // The offset is given relative to the swing and turned with dir, so the fan keeps the same place
  // in front of the attacker whichever way it faces. DrawArea applies the same rotation.
  const Vector3 centre = position + engine::Quaternion::LookRotation(dir) * offset;
  // One list serves all callers of this step, the aiming preview included, so a reference returned
  // earlier shows the new contents after this call.
  result0_.clear();
  foundation::Helper::OverlapFan(result0_, centre, dir, range, angle, layerMask);
  return result0_;
}

const std::vector<engine::Collider*>& AttackActionInfo::GetColliders(const engine::Node* obj, Vector3 dir) const {
  if (!obj) {
    result0_.clear();
    return result0_;
  }
  return GetColliders(obj->position(), dir);
}

void AttackActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity) return;
  ShakeIfSelf(entity, shakeDuration, shakeAmount, shakeSpeed);
  engine::Node& self = entity->node();
  // A hit can kill, and a death can swing again and refill the shared list: walk a copy.
  const std::vector<engine::Collider*>& found = GetColliders(&self, self.forward());
  // The copy holds Refs, not raw pointers, because damage to one target may destroy a collider
  // further down the list; such a Ref then gives null and is skipped below.
  const std::vector<engine::Ref<engine::Collider>> hits(found.begin(), found.end());
  std::vector<const Entity*> seen;
  for (const auto& ref : hits) {
    engine::Collider* c = ref.get();
    if (!c || &c->node() == &self) continue;
    // The sound comes before the entity tests, so it plays for each collider hit, including plain
    // scenery and further colliders of an entity already hurt.
    explosionSound.Play(&self, &c->node());
    Entity* target = SceneNodeExtension::GetEntity(&c->node());
    // Comparing with the attacker again is needed because one of its colliders may sit on another
    // node, which the node test above lets through.
    if (!Alive(target) || target == entity) continue;
    // One swing hurts an entity once, however many of its colliders are in the fan.
    if (std::find(seen.begin(), seen.end(), target) != seen.end()) continue;
    // The target is noted before the damage attempt, so a refused attempt is not repeated through
    // its next collider. The pointers in seen are only compared, never followed, so a target that
    // dies meanwhile does no harm there.
    seen.push_back(target);
    // Landed damage ends the work for this target. A target outside attrMask, or one that refused
    // the damage, goes on to the undamageable effect, which only the local attacker shows and only
    // on scene objects.
    if ((target->AttrMask & attrMask) != 0 && EntityExtersion::TryMakeDamage(entity, target, true)) continue;
    if (!EntityExtersion::IsSelf(entity)) continue;
    if (auto* so = c->node().GetComponent<world::SceneObjectBase>()) PlayUndamageableEffect(entity, so);
  }
}

void AttackActionInfo::PlayUndamageableEffect(const Entity* from, const world::SceneObjectBase* so) const {
  if (!from || !so) return;
  const Vector3 a = from->node().position();
  const Vector3 b = so->node().position();
  // The effect plays at the object's position, but no farther than range from the attacker. With
  // range 2, an object 1.5 units away gets it at its own position, and one 5 units away gets it 2
  // units along the line towards it. Equal positions take the first branch, so a zero vector is
  // not normalized.
  const Vector3 point = (b - a).magnitude() < range ? b : a + (b - a).normalized() * range;
  explosionToUnDamageableSceneObject.Play(so, point);
}

void AttackActionInfo::BeginDrawArea(const Skill& skill, SkillAreaRender& render) const {
  AttackHighlights& h = render.context().Service<AttackHighlights>();
  // The index operator creates this skill's entry if there is none, and anything left highlighted
  // from an earlier aim is cleared.
  ClearHightlight(h.bySkill[&skill]);
}

void AttackActionInfo::DrawArea(const Skill& skill, SkillAreaRender& render, Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  if (!owner) return;
  const Vector3 p = owner->position();
  const engine::Quaternion q = engine::Quaternion::LookRotation(dir);
  // Both points carry the turned offset, so the drawn fan starts at the centre that GetColliders
  // searches from.
  render.DrawFan(p + q * offset, p + dir.normalized() * range + q * offset, angle);
  Entity* self = SceneNodeExtension::GetEntity(owner);
  std::vector<Entity*> now;
  // This loop only tests entities and deals no damage, so unlike Trigger it walks the shared list
  // directly. An entity with several colliders in the fan enters the list once.
  for (engine::Collider* c : GetColliders(p, dir)) {
    Entity* e = c ? SceneNodeExtension::GetEntity(&c->node()) : nullptr;
    if (!Alive(e) || (e->AttrMask & attrMask) == 0 || EntityExtersion::IsIgnoredDamageBy(self, e, false)) continue;
    if (std::find(now.begin(), now.end(), e) == now.end()) now.push_back(e);
  }
  FilterHighlights(render.context().Service<AttackHighlights>().bySkill[&skill], now);
}

void AttackActionInfo::EndDrawArea(const Skill& skill, SkillAreaRender& render) const {
  AttackHighlights& h = render.context().Service<AttackHighlights>();
  auto it = h.bySkill.find(&skill);
  // Ending an aim that has no entry does nothing. Erasing the entry afterwards keeps the map from
  // holding the skill's pointer once the aim is over.
  if (it == h.bySkill.end()) return;
  ClearHightlight(it->second);
  h.bySkill.erase(it);
}

// With A and B highlighted and a new list of B and C, A loses its component, B keeps the one it
// has, and C gains one. oldList then holds B and C, ready for the next call.
void AttackActionInfo::FilterHighlights(std::vector<engine::Ref<Entity>>& oldList, const std::vector<Entity*>& newList) {
  // Going from the back lets an erase shift only entries already visited. An entity that no longer
  // exists leaves the list without a component to destroy.
  for (size_t i = oldList.size(); i-- > 0;) {
    Entity* e = oldList[i].get();
    if (e && std::find(newList.begin(), newList.end(), e) != newList.end()) continue;
    if (e)
      if (auto* h = e->node().GetComponent<match::AutoHightlight>()) e->context().Destroy(h);
    oldList.erase(oldList.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (Entity* e : newList) {
    bool had = false;
    for (const auto& r : oldList) had = had || r.get() == e;
    if (had) continue;
    e->node().AddComponent<match::AutoHightlight>();
    oldList.emplace_back(e);
  }
}

void AttackActionInfo::ClearHightlight(std::vector<engine::Ref<Entity>>& list) {
  for (const auto& r : list)
    if (Entity* e = r.get())
      if (auto* h = e->node().GetComponent<match::AutoHightlight>()) e->context().Destroy(h);
  list.clear();
}

void AttackActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "range", range);
  r.Read(f, "angle", angle);
  // The two masks work at different stages: layerMask limits the physics search itself, while
  // attrMask is compared with each entity found.
  r.ReadLayerMask(f, "layerMask", layerMask);
  r.Read(f, "attrMask", attrMask);
  r.Read(f, "offset", offset);
  r.Read(f, "shakeAmount", shakeAmount);
  r.Read(f, "shakeSpeed", shakeSpeed);
  r.Read(f, "shakeDuration", shakeDuration);
  explosionSound.Read(f, "explosionSound", r);
  explosionToUnDamageableSceneObject.Read(f, "explosionToUnDamageableSceneObject", r);
}

// ---- SpawnActionInfo ----

Vector3 SpawnActionInfo::GetSpawnPosition(Vector3 from, Vector3 dir) const {
  // Height is dropped from both vectors, and dir is not normalized again, so a direction tilted up
  // or down lands nearer than range. From (3.2, 1, 4.1) along (0, 0, 1) with range 12, p is (3.2,
  // 0, 16.1); x and z are then rounded to the grid of alignGridSize.
  const Vector3 p = Vector3{from.x, 0, from.z} + Vector3{dir.x, 0, dir.z} * range;
  const float d = static_cast<float>(alignGridSize);
  return {foundation::Helper::RoundBest(p.x, d), 0, foundation::Helper::RoundBest(p.z, d)};
}

void SpawnActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity) return;
  engine::Node* obj = &entity->node();
  const Vector3 from = obj->position();
  Spawn(obj, from, GetSpawnPosition(from, SceneNodeExtension::CastDir(obj)));
  ShakeIfSelf(entity, shakeDuration, shakeAmount, shakeSpeed);
}

void SpawnActionInfo::PlaySpawnEffect(Vector3 position) const {
  if (!spawnExplosionTemplate.empty()) SceneNodeExtension::DoExplosionByTemplate(spawnExplosionTemplate, position);
}

void SpawnActionInfo::Spawn(engine::Node* obj, Vector3 from, Vector3 to) const {
  // The effect comes before the ownership test, so every machine that runs the step shows it,
  // while only the caster's owner goes on to place the object.
  PlaySpawnEffect(to);
  if (!obj || !SceneNodeExtension::IsMine(obj)) return;
  if (!info) {
    engine::log::ErrorF("Spawn by {0} failed: the step has no scene-object kind", obj->name());
    return;
  }
  // A capsule that accepts the object takes it and the map is not asked. Without a capsule
  // manager, or when CanBuild refuses, placing goes on to the map.
  if (auto* cm = SceneNodeExtension::GetCapsuleManager<world::CapsuleManager>(obj); cm && cm->CanBuild(info, to)) {
    cm->Build(info, to);
    return;
  }
  world::MapManager* map = world::MapManager::Instance(&obj->context());
  if (!map) {
    engine::log::ErrorF("Spawn {0} by {1} failed: the scene has no map", info->assetName(), obj->name());
    return;
  }
  map->GenSceneObject(obj, *info, to, false);
}

bool SpawnActionInfo::CanCastToDir(const Skill& skill, Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  if (!owner || !info) return false;
  const Vector3 pos = GetSpawnPosition(owner->position(), dir);
  auto* cm = SceneNodeExtension::GetCapsuleManager<world::CapsuleManager>(owner);
  // Inside the capsule's region its answer is final, and the map is asked only for points outside
  // it or when there is no capsule manager. Without a map the cast is refused.
  if (cm && cm->IsInRegion(info, pos)) return cm->CanBuild(info, pos);
  world::MapManager* map = world::MapManager::Instance(&owner->context());
  return map && map->CanLocate(pos, info->xGridCount, info->yGridCount, info->mapMask);
}

void SpawnActionInfo::DrawArea(const Skill& skill, SkillAreaRender& render, Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  if (!owner) return;
  const Vector3 from = owner->position();
  // The target is the snapped point, not the raw aim, so the line jumps from grid point to grid
  // point as the direction turns.
  const Vector3 to = GetSpawnPosition(from, dir);
  render.DrawLine(from, to, 0.5f);
  if (!skillAreaTemplate.empty()) render.DrawTemplate(skillAreaTemplate, from, to);
}

void SpawnActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadTemplate(f, "objectTemplate", objectTemplate);
  r.ReadTemplate(f, "skillAreaTemplate", skillAreaTemplate);
  r.Read(f, "range", range);
  // The value is read into a local first, so a bad one never reaches alignGridSize, which
  // GetSpawnPosition uses as its rounding step. Data giving 0 leaves the default 2 in place and
  // reports an error.
  int align = alignGridSize;
  if (r.Read(f, "alignGridSize", align)) {
    // Rounding to multiples of 0 or less has no meaning (and divides by zero).
    if (align > 0)
      alignGridSize = align;
    else
      r.Error("alignGridSize", engine::Format("must be above 0, not {0}; kept {1}", align, alignGridSize));
  }
  r.Read(f, "shakeAmount", shakeAmount);
  r.Read(f, "shakeSpeed", shakeSpeed);
  r.Read(f, "shakeDuration", shakeDuration);
  r.ReadTemplate(f, "spawnExplosionTemplate", spawnExplosionTemplate);
  r.ReadAsset(f, "info", info);
  // An explicit "info" wins, and the kind is derived from objectTemplate only when that gave none,
  // which is why the template is read earlier. A step with neither loads without an error here;
  // CanCastToDir then refuses it and Spawn logs it.
  if (!info) info = world::SceneObjectKindOfTemplate(r.context(), objectTemplate);
  if (!info && !objectTemplate.empty()) r.Error("objectTemplate", "the template " + objectTemplate + " gives no scene-object kind");
}

void RegisterMeleeSpawnActionKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<AttackActionInfo>("Attack");
  kinds.Register<SpawnActionInfo>("Spawn");
}

}  // namespace combat
