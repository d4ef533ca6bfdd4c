#pragma once
// The role skins a player can choose: per slot the stored skin name, its title, the pictures of
// its buttons and the skeletal figure's skin. Held by the settings store as skinConfig.
#include <string>
#include <vector>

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
  };
  std::vector<Slot> slots;

  // The slot whose skinName is `skinName`; none when no slot has it.
  const Slot* Find(const std::string& skinName) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace match
