/*
 * Reads the bots' tuning and the robot names from configuration data and answers lookups by level.
 * RoleAIConfig owns its records through datas and indexes them by level in datasMap_, a map of raw
 * pointers, so a direct change to datas needs OnLoaded before Get sees it. Random picks draw from
 * the current context's generator and take the first entry when there is no context.
 */
#include "ai/role_ai_config.h"

#include "engine/core/random.h"
#include "foundation/settings/game_states.h"

namespace ai {

// A value outside the enumerators gives an empty string, not null, so the result can go straight
// into a log message.
const char* RoleAILevelName(RoleAILevel level) {
  switch (level) {
    case RoleAILevel::Level1: return "Level1";
    case RoleAILevel::Level2: return "Level2";
    case RoleAILevel::Level3: return "Level3";
    case RoleAILevel::Level4: return "Level4";
  }
  return "";
}

namespace {
constexpr engine::EnumName<RoleAIShootType> kShootTypes[] = {{"Auto", RoleAIShootType::Auto},
                                                             {"Predict", RoleAIShootType::Predict},
                                                             {"Random", RoleAIShootType::Random},
                                                             {"PredictOrRandom", RoleAIShootType::PredictOrRandom}};
// These spellings are the ones the data must use; changing one here would make data written with
// it unreadable.
constexpr engine::EnumName<RoleAITargetType> kTargetTypes[] = {{"Nearest", RoleAITargetType::Nearest},
                                                               {"HPLowerest", RoleAITargetType::HPLowerest},
                                                               {"HPHigherest", RoleAITargetType::HPHigherest},
                                                               {"Random", RoleAITargetType::Random}};

// out changes only when the field is present and within 0 to 3. A level of 7 is reported and out
// keeps the value it had, so the cast below never makes a level without an enumerator.
bool ReadLevel(const engine::Json& f, const char* key, foundation::ConfigReader& r, RoleAILevel& out) {
  int l = static_cast<int>(out);
  if (!r.Read(f, key, l)) return false;
  if (l < 0 || l > static_cast<int>(RoleAILevel::Max)) {
    r.Error(key, "not a bot level (0..3)");
    return false;
  }
  out = static_cast<RoleAILevel>(l);
  return true;
}
}  // namespace

void RoleAIData::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ReadLevel(f, "level", r, level);
  r.Read(f, "title", title);
  r.Read(f, "moveInterval", moveInterval);
  r.Read(f, "shootWait", shootWait);
  r.Read(f, "defencePercentToEscape", defencePercentToEscape);
  r.Read(f, "buildBasicWait", buildBasicWait);
  r.Read(f, "buildExtraWait", buildExtraWait);
  r.Read(f, "hideInGrassWait", hideInGrassWait);
  r.ReadEnum(f, "shootType", shootType, kShootTypes);
  r.ReadEnum(f, "targetType", targetType, kTargetTypes);
  r.Read(f, "pickBigChestRate", pickBigChestRate);
  r.Read(f, "randomShootDegree", randomShootDegree);
  r.Read(f, "customizeCapsuleMinInterval", customizeCapsuleMinInterval);
  r.Read(f, "customizeCapsuleMinDistance", customizeCapsuleMinDistance);
  r.Read(f, "minBuildCapsuleItemInterval", minBuildCapsuleItemInterval);
  r.Read(f, "minPickCapsuleInterval", minPickCapsuleInterval);
  r.Read(f, "capsulePickDistanceWhileCustomize", capsulePickDistanceWhileCustomize);
  r.Read(f, "capsulePickDistanceWhileAttack", capsulePickDistanceWhileAttack);
  r.Read(f, "moveToPCSafeAreaOffset", moveToPCSafeAreaOffset);
  r.Read(f, "minSendPlayerMessageInterval", minSendPlayerMessageInterval);
  r.Read(f, "capsuleLayouts", capsuleLayouts);
}

std::string RoleAIData::RandomPredefinedCapsuleInfo() const {
  if (capsuleLayouts.empty()) return {};
  engine::Context* ctx = engine::Context::Current();
  const int n = static_cast<int>(capsuleLayouts.size());
  return capsuleLayouts[static_cast<size_t>(ctx ? ctx->random().Range(0, n) : 0)];
}

std::string RobotNamesConfig::RandomName(RoleAILevel level) {
  for (Slot& s : slots) {
    if (s.level != level) continue;
    // The first slot of the level decides: if it has no names, a later slot of the same level is
    // not tried.
    if (s.names.empty()) return {};
    if (s.randomIds.empty())
      for (int i = 0; i < static_cast<int>(s.names.size()); ++i) s.randomIds.push_back(i);
    engine::Context* ctx = engine::Context::Current();
    const int n = static_cast<int>(s.randomIds.size());
    const int id = s.randomIds[static_cast<size_t>(ctx ? ctx->random().Range(0, n) : 0)];
    // randomIds is filled once and kept, so the index is checked again in case names has shrunk
    // since.
    return id >= 0 && id < static_cast<int>(s.names.size()) ? s.names[static_cast<size_t>(id)] : std::string();
  }
  return {};
}

void RobotNamesConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, Slot& out) {
    ReadLevel(item, "level", rr, out.level);
    rr.Read(item, "names", out.names);
  });
}

void RoleAIConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "datas", datas, [](const engine::Json& item, foundation::ConfigReader& rr, std::shared_ptr<RoleAIData>& out) {
    out = std::make_shared<RoleAIData>();
    out->Load(item, rr);
  });
}

std::unique_ptr<foundation::ConfigAsset> RoleAIConfig::Clone() const {
  auto copy = std::make_unique<RoleAIConfig>(*this);
  // The copy constructor shares the records and copies an index that points at the source's. Each
  // record is duplicated and OnLoaded then rebuilds the index; without that, Get on the copy would
  // return the source's records, which dangle once the source is gone.
  for (auto& d : copy->datas)
    if (d) d = std::make_shared<RoleAIData>(*d);
  copy->OnLoaded();
  return copy;
}

void RoleAIConfig::OnLoaded() {
  datasMap_.clear();
  for (const auto& d : datas)
    if (d) datasMap_[d->level] = d.get();
}

void RoleAIConfig::Add(std::shared_ptr<RoleAIData> data) {
  if (!data) return;
  datas.push_back(std::move(data));
  // push_back may move the shared pointers in datas, but not the records they own, so pointers
  // already in the map stay valid. data has been moved from, hence datas.back().
  datasMap_[datas.back()->level] = datas.back().get();
}

const RoleAIData* RoleAIConfig::Get(RoleAILevel level) const {
  auto it = datasMap_.find(level);
  if (it != datasMap_.end()) return it->second;
  engine::log::ErrorF("找不到AI等级为{0}的配置,是否漏配了?", RoleAILevelName(level));
  return nullptr;
}

const RoleAIData* RoleAIConfig::GetRandom() const {
  if (datas.empty()) return nullptr;
  engine::Context* ctx = engine::Context::Current();
  // Draws over entries, not levels: two records of one level double its chance, including the one
  // that Get no longer returns.
  int i = ctx ? ctx->random().Range(0, static_cast<int>(datas.size())) : 0;
  return datas[static_cast<size_t>(i)].get();
}

}  // namespace ai

const ai::RoleAIConfig& foundation::GameStates::aiConfig() {
  // Defined here, where RoleAIConfig is a complete type.
  return ConfigAt<ai::RoleAIConfig>(aiConfigPath, aiConfig_);
}
