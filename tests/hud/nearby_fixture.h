#pragma once
// Clients of the whole-match harness set up for items lying on the map: a map registry over a
// ground plane and the match camera on every client, and the shipped match HUD on the ones
// asked for. FillNearbyList puts items under a role that no longer fit into its inventory, so
// that they stand in its nearby-item list (the HUD benchmark uses it for a full bar).
#include <functional>
#include <string>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/net/room_view.h"
#include "engine/physics/collider.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "match/role/role.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_items_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "tests/world/world_fixture.h"

namespace nearbytest {

// The map registry (scene view 2), a 60 x 60 level and a ground plane; false without a registry.
inline world::MapManager* SetUpMap(engine::Context& c) {
  engine::Context::Scope scope(c);
  auto* map = &worldtest::AddMapManager(c);
  auto& level = c.CreateNode("Level")->AddComponent<world::Map>();
  level.width = level.height = 60;
  level.UpdateForCheckMap();
  engine::Node* ground = c.CreateNode("Ground");
  ground->SetLayer(c.layers().NameToLayer("Ground"));
  ground->SetPosition({0, -0.5f, 0});
  ground->AddComponent<engine::BoxCollider>().SetSize({200, 1, 200});
  return map;
}

inline const world::ItemInfo* Item(engine::Context& c, const char* path) {
  return c.Service<foundation::ConfigAssets>().Find<world::ItemInfo>(path);
}

// Fills the role's usable-item bar (a full medkit stack and a full armour stack), then has the
// master client's registry drop `count` single medkits under the role; `step` runs the clients
// (one frame a call) and is called until the role's nearby list shows them all, at most `frames`
// times. False when the list never got there.
inline bool FillNearbyList(engine::Context& owner, world::MapManager& masterMap, match::Role& role, int count,
                           const std::function<void()>& step, int frames = 600) {
  const world::ItemInfo* medkit = Item(owner, "config/pickables/Medkit");
  const world::ItemInfo* armor = Item(owner, "config/pickables/Armor");
  world::Inventory* bag = role.inventoryManager() ? role.inventoryManager()->GetInventory(medkit) : nullptr;
  if (!medkit || !armor || !bag) return false;
  {
    engine::Context::Scope scope(owner);
    // One slot a kind: a full stack takes no more.
    while (bag->CanAdd(medkit, 1)) bag->Add(medkit, 1);
    while (bag->CanAdd(armor, 1)) bag->Add(armor, 1);
    if (bag->CanAdd(medkit, 1)) return false;
  }
  {
    engine::Context::Scope scope(masterMap.context());
    const world::PickableObjectInfo* kind = Item(masterMap.context(), "config/pickables/Medkit");
    for (int i = 0; i < count; ++i) masterMap.GenPickableObject(*kind, role.node().position(), 1);
  }
  world::PickableItemsManager* m = world::PickableItemsManager::Instance(&owner);
  world::PickableItems* list = m ? m->GetPickableItems(medkit) : nullptr;
  if (!list) return false;
  for (int i = 0; i < frames && list->Count() < count; ++i) step();
  return list->Count() == count;
}

}  // namespace nearbytest
