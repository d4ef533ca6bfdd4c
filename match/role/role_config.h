#pragma once
// The role config asset: the masks copied into a role's entity, the flight stop layers, the item
// dropped at death, the born skill of a respawn, and the colours and minimap marks chosen by a
// role's relation to the local role.
#include <string>
#include <vector>

#include "engine/math/shapes.h"
#include "foundation/audio/player_sound.h"
#include "foundation/audio/voice_info.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity_types.h"

namespace world {
class ItemInfo;
}
namespace combat {
class SkillInfo;
}

namespace match {

class Role;

class RoleConfig : public foundation::ConfigAsset {
 public:
  static constexpr const char* kDefaultPath = "config/RoleConfig";

  // IsBeDamageable, IsGroundDamageable, IsBounceDamageable, IsIgnoreDamageFromAlly,
  // CanCauseDamage, CanCauseGroundDamage.
  int attrMask = 1385;
  int mapMask = 0;
  int flyStopMask = 0;
  foundation::SurfaceType surfaceType = foundation::SurfaceType::Role;
  // Set by the item and skill registries' owners; none drops, resp. casts, nothing.
  const world::ItemInfo* itemToDropWhileDie = nullptr;
  const combat::SkillInfo* bornSkillInfo = nullptr;
  engine::Color defaultTeamColor{1, 1, 1, 1};
  std::vector<engine::Color> teamColors;
  engine::Color selfCampColor{0, 1, 0, 1};
  engine::Color enemyCampColor{1, 0, 0, 1};
  engine::Color weaponEnergyColor{1, 1, 1, 1};
  engine::Color weaponEnergyNotEnoughColor{1, 0, 0, 1};
  std::string selfMiniMapSprite;
  float selfMiniMapSpriteScale = 1;
  std::string allyMiniMapSprite;
  float allyMiniMapSpriteScale = 0.8f;
  std::string enemyMiniMapSprite;
  float enenmyMiniMapSpriteScale = 0.8f;
  foundation::PlayerSound deadSound, addHpSound, addShieldShound, addEnergyShieldSound, removeHpSound, removeShieldShound,
      removeEnergyShieldSound, enterGrassSound, winSound, failSound, dumbFireSound, allyGetMapSightSound,
      conveyorBeltSpeedUpSound, conveyorBeltSlowDownSound;
  // Voice assets by path; none plays nothing.
  const foundation::VoiceInfo* deadVoice = nullptr;
  const foundation::VoiceInfo* followMeVoice = nullptr;
  const foundation::VoiceInfo* thereAreItemsVoice = nullptr;
  const foundation::VoiceInfo* retreatVoice = nullptr;
  const foundation::VoiceInfo* pickGoodWeaponVoice = nullptr;
  const foundation::VoiceInfo* removeHpVoice = nullptr;

  // By the role's relation to the local role: self, ally or enemy (an unknown one is logged and
  // taken as enemy).
  engine::Color GetCampColor(const Role* role) const;
  const std::string& GetMinimapSprite(const Role* role) const;
  float GetMinimapSpriteScale(const Role* role) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

 private:
  int Relation(const Role* role) const;
};

}  // namespace match
