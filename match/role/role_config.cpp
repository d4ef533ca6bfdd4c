/*
 * Chooses a role's colour, minimap sprite and sprite scale by its relation to the local role, and
 * fills those choices from a config asset. The getters share one private lookup that narrows the
 * relation to 0, 1 or 2, so their switches need no default case. Until Load has run, the getters
 * answer with the defaults set in the class.
 */
#include "match/role/role_config.h"

#include "combat/skill/skill.h"

#include "engine/core/log.h"
#include "match/role/role_extersion.h"
#include "world/items/pickable_object_info.h"

namespace match {

int RoleConfig::Relation(const Role* role) const {
  int r = static_cast<int>(RoleExtersion::GetRelationToSelfRole(role));
  // Self is 0, Ally 1 and Enemy 2, so a -1 or a 3 is logged and becomes 2. An enumerator added
  // after Enemy would also end up as Enemy unless this bound moves with it.
  if (r < 0 || r > static_cast<int>(RoleRelation::Enemy)) {
    engine::log::ErrorF("{0}", r);
    r = static_cast<int>(RoleRelation::Enemy);
  }
  return r;
}

engine::Color RoleConfig::GetCampColor(const Role* role) const {
  // Self and ally share one colour here, while the minimap getters keep them apart.
  return Relation(role) == static_cast<int>(RoleRelation::Enemy) ? enemyCampColor : selfCampColor;
}

// The result refers to a string inside this asset: it is valid only while the asset lives, and a
// later Load may change it.
const std::string& RoleConfig::GetMinimapSprite(const Role* role) const {
  switch (static_cast<RoleRelation>(Relation(role))) {
    case RoleRelation::Self: return selfMiniMapSprite;
    case RoleRelation::Ally: return allyMiniMapSprite;
    case RoleRelation::Enemy: break;
  }
  return enemyMiniMapSprite;
}

float RoleConfig::GetMinimapSpriteScale(const Role* role) const {
  switch (static_cast<RoleRelation>(Relation(role))) {
    case RoleRelation::Self: return selfMiniMapSpriteScale;
    case RoleRelation::Ally: return allyMiniMapSpriteScale;
    case RoleRelation::Enemy: break;
  }
  return enenmyMiniMapSpriteScale;
}

// Fields are looked up by the exact key text, unusual spellings included, so a key changed here
// must change in the data too.
void RoleConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "attrMask", attrMask);
  r.Read(f, "mapMask", mapMask);
  r.Read(f, "flyStopMask", flyStopMask);
  // Goes through an int so that a number beyond the enum is never stored: outside 0 to Water it is
  // reported and surfaceType keeps its earlier value.
  int surface = static_cast<int>(surfaceType);
  if (r.Read(f, "surfaceType", surface)) {
    if (surface >= 0 && surface <= static_cast<int>(foundation::SurfaceType::Water))
      surfaceType = static_cast<foundation::SurfaceType>(surface);
    else
      r.Error("surfaceType", "unknown surface type " + std::to_string(surface));
  }
  r.Read(f, "defaultTeamColor", defaultTeamColor);
  r.Read(f, "teamColors", teamColors);
  r.Read(f, "selfCampColor", selfCampColor);
  r.Read(f, "enemyCampColor", enemyCampColor);
  r.Read(f, "weaponEnergyColor", weaponEnergyColor);
  r.Read(f, "weaponEnergyNotEnoughColor", weaponEnergyNotEnoughColor);
  r.Read(f, "selfMiniMapSprite", selfMiniMapSprite);
  r.Read(f, "selfMiniMapSpriteScale", selfMiniMapSpriteScale);
  r.Read(f, "allyMiniMapSprite", allyMiniMapSprite);
  r.Read(f, "allyMiniMapSpriteScale", allyMiniMapSpriteScale);
  r.Read(f, "enemyMiniMapSprite", enemyMiniMapSprite);
  r.Read(f, "enenmyMiniMapSpriteScale", enenmyMiniMapSpriteScale);
  r.ReadAsset(f, "bornSkillInfo", bornSkillInfo);
  r.ReadAsset(f, "itemToDropWhileDie", itemToDropWhileDie);
  deadSound.Read(f, "deadSound", r);
  addHpSound.Read(f, "addHpSound", r);
  addShieldShound.Read(f, "addShieldShound", r);
  addEnergyShieldSound.Read(f, "addEnergyShieldSound", r);
  removeHpSound.Read(f, "removeHpSound", r);
  removeShieldShound.Read(f, "removeShieldShound", r);
  removeEnergyShieldSound.Read(f, "removeEnergyShieldSound", r);
  enterGrassSound.Read(f, "enterGrassSound", r);
  winSound.Read(f, "winSound", r);
  failSound.Read(f, "failSound", r);
  dumbFireSound.Read(f, "dumbFireSound", r);
  allyGetMapSightSound.Read(f, "allyGetMapSightSound", r);
  conveyorBeltSpeedUpSound.Read(f, "conveyorBeltSpeedUpSound", r);
  conveyorBeltSlowDownSound.Read(f, "conveyorBeltSlowDownSound", r);
  r.ReadAsset(f, "deadVoice", deadVoice);
  r.ReadAsset(f, "followMeVoice", followMeVoice);
  r.ReadAsset(f, "thereAreItemsVoice", thereAreItemsVoice);
  r.ReadAsset(f, "retreatVoice", retreatVoice);
  r.ReadAsset(f, "pickGoodWeaponVoice", pickGoodWeaponVoice);
  r.ReadAsset(f, "removeHpVoice", removeHpVoice);
}

}  // namespace match
