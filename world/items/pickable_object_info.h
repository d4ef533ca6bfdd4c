#pragma once
// Everything a role can pick up (items, weapons, weapon plug-ins, capsules, build resources) is
// a config asset deriving PickableObjectInfo. They share one registry of byte ids per context,
// so a pickable kind travels in remote calls as one byte. Kinds that go into an inventory derive
// ItemInfo and make the run-time Item that a slot holds.
#include <memory>
#include <string>

#include "foundation/config/config_asset.h"
#include "foundation/config/id_registry.h"
#include "world/build/scene_object_config.h"
#include "world/items/item_config.h"

namespace engine {
class Context;
class Node;
}  // namespace engine
namespace combat {
class SkillInfo;
class WeaponInfo;
}  // namespace combat

namespace world {

class Item;
class SceneObjectInfo;

enum class PickPriority : int { Low = 100, Normal = 200, High = 300, VeryHigh = 400 };
enum class ItemType : int { None = 100, HpRecoverable = 200, BPRecoverable = 300, ShieldRecoverable = 400 };

inline constexpr engine::EnumName<ItemQuality> kItemQualityNames[] = {
    {"Level1", ItemQuality::Level1}, {"Level2", ItemQuality::Level2},
    {"Level3", ItemQuality::Level3}, {"Level0", ItemQuality::Level0}};

class PickableObjectInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = PickableObjectInfo;
  static constexpr foundation::IdFamily kIdFamily{"PickableObjectInfo", "PickableObjectInfo",
                                                  "Can not find PickableObjectInfo(id = {0})"};

  int id = 0;
  std::string title;
  std::string icon;
  std::string templateName;       // "template": the world pickable of this kind
  std::string pickedAniTemplate;  // effect where it is taken
  std::string pickedSound;

  // The kind registered under `id` in the current context; none with an error log.
  static const PickableObjectInfo* GetObject(int id, engine::Context* ctx = nullptr);
  static const PickableObjectInfo* Get(engine::Context& ctx, int id) { return GetObject(id, &ctx); }
  // A kind made in code enters (leaves) the context's registry by id.
  static void Register(engine::Context& ctx, const PickableObjectInfo* info);
  static void Unregister(engine::Context& ctx, const PickableObjectInfo* info);
  // The lowest free id of 1..126, else 0 with an error naming this asset (an authoring aid).
  int GetEmptyID() const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

 protected:
  void LoadBase(const engine::Json& f, foundation::ConfigReader& r);
};

class ItemInfo : public PickableObjectInfo {
 public:
  const combat::SkillInfo* skill = nullptr;
  int maxCount = 10;
  PickPriority pickPriority = PickPriority::Normal;
  bool isConsumable = true;
  ItemType type = ItemType::None;
  ItemQuality quality = ItemQuality::Level2;
  bool canDropped = true;

  // A new run-time item of this kind for the role node `owner`.
  virtual std::unique_ptr<Item> CreateItem(engine::Node& owner) const;
  int MaxCount() const { return maxCount; }
  bool IsConsumable() const { return isConsumable; }
  virtual bool IsWeapon() const { return false; }
  // The weapon of a weapon item; none (logged) on any other kind.
  virtual const combat::WeaponInfo* Weapon() const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

 protected:
  void LoadItem(const engine::Json& f, foundation::ConfigReader& r);
};

class WeaponItemInfo : public ItemInfo {
 public:
  const combat::WeaponInfo* weapon = nullptr;

  std::unique_ptr<Item> CreateItem(engine::Node& owner) const override;
  bool IsWeapon() const override { return true; }
  const combat::WeaponInfo* Weapon() const override { return weapon; }
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class BuildableItemInfo : public ItemInfo {
 public:
  const SceneObjectInfo* sceneObjectInfo = nullptr;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// A build resource lying on the map; it never enters an inventory.
class ResItemInfo : public ItemInfo {
 public:
  BuildResType resType = BuildResType::Brick;
  int resCount = 20;
  bool canModifyResCount = false;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

struct ItemInfoExtersion {
  // False when self is none or either is no weapon item; else the weapon rule.
  static bool CanReplaceBy(const ItemInfo* self, const ItemInfo* other);
};
struct WeaponItemInfoExtersion {
  // Same basic weapon and a strictly better weapon quality.
  static bool CanReplaceBy(const WeaponItemInfo& self, const WeaponItemInfo& other);
};

// Registers the pickable kinds of the world under their data names and the shared registry.
void RegisterPickableKinds(engine::Context& ctx);

}  // namespace world
