#include "world/build/scene_object_config.h"

#include <algorithm>

#include "foundation/settings/game_states.h"

namespace world {

const SceneObjectConfig::ResTypeConfig* SceneObjectConfig::Get(BuildResType type) const {
  auto it = resTypeConfigDict_.find(type);
  return it == resTypeConfigDict_.end() ? nullptr : &resTypeConfigs[it->second];
}

const std::string& SceneObjectConfig::GetSpriteByResCount(int count) const {
  static const std::string kNone;
  if (resCountSprites.empty()) return kNone;
  const int last = static_cast<int>(resCountSprites.size()) - 1;
  return resCountSprites[static_cast<size_t>(std::clamp(count, 0, last))];
}

void SceneObjectConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "resTypeConfigs", resTypeConfigs, [](const engine::Json& item, foundation::ConfigReader& rr, ResTypeConfig& c) {
    int type = static_cast<int>(c.resType);
    if (rr.Read(item, "resType", type)) {
      if (type < 0 || type > static_cast<int>(BuildResType::Seed)) rr.Error("resType", "not a build resource type (0..2)");
      else c.resType = static_cast<BuildResType>(type);
    }
    rr.Read(item, "maxCount", c.maxCount);
    rr.ReadTemplate(item, "template", c.templateName);
  });
  r.Read(f, "resCountSprites", resCountSprites);
}

void SceneObjectConfig::OnLoaded() {
  resTypeConfigDict_.clear();
  for (size_t i = 0; i < resTypeConfigs.size(); ++i) resTypeConfigDict_[resTypeConfigs[i].resType] = i;
}

}  // namespace world

const world::SceneObjectConfig& foundation::GameStates::sceneObjectConfig() {
  return ConfigAt<world::SceneObjectConfig>(sceneObjectConfigPath, sceneObjectConfig_);
}
