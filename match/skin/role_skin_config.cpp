#include "match/skin/role_skin_config.h"

#include "foundation/settings/game_states.h"

namespace match {

const RoleSkinConfig::Slot* RoleSkinConfig::Find(const std::string& skinName) const {
  for (const Slot& s : slots)
    if (s.skinName == skinName) return &s;
  return nullptr;
}

void RoleSkinConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, Slot& s) {
    rr.Read(item, "skinName", s.skinName);
    rr.Read(item, "title", s.title);
    rr.Read(item, "selectButtonSprite", s.selectButtonSprite);
    rr.Read(item, "selectSkinButtonSprite", s.selectSkinButtonSprite);
    rr.Read(item, "capsuleBackgroundSprite", s.capsuleBackgroundSprite);
    rr.Read(item, "skeletalSkinName", s.skeletalSkinName);
  });
}

}  // namespace match

const match::RoleSkinConfig& foundation::GameStates::skinConfig() {
  return ConfigAt<match::RoleSkinConfig>(skinConfigPath, skinConfig_);
}
