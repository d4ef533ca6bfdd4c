#pragma once
// The tuning of the bot levels: one RoleAIData per level, mapped by RoleAIConfig. The tuning
// fields beyond the level and its title come with the bots' behaviour.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/role_ai_level.h"
#include "foundation/config/config_asset.h"

namespace ai {

class RoleAIData : public foundation::ConfigAsset {
 public:
  RoleAILevel level = RoleAILevel::Level2;
  // Names a robot whose roster name is empty: title followed by its id.
  std::string title = "普通电脑";
  // Names of the predefined capsule layouts a bot of this level may build; one is chosen per bot.
  std::vector<std::string> capsuleLayouts;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class RoleAIConfig : public foundation::ConfigAsset {
 public:
  // One record per level, inline.
  std::vector<std::shared_ptr<RoleAIData>> datas;

  // The record of a level; none (logged) for a level without record.
  const RoleAIData* Get(RoleAILevel level) const;
  // A uniformly random record; none when there are none.
  const RoleAIData* GetRandom() const;
  // Adds a record in code (tests, tools) and maps it.
  void Add(std::shared_ptr<RoleAIData> data);

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override;

 private:
  // Built from datas in order: a later record of a level replaces an earlier one.
  std::map<RoleAILevel, const RoleAIData*> datasMap_;
};

}  // namespace ai
