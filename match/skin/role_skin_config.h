#pragma once
// The role skins a player can choose: per slot the stored skin name, its title, the pictures of
// its buttons, the skeletal figure's skin and its unlock condition over the stored statistics.
// Held by the settings store as skinConfig; robots draw from the skins the local player has
// unlocked.
#include <string>
#include <vector>

#include "foundation/conditions/app_condition.h"
#include "foundation/config/config_asset.h"

namespace match {

class RoleSkinConfig : public foundation::ConfigAsset {
 public:
  struct Slot {
    std::string skinName;
    std::string title;
    std::string selectButtonSprite;
    std::string selectSkinButtonSprite;
    std::string capsuleBackgroundSprite;
    std::string skeletalSkinName;
    foundation::AppCondition condition;
  };
  std::vector<Slot> slots;

  // The first slot with that name, or none.
  const Slot* GetSlot(const std::string& skinName) const;
  // Empty (logged "Can not find skinName {0}") for an unknown name.
  std::string GetSelectButtonSprite(const std::string& skinName) const;
  // Empty (logged) for an index outside the slots.
  std::string GetSelectSkinButtonSprite(int id) const;
  std::string GetCapsuleBackgroundSprite(const std::string& skinName) const;
  std::string GetSkeletalSkinName(const std::string& skinName) const;
  // The named slot's condition holds over the stored statistics (the counts are not used).
  bool CanApplySkin(const std::string& skinName, int winCount = 0, int killRobotCount = 0, int killPlayerCount = 0) const;
  bool IsSkinEnable(int skinId) const;
  bool IsSelect(int skinId) const;
  // The unlock hint of the slot's first comparison; empty when it has none.
  std::string GetConditionText(int id) const;
  static std::string FormatCondition(const foundation::AppCondition::Compare& cmp);
  std::string RandomSkinName() const;
  // A random unlocked skin; the first slot's name ("No ok skin found") when none is unlocked.
  std::string RandomOkSkinName() const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  bool ReadsFieldsAlone() const override { return true; }
  std::unique_ptr<ConfigAsset> Clone() const override { return std::make_unique<RoleSkinConfig>(*this); }

 private:
  const Slot* At(int id) const;
  mutable std::vector<int> okSkinIds_;
};

}  // namespace match
