#pragma once
// The run-time item an inventory slot holds. Its virtual operations are the rules by which
// inventories stack, replace, count, use and drop items: NormalItem casts a skill, WeaponItem
// holds a weapon of its own.
#include <functional>
#include <memory>

#include "engine/core/event.h"
#include "engine/core/object.h"
#include "world/items/pickable_object_info.h"

namespace engine {
class Node;
}
namespace combat {
class Skill;
class SkillCaster;
class Weapon;
class WeaponManager;
}  // namespace combat

namespace world {

class Item {
 public:
  using UseCallback = std::function<void(bool ok)>;
  virtual ~Item() = default;

  virtual const ItemInfo& Info() const = 0;
  virtual bool IsReplaceable() const = 0;
  virtual combat::Skill* Skill() const = 0;
  virtual bool CanUse(bool ignoreCastDir) const = 0;
  virtual bool IsPermanent() const = 0;
  virtual int PermanentUseCount() const = 0;
  virtual bool IsInSameSlot(const ItemInfo& other) const = 0;
  virtual bool CanReplaceBy(const ItemInfo& other) const = 0;
  virtual bool CanAddBy(const ItemInfo& other) const = 0;
  virtual int MaxCount() const = 0;
  // Starts one use; the callback reports its end exactly once.
  virtual void Use(UseCallback callback) = 0;
  virtual void OnDrop() = 0;
  virtual void OnReplace() = 0;
  // A use was started and can no longer report its end (its cast was stopped without one).
  virtual bool IsUseAbandoned() const { return false; }
  // Forgets a pending use without reporting it.
  virtual void AbandonUse() {}

  bool CanDropped() const { return Info().canDropped; }
  ItemQuality Quality() const { return Info().quality; }
};

class NormalItem : public Item {
 public:
  NormalItem(const ItemInfo& itemInfo, engine::Node& owner);

  const ItemInfo& Info() const override { return *itemInfo_; }
  bool IsReplaceable() const override { return false; }
  combat::Skill* Skill() const override { return skill_.get(); }
  bool CanUse(bool ignoreCastDir) const override;
  bool IsPermanent() const override;
  int PermanentUseCount() const override;
  bool IsInSameSlot(const ItemInfo& other) const override { return &other == itemInfo_; }
  bool CanReplaceBy(const ItemInfo& other) const override { return false; }
  bool CanAddBy(const ItemInfo& other) const override { return &other == itemInfo_; }
  int MaxCount() const override;
  void Use(UseCallback callback) override;
  void OnDrop() override {}
  void OnReplace() override {}
  bool IsUseAbandoned() const override;
  void AbandonUse() override { callback_ = nullptr; }

 private:
  void OnReadingEnded(bool ok);
  void OnCastEnded(bool ok);

  const ItemInfo* itemInfo_;
  std::shared_ptr<combat::Skill> skill_;
  engine::Ref<combat::SkillCaster> caster_;
  UseCallback callback_;
  engine::ScopedConnection readingEnded_, castEnded_;
};

class WeaponItem : public Item {
 public:
  WeaponItem(const WeaponItemInfo& info, engine::Node& owner);

  const ItemInfo& Info() const override { return *info_; }
  const combat::WeaponInfo* WeaponInfo() const { return info_->weapon; }
  combat::Weapon* weapon() const { return weapon_.get(); }
  bool IsReplaceable() const override { return true; }
  combat::Skill* Skill() const override { return nullptr; }
  bool CanUse(bool ignoreCastDir) const override;
  bool IsPermanent() const override { return true; }
  int PermanentUseCount() const override { return 1; }
  bool IsInSameSlot(const ItemInfo& other) const override;
  bool CanReplaceBy(const ItemInfo& other) const override;
  bool CanAddBy(const ItemInfo& other) const override { return false; }
  int MaxCount() const override { return 1; }
  void Use(UseCallback callback) override;
  void OnDrop() override;
  void OnReplace() override;

 private:
  const WeaponItemInfo* info_;
  engine::Ref<combat::WeaponManager> manager_;
  std::shared_ptr<combat::Weapon> weapon_;
};

struct WeaponItemExtersion {
  // The item's weapon config is that of the run-time weapon.
  static bool IsSameWeapon(const WeaponItem& item, const combat::Weapon* weapon);
};

}  // namespace world
