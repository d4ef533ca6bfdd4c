#pragma once
// A capsule kind (its region, outline, lattice and pick rules), a packed capsule (the buildings it
// carries as kind and offset), the inventory item that holds one, and the planned layouts robots
// furnish their regions by.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/vector.h"
#include "foundation/audio/player_sound.h"
#include "foundation/config/config_asset.h"
#include "world/capsule/packable_item.h"
#include "world/items/item.h"
#include "world/items/pickable_object_info.h"

namespace foundation {
class Entity;
}

namespace world {

class Capsule;
class SceneObjectInfo;

// The kind whose template is `templateName`: the registered kind naming it, else the "info" of
// the template's scene-object component. None when neither gives one.
const SceneObjectInfo* SceneObjectKindOfTemplate(engine::Context& ctx, const std::string& templateName);

class CapsuleInfo : public foundation::ConfigAsset {
 public:
  std::string regionTemplate;  // its SceneObjectBase gives the region's kind
  std::string areaTemplate;    // the region's outline while aiming and picking
  int gridWidth = 4;
  int gridHeight = 4;
  int avoidMapMask = 0;
  int alignGridSize = 2;
  float pickInterval = 5;
  std::string pickAnimationTemplate;
  std::string openIcon;
  std::string closeIcon;
  foundation::PlayerSound pickSound;
  // The lattice offsets of the deploy centre, recomputed at every load.
  int GridOffsetX = 1;
  int GridOffsetY = 1;
  // The region's scene-object kind (from regionTemplate, or the data's "regionInfo").
  const SceneObjectInfo* regionInfo = nullptr;

  std::shared_ptr<Capsule> Create(foundation::Entity* owner) const;
  // The deploy centre for an aimed point: snapped to the lattice, height 0.
  engine::Vector3 Wrap(engine::Vector3 pos) const;
  void RefreshOffsets();

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override { RefreshOffsets(); }
};

class Capsule {
 public:
  Capsule(const CapsuleInfo* info, foundation::Entity* owner);
  const CapsuleInfo* Info() const { return info_; }
  foundation::Entity* Owner() const;
  int Count() const { return static_cast<int>(items_.size()); }
  IUnpackable* GetItem(int index) const;
  void Add(std::unique_ptr<IUnpackable> entry);
  void Remove(const IUnpackable* entry);

 private:
  const CapsuleInfo* info_;
  engine::Ref<foundation::Entity> owner_;
  std::vector<std::unique_ptr<IUnpackable>> items_;
};

class CapsuleItemInfo : public ItemInfo {
 public:
  const CapsuleInfo* capsuleInfo = nullptr;
  std::unique_ptr<Item> CreateItem(engine::Node& owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Every capsule item takes a slot of its own; its skill's per-cast context is its capsule.
class CapsuleItem final : public NormalItem {
 public:
  CapsuleItem(const CapsuleItemInfo& info, engine::Node& owner);
  const CapsuleItemInfo& CapsuleInfo() const { return *info_; }
  const std::shared_ptr<world::Capsule>& Capsule() const { return capsule_; }
  int MaxCount() const override { return 1; }
  bool CanAddBy(const ItemInfo&) const override { return false; }
  bool IsInSameSlot(const ItemInfo&) const override { return false; }

 private:
  const CapsuleItemInfo* info_;
  std::shared_ptr<world::Capsule> capsule_;
};

// A planned region layout: which kind goes to which cell offset from the region's centre.
class PredefinedCapsuleInfo : public foundation::ConfigAsset {
 public:
  // The grid offset is kept as two signed bytes: x in the low byte, y in the high byte.
  struct Slot {
    const SceneObjectInfo* sceneObject = nullptr;
    std::uint16_t pos = 0;
    engine::Vector2Int Pos() const {
      return {static_cast<std::int8_t>(pos & 0xff), static_cast<std::int8_t>(pos >> 8)};
    }
    void SetPos(engine::Vector2Int p) {
      pos = static_cast<std::uint16_t>((static_cast<std::uint8_t>(p.x)) | (static_cast<std::uint8_t>(p.y) << 8));
    }
    int x() const { return Pos().x; }
    int y() const { return Pos().y; }
    bool operator==(const Slot& o) const { return sceneObject == o.sceneObject && pos == o.pos; }
    std::size_t Hash() const { return std::hash<const void*>()(sceneObject) + static_cast<std::size_t>(x() + 25 * y()); }
  };

  std::vector<Slot> slots;
  // Slots per kind; kinds in the order of their first slot.
  std::vector<std::pair<const SceneObjectInfo*, int>> Counts;

  void RefreshCounts();
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override { RefreshCounts(); }
};

// Registers the capsule kinds under their data names.
void RegisterCapsuleKinds(engine::Context& ctx);

}  // namespace world
