/*
 * Fills an entity from its data file, finds the sibling components it works with when it wakes,
 * and keeps the map from node to entity. Waking scans the node's components once, using interface
 * offsets remembered per component class, stores weak handles to the parts, makes the entity its
 * own root spawner and then registers it; destruction takes it out again. The handles are set only
 * on waking, so a component added to the node later is not picked up.
 */
#include "foundation/entity/entity.h"

#include <cstddef>
#include <typeinfo>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/nav/nav_mesh_obstacle.h"

namespace foundation {

namespace {

// Leaves `out` untouched when the key is missing or the value is bad, so the field keeps what it
// had; the result tells whether `out` was written.
template <class E>
bool ReadFlags(const nlohmann::json& f, const char* key, int32_t& out, engine::LoadScope& scope) {
  auto it = f.find(key);
  if (it == f.end()) return false;
  if (it->is_number_integer()) {
    out = it->get<int32_t>();
    return true;
  }
  if (!it->is_array()) {
    scope.Error(key, "expected a number or a list of flag names");
    return false;
  }
  // Built aside and stored only once the whole list has resolved, so a bad name leaves no half-set
  // mask. An empty list is valid and gives 0.
  int32_t mask = 0;
  for (auto& v : *it) {
    bool found = false;
    if (v.is_string()) {
      for (const FlagName& n : FlagNames<E>::Get())
        if (n.name == v.get<std::string>()) {
          mask |= n.value;
          found = true;
        }
    }
    if (!found) {
      scope.Error(key, "unknown flag " + v.dump());
      return false;
    }
  }
  out = mask;
  return true;
}

}  // namespace

// The team is copied once: a later change of the spawner's TeamId does not reach this entity.
void Entity::SetRootSpawner(Entity* spawner) {
  rootSpawner_ = engine::Ref<Entity>(spawner);
  TeamId = spawner ? spawner->TeamId : 0;
}

engine::Node* Entity::RootSpawnerObj() const {
  Entity* s = RootSpawner();
  return s ? &s->node() : nullptr;
}

engine::Vector3 Entity::Position() const { return node().position(); }
void Entity::SetPosition(engine::Vector3 p) { node().SetPosition(p); }

void Entity::SetAttr(AttrMaskEnum state, bool value) {
  if (value)
    AttrMask |= ToInt(state);
  else
    AttrMask &= ~ToInt(state);
}

namespace {

// The parts an entity looks for among its node's components, by the offset of each part's
// interface in a class of component (from its Component), or none: one look-up per component for
// all the parts, rather than a cast for every part at every component, as each entity of a level
// wakes. Remembered per class in a table of the thread's own (facts about classes, not objects).
enum Part { kVisibility, kDamageable, kBeDamageable, kBurnable, kBuffManager, kWeaponManager, kInventoryManager,
            // kParts must stay last, as it sizes the tables and starts the count of missing parts.
            kNetObject, kObstacle, kParts };
struct PartOffsets {
  ptrdiff_t at[kParts];
};

// The distance is fixed by the object's complete class, so one cast answers for every object of
// that class. A class without the interface gives kNone rather than 0, which can be a real offset.
template <class I>
ptrdiff_t OffsetOf(engine::Component* c) {
  I* i = dynamic_cast<I*>(c);
  return i ? reinterpret_cast<const char*>(i) - reinterpret_cast<const char*>(c) : engine::CastMemo::kNone;
}

const PartOffsets& PartsOf(engine::Component* c) {
  thread_local std::unordered_map<const std::type_info*, PartOffsets> memo;
  const std::type_info* type = &typeid(*c);
  auto it = memo.find(type);
  if (it != memo.end()) return it->second;
  PartOffsets o;
  o.at[kVisibility] = OffsetOf<IVisibility>(c);
  o.at[kDamageable] = OffsetOf<IDamageable>(c);
  o.at[kBeDamageable] = OffsetOf<IBeDamageable>(c);
  o.at[kBurnable] = OffsetOf<IBurnable>(c);
  o.at[kBuffManager] = OffsetOf<IBuffManager>(c);
  o.at[kWeaponManager] = OffsetOf<IWeaponManager>(c);
  o.at[kInventoryManager] = OffsetOf<IInventoryManager>(c);
  o.at[kNetObject] = OffsetOf<INetObject>(c);
  o.at[kObstacle] = OffsetOf<engine::NavMeshObstacle>(c);
  // Map elements stay in place when the table grows, so the returned reference survives later
  // insertions.
  return memo.emplace(type, o).first->second;
}

}  // namespace

void Entity::Awake() {
  // The first live component giving each part, as GetComponent finds it.
  engine::Component* found[kParts] = {};
  ptrdiff_t offset[kParts] = {};
  // Reaching 0 ends the scan early; a node lacking even one part is scanned to its last component.
  int missing = kParts;
  for (const auto& c : node().components()) {
    // Passed over so that a live component further on can supply the part instead.
    if (c->destroyRequested()) continue;
    const PartOffsets& o = PartsOf(c.get());
    for (int p = 0; p < kParts; ++p)
      if (!found[p] && o.at[p] != engine::CastMemo::kNone) {
        found[p] = c.get();
        offset[p] = o.at[p];
        --missing;
      }
    if (missing == 0) break;
  }
  auto part = [&]<class I>(CachedComponent<I>& slot, int p) {
    slot.Set(found[p], found[p] ? reinterpret_cast<I*>(reinterpret_cast<char*>(found[p]) + offset[p]) : nullptr);
  };
  IsBlockable = IsBlockable || found[kObstacle] != nullptr;
  part(visibility_, kVisibility);
  part(damageable_, kDamageable);
  part(beDamageable_, kBeDamageable);
  part(burnable_, kBurnable);
  part(buffManager_, kBuffManager);
  part(weaponManager_, kWeaponManager);
  part(inventoryManager_, kInventoryManager);
  part(netObject_, kNetObject);
  // Its own root keeps its own team.
  SetRootSpawner(this);
  EntityManager::Add(*this);
}

void Entity::OnDestroy() { EntityManager::Remove(*this); }

void Entity::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "teamId", TeamId);
  ReadFlags<AttrMaskEnum>(f, "attrMask", AttrMask, scope);
  ReadFlags<MapMaskEnum>(f, "mapMask", MapMask, scope);
  scope.Read(f, "isBlockable", IsBlockable);
  auto it = f.find("surfaceType");
  if (it != f.end()) {
    bool ok = false;
    if (it->is_number_integer()) {
      int v = it->get<int>();
      // Water is the upper bound for numbers and names alike, so a surface type placed after it in
      // the enum would be rejected here.
      if (v >= 0 && v <= static_cast<int>(foundation::SurfaceType::Water)) {
        SurfaceType = static_cast<foundation::SurfaceType>(v);
        ok = true;
      }
    } else if (it->is_string()) {
      for (int v = 0; v <= static_cast<int>(foundation::SurfaceType::Water); ++v)
        if (ToName(static_cast<foundation::SurfaceType>(v)) == it->get<std::string>()) {
          SurfaceType = static_cast<foundation::SurfaceType>(v);
          ok = true;
        }
    }
    if (!ok) scope.Error("surfaceType", "unknown surface type " + it->dump());
  }
}

void EntityManager::Add(Entity& entity) {
  // The last entity added for a node holds its entry.
  entity.context().Service<EntityManager>().map_[&entity.node()] = &entity;
}

void EntityManager::Remove(Entity& entity) {
  auto* m = entity.context().FindService<EntityManager>();
  if (!m) return;
  auto it = m->map_.find(&entity.node());
  // Only its own entry: a second entity on the node must not take the first one's out.
  if (it != m->map_.end() && it->second == &entity) m->map_.erase(it);
}

Entity* EntityManager::Find(const engine::Node* node) {
  if (!node) return nullptr;
  auto* m = node->context().FindService<EntityManager>();
  if (!m) return nullptr;
  auto it = m->map_.find(node);
  return it == m->map_.end() ? nullptr : it->second;
}

EntityManager* EntityManager::Current() {
  engine::Context* ctx = engine::Context::Current();
  return ctx ? &ctx->Service<EntityManager>() : nullptr;
}

}  // namespace foundation
