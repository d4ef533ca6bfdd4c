#pragma once
// The configs of a role's inventories: one InventoryInfo per bar (its size, minimum size, the
// locked, initial and random initial items and the kinds it accepts), gathered for a role by an
// InventoryManagerInfo.
#include <memory>
#include <vector>

#include "foundation/config/config_asset.h"

namespace engine {
class Node;
}

namespace world {

class Inventory;
class ItemDropper;
class ItemInfo;
class BuildableItemInfo;
class SceneObjectInfo;

class InventoryInfo : public foundation::ConfigAsset {
 public:
  int size = 0;
  int minSize = 1;  // a drop that is not forced needs more than this many non-empty slots
  std::vector<const ItemInfo*> lockedItems;
  std::vector<const ItemInfo*> initItems;
  std::vector<const ItemInfo*> randomInitItems;
  std::vector<const ItemInfo*> items;  // the kinds it accepts

  // A new inventory of this config for the role node `owner`, which drops through `dropper` (the
  // owner's ItemDropper, none when it has none).
  std::unique_ptr<Inventory> CreateInventory(engine::Node& owner, ItemDropper* dropper) const;
  // The first locked item, else the first initial item, else none.
  const ItemInfo* GetFirstItem() const;
  bool HasItem(const ItemInfo* info) const;
  // The accepted buildable kind that builds `sceneObjectInfo`; an accepted kind that is not
  // buildable is reported and skipped.
  const BuildableItemInfo* Find(const SceneObjectInfo* sceneObjectInfo) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class InventoryManagerInfo : public foundation::ConfigAsset {
 public:
  std::vector<const InventoryInfo*> inventoryInfos;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace world
