#pragma once
// The local player's nearby-item lists: the items lying under the local role that did not fit
// into its inventory, one list per inventory config, for the HUD's nearby bars. A list takes an
// item up by itself as soon as it fits and holds back what the inventory would refuse anyway
// (a weapon family held at equal or better quality, a weaker copy beside a better one). The
// manager also keeps the context's one set of every live world item pickable (AllItems), which
// bots and the roles' sight queries read.
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"

namespace world {

class Inventory;
class InventoryInfo;
class InventoryManagerInfo;
class ItemInfo;
class PickableItem;

class PickableItems {
 public:
  // A refresh changed the lists.
  engine::Event<> Modified;

  // The bound inventory; none while unbound or once its role is gone.
  Inventory* inventory() const { return owner_ ? inventory_ : nullptr; }
  // The shown items, in the order they were admitted.
  int Count() const { return static_cast<int>(currentItems_.size()); }
  // None for an index outside 0..Count-1 or an item destroyed since the last refresh.
  PickableItem* Get(int index) const;
  int BackupCount() const { return static_cast<int>(backupItems_.size()); }

  // Each slot change of the inventory requests a refresh.
  void Bind(Inventory* inventory);
  // Empties every list without raising Modified.
  void UnBind();
  // Queue an activation or deactivation and request a refresh.
  void Add(PickableItem* item);
  void Remove(PickableItem* item);
  // Another shown item's kind could replace this one's (a better weapon of the same family).
  bool IsIgnoredInCurrent(const PickableItem* item) const;

  bool RefreshDue() const { return currTimeStamp_ < nextTimeStamp_; }
  // Refreshes when a request came since the last one; requests made by the refresh itself (the
  // inventory change of an automatic pick-up) are taken as answered.
  void RefreshIfDue();
  void Refresh();

 private:
  using Items = std::vector<engine::Ref<PickableItem>>;
  static bool Gone(const engine::Ref<PickableItem>& item);
  bool Ignored(const PickableItem& item) const;
  void Request() { ++nextTimeStamp_; }

  Inventory* inventory_ = nullptr;  // owned by the role's InventoryManager (owner_)
  engine::Ref<engine::Node> owner_;
  engine::ScopedConnection modified_;
  Items currentItems_, backupItems_, addedItems_, removedItems_;
  int currTimeStamp_ = 0, nextTimeStamp_ = 0;
};

class PickableItemsManager : public hud::LocalRoleBindable {
 public:
  // "info" in data (asset path): the same inventory configs as the roles' InventoryManager.
  const InventoryManagerInfo* info = nullptr;

  // Every enabled item pickable of the context, in the order they appeared.
  static const std::vector<PickableItem*>& AllItems(engine::Context& ctx);
  // Empties the set; the match coordinator calls it when it is created.
  static void Reset(engine::Context& ctx);
  static PickableItemsManager* Instance(engine::Context* ctx = engine::Context::Current()) {
    return engine::InstanceOf<PickableItemsManager>(ctx);
  }

  // The list of an inventory config, or of the inventory that shows a kind; none for one the
  // configs lack.
  PickableItems* Get(const InventoryInfo* inventoryInfo) const;
  PickableItems* GetPickableItems(const ItemInfo* itemInfo) const;
  const std::vector<PickableItems*>& Lists() const { return listPtrs_; }
  engine::Node* owner() const { return owner_.get(); }

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Awake() override;
  void OnDestroy() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // The lists are made from `info` once, when the component wakes (or at the first bind of a
  // manager made in code).
  void Build();
  void OnActived(engine::Node* who, PickableItem* item, bool isActive);

  bool built_ = false;
  std::vector<std::unique_ptr<PickableItems>> pickableItemsList_;
  std::vector<PickableItems*> listPtrs_;
  std::unordered_map<const InventoryInfo*, PickableItems*> pickableItemsMap_;
  std::unordered_map<const ItemInfo*, PickableItems*> itemsMap_;
  engine::Ref<engine::Node> owner_;
  engine::ScopedConnection actived_;
};

}  // namespace world
