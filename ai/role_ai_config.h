#pragma once
// The tuning of the bot levels: one RoleAIData per level, mapped by RoleAIConfig, and the robot
// name lists. Every field keeps its code default when the data leaves it out.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/role_ai_level.h"
#include "foundation/config/config_asset.h"

namespace ai {

// How a bot aims at a moving role.
enum class RoleAIShootType : int { Auto = 0, Predict = 1, Random = 2, PredictOrRandom = 3 };
// Which hostile role in sight a bot targets.
enum class RoleAITargetType : int { Nearest = 0, HPLowerest = 1, HPHigherest = 2, Random = 3 };

class RoleAIData : public foundation::ConfigAsset {
 public:
  RoleAILevel level = RoleAILevel::Level2;
  // Names a robot whose roster name is empty: title followed by its id.
  std::string title = "普通电脑";
  float moveInterval = 0.5f;
  float shootWait = 0.5f;
  float defencePercentToEscape = 0.5f;
  float buildBasicWait = 0.5f;
  float buildExtraWait = 0.5f;
  float hideInGrassWait = 15;
  RoleAIShootType shootType = RoleAIShootType::Auto;
  RoleAITargetType targetType = RoleAITargetType::Nearest;
  float pickBigChestRate = 0.5f;
  int randomShootDegree = 30;
  int customizeCapsuleMinInterval = 10;
  float customizeCapsuleMinDistance = 8;
  float minBuildCapsuleItemInterval = 1;
  float minPickCapsuleInterval = 15;
  float capsulePickDistanceWhileCustomize = 20;
  float capsulePickDistanceWhileAttack = 15;
  float moveToPCSafeAreaOffset = 10;
  float minSendPlayerMessageInterval = 20;
  // Names of the predefined capsule layouts a bot of this level may build; one is chosen per bot.
  std::vector<std::string> capsuleLayouts;

  // One of capsuleLayouts at random from the current context's generator; empty for none.
  std::string RandomPredefinedCapsuleInfo() const;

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
  bool ReadsFieldsAlone() const override { return true; }
  // Its own records: a client's change to one never reaches another's.
  std::unique_ptr<ConfigAsset> Clone() const override;

 private:
  // Built from datas in order: a later record of a level replaces an earlier one.
  std::map<RoleAILevel, const RoleAIData*> datasMap_;
};

// Made-up robot names per level.
class RobotNamesConfig : public foundation::ConfigAsset {
 public:
  struct Slot {
    RoleAILevel level = RoleAILevel::Level1;
    std::vector<std::string> names;
    std::vector<int> randomIds;  // indices into names, filled on first use
  };
  std::vector<Slot> slots;

  // A random name of the first slot of that level; names may repeat. Empty without one.
  std::string RandomName(RoleAILevel level);

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace ai
