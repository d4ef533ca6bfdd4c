#include "ai/role_ai_config.h"

#include "engine/core/random.h"
#include "foundation/settings/game_states.h"

namespace ai {

const char* RoleAILevelName(RoleAILevel level) {
  switch (level) {
    case RoleAILevel::Level1: return "Level1";
    case RoleAILevel::Level2: return "Level2";
    case RoleAILevel::Level3: return "Level3";
    case RoleAILevel::Level4: return "Level4";
  }
  return "";
}

void RoleAIData::Load(const engine::Json& f, foundation::ConfigReader& r) {
  int l = static_cast<int>(level);
  if (r.Read(f, "level", l)) {
    if (l < 0 || l > static_cast<int>(RoleAILevel::Max)) r.Error("level", "not a bot level (0..3)");
    else level = static_cast<RoleAILevel>(l);
  }
  r.Read(f, "title", title);
  r.Read(f, "capsuleLayouts", capsuleLayouts);
}

void RoleAIConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "datas", datas, [](const engine::Json& item, foundation::ConfigReader& rr, std::shared_ptr<RoleAIData>& out) {
    out = std::make_shared<RoleAIData>();
    out->Load(item, rr);
  });
}

void RoleAIConfig::OnLoaded() {
  datasMap_.clear();
  for (const auto& d : datas)
    if (d) datasMap_[d->level] = d.get();
}

void RoleAIConfig::Add(std::shared_ptr<RoleAIData> data) {
  if (!data) return;
  datas.push_back(std::move(data));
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
  int i = ctx ? ctx->random().Range(0, static_cast<int>(datas.size())) : 0;
  return datas[static_cast<size_t>(i)].get();
}

}  // namespace ai

const ai::RoleAIConfig& foundation::GameStates::aiConfig() {
  return ConfigAt<ai::RoleAIConfig>(aiConfigPath, aiConfig_);
}
