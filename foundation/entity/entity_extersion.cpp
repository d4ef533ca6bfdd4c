#include "foundation/entity/entity_extersion.h"

#include "engine/core/context.h"
#include "engine/core/destroy_count.h"
#include "engine/core/log.h"
#include "foundation/contracts/role_services.h"
#include "foundation/helpers/scene_node_extension.h"

namespace foundation {

namespace {
bool Has(const Entity* e, AttrMaskEnum bit) { return e->GetAttr(bit); }
}  // namespace

bool EntityExtersion::IsAllyTo(const Entity* from, const Entity* to) {
  if (!from || !to) return true;
  return from->TeamId == to->TeamId;
}

bool EntityExtersion::IsHostileBy(const Entity* from, const Entity* to) {
  if (IsAllyTo(from, to)) return false;
  if (Has(to, AttrMaskEnum::CanCauseDamage) && Has(from, AttrMaskEnum::IsBeDamageable)) return true;
  if (Has(to, AttrMaskEnum::CanCauseGroundDamage) && Has(from, AttrMaskEnum::IsGroundDamageable)) return true;
  return false;
}

bool EntityExtersion::IsIgnoredDamageBy(const Entity* self, const Entity* who, bool canBeIgnored) {
  if (!self || !who) return true;
  return canBeIgnored && IsAllyTo(who, self) && Has(who, AttrMaskEnum::IsIgnoreDamageFromAlly);
}

bool EntityExtersion::TryMakeDamage(Entity* from, Entity* to, bool canBeIgnored) {
  if (IsIgnoredDamageBy(from, to, canBeIgnored)) return false;
  return MakeDamage(from, to);
}

bool EntityExtersion::MakeDamage(Entity* from, Entity* to) {
  if (!to) return false;
  IBeDamageable* receiver = to->BeDamageable();
  if (!receiver) return false;
  IDamageable* source = from ? from->Damageable() : nullptr;
  if (!source) {
    engine::log::ErrorF("MakeDamage to {0} without a damage source", to->node().name());
    return false;
  }
  switch (receiver->DamageType()) {
    case DamageType::Building:
      receiver->TakeDamage(from, source->DamageToBuilding());
      return true;
    case DamageType::Role:
      receiver->TakeDamage(from, source->DamageToRole());
      return true;
  }
  engine::log::ErrorF("Unknown damage type {0}", static_cast<int>(receiver->DamageType()));
  return false;
}

bool EntityExtersion::IsMine(const Entity* entity) {
  const Entity* cur = entity;
  for (int hop = 0; cur; ++hop) {
    const Entity* next = cur->RootSpawner();
    if (!next || next == cur) {
      INetObject* net = cur->NetObject();
      return net && net->IsMine();
    }
    if (hop >= kMaxSpawnerHops) {
      engine::log::ErrorF("Spawner chain of {0} does not end; taken as not mine", entity->node().name());
      return false;
    }
    cur = next;
  }
  return false;
}

IRole* EntityExtersion::GetRooterRole(const Entity* entity) {
  if (!entity || !entity->RootSpawner()) return nullptr;
  return SceneNodeExtension::GetRole(&entity->RootSpawner()->node());
}

bool EntityExtersion::IsRole(const Entity* entity) {
  return entity && SceneNodeExtension::IsRole(&entity->node());
}

bool EntityExtersion::IsSelf(const Entity* entity) {
  return entity && SceneNodeExtension::IsSelf(&entity->node());
}

bool EntityExtersion::IsAllyToSelfRole(const Entity* entity) {
  if (!entity) return false;
  auto* roles = engine::Provided<IRoleManager>(&entity->context());
  // Without a role manager there is no local team to be allied to.
  return roles && entity->TeamId == roles->SelfTeamId();
}

bool EntityExtersion::IsInventoryManager(const Entity* entity) {
  return entity && entity->InventoryManagerPart() != nullptr;
}

bool EntityExtersion::IsInMask(const Entity* entity, int layerMask, int attrMask) {
  if (!entity) return false;
  return SceneNodeExtension::IsInMask(&entity->node(), layerMask) && (attrMask & entity->AttrMask) != 0;
}

bool EntityExtersion::IsDestroyableBlock(const Entity* entity) {
  return entity && entity->IsBlockable &&
         entity->GetAttr(AttrMaskEnum::IsBeDamageable | AttrMaskEnum::IsGroundDamageable);
}

bool EntityExtersion::IsVisible(const Entity* entity) {
  if (!entity || !entity->Visibility()) return true;
  return entity->Visibility()->IsVisible();
}

bool EntityExtersion::IsDead(const Entity* entity) {
  if (!entity || !entity->BeDamageable()) return true;
  return entity->BeDamageable()->IsDead();
}

bool EntityExtersion::IsAlive(const Entity* entity) {
  if (!entity) return false;
  if (!entity->BeDamageable()) return true;
  return !entity->BeDamageable()->IsDead();
}

namespace {
// Sight past alliance, the screen test aside: the viewer ignores invisibility, the other is in the
// open, or both stand in grass within the viewer's grass range. Both visibilities are given.
// Inlined: the local view makes it for every entity every frame. The other's own flag comes
// first: most things stand in the open, so the viewer's is seldom read.
[[gnu::always_inline]] inline bool Sighted(const Entity* viewer, const IVisibility* v, const Entity* other,
                                           const IVisibility* o) {
  return o->IsVisible() || v->IsIgnoreInVisible() ||
         (v->IsInGrass() && o->IsInGrass() &&
          engine::Vector3::Distance(viewer->Position(), other->Position()) <= v->GrassSightRange());
}
}  // namespace

bool EntityExtersion::CanSee(const Entity* viewer, const Entity* other, bool checkInSameCamera) {
  if (!viewer) return false;
  if (!other) return true;
  const IVisibility* v = viewer->Visibility();
  if (!v) return false;
  if (IsAllyTo(viewer, other)) return true;
  const IVisibility* o = other->Visibility();
  if (!o) return true;
  // The screen test costs most: it is made last.
  return Sighted(viewer, v, other, o) &&
         (!checkInSameCamera || v->IsMapSight() ||
          SceneNodeExtension::CanSeeUnderTheSameCamera(viewer, other, v->ViewScale()));
}

namespace {
constexpr uint64_t kNotCounted = 0;
}  // namespace

IRoleManager::IRoleManager() : destroyed_(&kNotCounted) {}

void IRoleManager::KeepSelfSight(engine::Context& ctx) {
  destroyed_ = &ctx.Service<engine::DestroyCount>().n;
  sightStamp_ = 0;
}

// Here, where the render visibility reads it, so that the kept answer is taken inline.
[[gnu::always_inline]] inline const IRoleManager::ViewerSight& IRoleManager::CachedSelfSight() const {
  if (sightStamp_ == *destroyed_ + 1) return sight_;
  return MakeSelfSight();
}

[[gnu::noinline]] const IRoleManager::ViewerSight& IRoleManager::MakeSelfSight() const {
  sight_.self = SelfSight();
  const Entity* viewer = sight_.self.entity;
  sight_.visibility = viewer ? viewer->Visibility() : nullptr;
  // A node without entity may get one; an entity without visibility may not have woken yet.
  const bool whole = !sight_.self.node || sight_.visibility;
  sightStamp_ = destroyed_ != &kNotCounted && whole && KeepsSelfSight(sight_.self) ? *destroyed_ + 1 : 0;
  return sight_;
}

bool IRoleManager::KeepsSelfSight(const SelfView&) const { return false; }

namespace {
// What the local role's sight leaves open once the other is neither in the open nor allied: its
// ignore flag or the grass, then being spawned by the local role or the local role being dead.
// Apart, so that the common answers take no frame of their own.
[[gnu::noinline]] bool RenderVisibleHidden(const Entity* entity, const IVisibility* o,
                                           const IRoleManager::ViewerSight& sight) {
  const IRoleManager::SelfView& self = sight.self;
  const Entity* viewer = self.entity;
  const IVisibility* v = sight.visibility;
  if (v && (v->IsIgnoreInVisible() ||
            (v->IsInGrass() && o->IsInGrass() &&
             engine::Vector3::Distance(viewer->Position(), entity->Position()) <= v->GrassSightRange())))
    return true;
  return entity->RootSpawnerObj() == self.node || !self.role->IsAlive();
}

// Both forms in one body, taken inline by each.
[[gnu::always_inline]] inline bool RenderVisible(const Entity* entity, const IVisibility* o) {
  if (!o) return false;
  auto* roles = engine::Provided<IRoleManager>(&entity->context());
  // No local role (RoleExtersion.IsDead: a missing role counts as dead): everything shows.
  if (!roles) return true;
  // The viewer side is kept across calls; what can change without a destroy (teams, grass,
  // positions, flags, death) is read afresh.
  const IRoleManager::ViewerSight& sight = roles->CachedSelfSight();
  const IRoleManager::SelfView& self = sight.self;
  if (!self.node) return true;
  // The local role's sight (CanSee without the screen test, the entity's visibility in hand)
  // settles most calls: anything in the open, allies. The other's own flag comes first: it sits
  // on the visibility in hand, while the team is one more line of the entity. The local role
  // itself, being spawned by it, or it being dead also show an entity; every test here is free
  // of effects, so their order changes no answer.
  const IVisibility* v = sight.visibility;
  if (v && (o->IsVisible() || EntityExtersion::IsAllyTo(self.entity, entity))) return true;
  if (self.node == &entity->node()) return true;
  return RenderVisibleHidden(entity, o, sight);
}
}  // namespace

bool EntityExtersion::ShowsEveryVisibleEntity(engine::Context& ctx) {
  // RenderVisible's answers that need nothing of the entity but its flag.
  auto* roles = engine::Provided<IRoleManager>(&ctx);
  if (!roles) return true;
  const IRoleManager::ViewerSight& sight = roles->CachedSelfSight();
  return !sight.self.node || sight.visibility;
}

bool EntityExtersion::IsRenderVisible(const Entity* entity) {
  return entity && RenderVisible(entity, entity->Visibility());
}

bool EntityExtersion::IsRenderVisible(const Entity* entity, const IVisibility* visibility) {
  return entity && RenderVisible(entity, visibility);
}

}  // namespace foundation
