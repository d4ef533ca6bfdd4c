// The cast direction of a skill for a target point, the automatic aim and its target filter.
#include <cmath>

#include "combat/skill/entity_action.h"
#include "combat/skill/skill.h"
#include "combat/skill/skill_auto_aim_target_info.h"
#include "combat/skill/skill_caster.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/physics/physics_world.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "world/map/map_manager.h"

namespace combat {

using engine::Vector3;

namespace {
// Gives the origin when the skill has no owner node, so the direction methods below can do without
// a null check.
Vector3 OwnerPos(const Skill& s) { return s.Owner() ? s.Owner()->position() : Vector3{}; }
Vector3 Flat(Vector3 v) { return {v.x, 0, v.z}; }
}  // namespace

Vector3 Skill::CalCastDir(Vector3 to, bool keepInRange) const {
  // A skill without a config takes the Shoot case and returns there, so info_ is set whenever the
  // error line after the switch is reached. That line catches a castType value outside the enum.
  switch (info_ ? info_->castType : SkillInfo::CastType::Shoot) {
    case SkillInfo::CastType::Shoot: return CalCastDirForShoot(to, keepInRange);
    case SkillInfo::CastType::Click: return CalCastDirForClick(to, keepInRange);
    case SkillInfo::CastType::Throw: return CalCastDirForThrow(to, keepInRange);
  }
  engine::log::ErrorF("Unknown cast type {0}", static_cast<int>(info_->castType));
  return GetDefaultCastDir();
}

// Keeps the height difference but drops the distance, which is why the range flag is ignored.
Vector3 Skill::CalCastDirForShoot(Vector3 to, bool) const { return (to - OwnerPos(*this)).normalized(); }

Vector3 Skill::CalCastDirForClick(Vector3, bool) const { return GetDefaultCastDir(); }

// The length of the result carries the distance as a share of the range, measured from a start
// point `offset` ahead of the owner. On level ground at height 0, with range 8, offset 1 and a
// target 5 ahead, the start point is 1 ahead, d is 4 and the result has length 0.5.
Vector3 Skill::CalCastDirForThrow(Vector3 to, bool keepInRange) const {
  float range = Range();
  // A throw without range has nowhere to land: no direction rather than a division by zero.
  if (range <= 0) return {};
  Vector3 owner = OwnerPos(*this);
  Vector3 u = (to - owner).normalized();
  float offset = info_ ? info_->CastOffset().z : 0;
  Vector3 r = owner + u * offset;
  float d = Vector3::Distance(Flat(r), Flat(to));
  // Caps the result at length 1; without the flag a target beyond the range gives a longer vector.
  if (keepInRange && d > range) d = range;
  Vector3 dir = (Flat(to) - Flat(r)).normalized() * (d / range);
  // A target closer than the offset lies behind the start point, so the vector points back at the
  // owner; the flip turns it forward again.
  if (Vector3::Distance(owner, Flat(to)) < offset) dir = dir * -1.0f;
  return dir;
}

Vector3 Skill::GetDefaultCastDir() const { return foundation::SceneNodeExtension::GetDefaultCastDir(Owner()); }

// Not const, because the NearestTarget rule stores the target it finds for later calls.
Vector3 Skill::GetAutoCaskDir() {
  if (!info_ || info_->castType == SkillInfo::CastType::Click || Range() <= 0) return GetDefaultCastDir();
  switch (info_->autoAimType) {
    case SkillInfo::AutoAimType::NearestTarget: {
      foundation::Entity* t = info_->autoAimTargetInfo ? info_->autoAimTargetInfo->GetBestTarget(*this) : nullptr;
      double now = Now();
      // A found target is remembered with its time and is still aimed at when a later search finds
      // none, unless it is dead. The fallback does not renew the time, so the memory runs out:
      // with cd 5, a target last found at 10 s serves until just before 16 s.
      if (t) {
        lastTarget_ = engine::Ref<foundation::Entity>(t);
        lastTargetTime_ = now;
      } else if (foundation::Entity* last = lastTarget_.get();
                 last && now < lastTargetTime_ + info_->cd + 1 && !foundation::EntityExtersion::IsDead(last)) {
        t = last;
      }
      return t ? CalCastDir(t->Position(), true) : GetDefaultCastDir();
    }
    case SkillInfo::AutoAimType::Front: return GetDefaultCastDir();
    case SkillInfo::AutoAimType::Any: {
      Vector3 dir;
      // Without a direction check IsTargetOk refuses every cell, so the scan would be wasted.
      if (info_->DirCastable() && GetAnyOkCastDir(dir)) return dir;
      return GetDefaultCastDir();
    }
  }
  return GetDefaultCastDir();
}

// Tries the owner's cell, then growing square rings, and stops at the first accepted cell. The
// order is by ring, not by exact distance: a corner of ring 3 is tried before the middle of a side
// of ring 4.
bool Skill::GetAnyOkCastDir(Vector3& dir) const {
  dir = {};
  const world::MapManager* mm = Owner() ? world::MapManager::Instance(&Owner()->context()) : nullptr;
  if (!mm || !info_) return false;
  float start = info_->startRange, end = Range();
  Vector3 owner = OwnerPos(*this);
  int gx = 0, gy = 0;
  mm->WorldToGrid(owner, gx, gy);
  if (IsTargetOk(*mm, owner, gx, gy, start, end, dir)) return true;
  // The range is used directly as a number of rings; IsTargetOk drops the ring cells that lie
  // outside the real distance.
  int n = engine::mathf::RoundToInt(end);
  for (int k = 1; k <= n; ++k) {
    // Each ring is walked from the middle of its gy + k side, round the other three sides and back
    // to the cell before the start. Corners may be tested twice, which does not change the result.
    for (int x = gx; x <= gx + k; ++x)
      if (IsTargetOk(*mm, owner, x, gy + k, start, end, dir)) return true;
    for (int y = gy + k; y >= gy - k; --y)
      if (IsTargetOk(*mm, owner, gx + k, y, start, end, dir)) return true;
    for (int x = gx + k; x >= gx - k; --x)
      if (IsTargetOk(*mm, owner, x, gy - k, start, end, dir)) return true;
    for (int y = gy - k; y <= gy + k; ++y)
      if (IsTargetOk(*mm, owner, gx - k, y, start, end, dir)) return true;
    for (int x = gx - k; x <= gx - 1; ++x)
      if (IsTargetOk(*mm, owner, x, gy + k, start, end, dir)) return true;
  }
  // IsTargetOk leaves the direction of a cell in `dir` even when the direction check refuses it,
  // so it is cleared here.
  dir = {};
  return false;
}

bool Skill::IsTargetOk(const world::MapManager& mm, Vector3 ownerPos, int gx, int gy, float start, float end,
                       Vector3& dir) const {
  Vector3 p = mm.GridToWorld(gx, gy);
  float e = Vector3::Distance(ownerPos, p);
  // Both bounds are inclusive. The test on `end` also keeps a zero range out of the division
  // below.
  if (e < start || e > end || end <= 0) {
    dir = {};
    return false;
  }
  // The same scale as a throw: a cell 4 away with end 8 gives length 0.5.
  dir = (p - ownerPos).normalized() * (e / end);
  const ISkillDirCastable* dc = info_ ? info_->DirCastable() : nullptr;
  return dc && dc->CanCastToDir(*this, dir);
}

Vector3 SkillInfo::GetCastDir(const match::Role& role, Vector3 position) const {
  Vector3 v = position - role.node().position();
  v.y = 0;
  float len = v.magnitude();
  // The range test keeps zero out of the division. With range 8, a position 6 away gives length
  // 0.75, and from 8 on the length stays 1.
  if (len < range_ && range_ > 0) return v.normalized() * (len / range_);
  return v.normalized();
}

// ---- SkillAutoAimTargetInfo ----

void SkillAutoAimTargetInfo::RefreshMask() {
  // The union of the slots' layers is the mask for the physics query in GetOkTargets, so it must
  // be rebuilt whenever the slots change, or the query misses their layers.
  layerMask = 0;
  for (const PrioritySlot& s : prioritiesHighToLow) layerMask |= s.layMask;
}

bool SkillAutoAimTargetInfo::IsOkTarget(const foundation::Entity* attacker, const foundation::Entity* target,
                                        bool damageCanBeIgnored) {
  using foundation::EntityExtersion;
  if (!target || target == attacker) return false;
  if (EntityExtersion::IsIgnoredDamageBy(attacker, target, damageCanBeIgnored)) return false;
  if (!EntityExtersion::CanSee(attacker, target, true)) return false;
  return foundation::SceneNodeExtension::CanSeeUnderTheSameCamera(attacker, target, 1);
}

std::vector<foundation::Entity*> SkillAutoAimTargetInfo::GetOkTargets(const Skill& skill) const {
  foundation::Entity* found[foundation::Helper::kOverlapBufferSize];
  const int n = GetOkTargets(skill, found);
  return std::vector<foundation::Entity*>(found, found + n);
}

// Searches within AffectRange, not Range, and stops once `out` is full. Entities are not
// deduplicated: two colliders that resolve to the same entity list it twice.
int SkillAutoAimTargetInfo::GetOkTargets(const Skill& skill, std::span<foundation::Entity*> out) const {
  engine::Node* owner = skill.Owner();
  if (!owner) return 0;
  foundation::Entity* attacker = foundation::SceneNodeExtension::GetEntity(owner);
  engine::Collider* hits[foundation::Helper::kOverlapBufferSize];
  int n = engine::Physics::OverlapSphereNonAlloc(owner->context(), owner->position(), skill.AffectRange(), hits,
                                                 layerMask);
  int count = 0;
  for (int i = 0; i < n && count < static_cast<int>(out.size()); ++i) {
    foundation::Entity* e = foundation::SceneNodeExtension::GetEntity(&hits[i]->node());
    if (IsOkTarget(attacker, e, damageCanBeIgnoredByAlly)) out[static_cast<size_t>(count++)] = e;
  }
  return count;
}

// Sorts a target by the role at the root of its spawn chain. No root, or a root that is not a
// role, gives Scene; a root shared with the attacker gives Self; the rest is Enemy, also when
// there is no attacker.
int SkillAutoAimTargetInfo::GetRootOwnerMask(const foundation::Entity* attacker, const foundation::Entity* target) {
  const foundation::Entity* root = target ? target->RootSpawner() : nullptr;
  if (!root || !foundation::EntityExtersion::IsRole(root)) return Scene;
  if (attacker && attacker->RootSpawner() == root) return Self;
  return Enemy;
}

// Each mask test needs just one shared bit. Entries of `targets` must not be null, which
// IsOkTarget ensures for GetOkTargets.
foundation::Entity* SkillAutoAimTargetInfo::GetBestTargetByPriority(const foundation::Entity* attacker,
                                                                    std::span<foundation::Entity* const> targets,
                                                                    const PrioritySlot& slot) {
  foundation::Entity* best = nullptr;
  float bestDist = 0;
  Vector3 from = attacker ? attacker->Position() : Vector3{};
  for (foundation::Entity* t : targets) {
    if (!foundation::Helper::LayerMaskContains(slot.layMask, t->node().layer())) continue;
    if ((t->AttrMask & slot.attrMask) == 0) continue;
    if ((GetRootOwnerMask(attacker, t) & slot.rootOwnerMask) == 0) continue;
    float d = Vector3::Distance(from, t->Position());
    // The first match is taken whatever bestDist holds; after that the strict comparison keeps the
    // earlier target on a tie.
    if (!best || d < bestDist) {
      best = t;
      bestDist = d;
    }
  }
  return best;
}

// Slot order beats distance: a match 7 away in the first slot wins over one 1 away in the second.
// Distance decides only within a slot.
foundation::Entity* SkillAutoAimTargetInfo::GetBestTarget(const Skill& skill) const {
  foundation::Entity* found[foundation::Helper::kOverlapBufferSize];
  const std::span<foundation::Entity* const> targets(found, static_cast<size_t>(GetOkTargets(skill, found)));
  if (targets.empty()) return nullptr;
  foundation::Entity* attacker = foundation::SceneNodeExtension::GetEntity(skill.Owner());
  for (const PrioritySlot& slot : prioritiesHighToLow)
    if (foundation::Entity* t = GetBestTargetByPriority(attacker, targets, slot)) return t;
  return nullptr;
}

void SkillAutoAimTargetInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "damageCanBeIgnoredByAlly", damageCanBeIgnoredByAlly);
  // The order of the list in the data is the order of priority.
  r.ReadList(f, "prioritiesHighToLow", prioritiesHighToLow,
             [](const engine::Json& item, foundation::ConfigReader& rr, PrioritySlot& s) {
               rr.Read(item, "name", s.name);
               rr.ReadLayerMask(item, "layMask", s.layMask);
               rr.Read(item, "attrMask", s.attrMask);
               rr.Read(item, "rootOwnerMask", s.rootOwnerMask);
             });
}

}  // namespace combat
