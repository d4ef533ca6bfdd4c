/*
 * Reads the build resource settings from JSON and answers lookups by resource type. Load fills the
 * two lists and OnLoaded then indexes the first one, so on a fresh object Get finds nothing until
 * both have run. The limit and template lookups go through Get, and GetResItemInfo goes on from
 * the template name to the registered pickable kind.
 */
#include "world/build/scene_object_config.h"

#include <algorithm>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "foundation/settings/game_states.h"
#include "world/items/pickable_object_info.h"

namespace world {

const SceneObjectConfig::ResTypeConfig* SceneObjectConfig::Get(BuildResType type) const {
  auto it = resTypeConfigDict_.find(type);
  // The index holds positions and not pointers, so it stays right in a copy made by Clone.
  return it == resTypeConfigDict_.end() ? nullptr : &resTypeConfigs[it->second];
}

namespace {
// The string getters return references, so their empty answer needs an object that outlives the
// call.
const std::string kNone;
}

int SceneObjectConfig::GetMaxResCount(BuildResType type) const {
  if (const ResTypeConfig* c = Get(type)) return c->maxCount;
  engine::log::ErrorF("No resource config for type {0}: its maximum is 0", static_cast<int>(type));
  return 0;
}

const std::string& SceneObjectConfig::GetBuildResTemplate(BuildResType type) const {
  const ResTypeConfig* c = Get(type);
  return c ? c->templateName : kNone;
}

const ResItemInfo* SceneObjectConfig::GetResItemInfo(BuildResType type) const {
  const std::string& tpl = GetBuildResTemplate(type);
  engine::Context* ctx = engine::Context::Current();
  // An empty name has to stop here, or it would match a kind that has no template name either.
  if (tpl.empty() || !ctx) return nullptr;
  // The pickable kind registered with that template (kinds are registered before any lookup).
  const ResItemInfo* found = nullptr;
  ctx->Service<foundation::IdRegistry<PickableObjectInfo>>().ForEach([&](const PickableObjectInfo& k) {
    // A kind with the right template that is no resource leaves found null, so a later kind with
    // the same template can still match.
    if (!found && k.templateName == tpl) found = dynamic_cast<const ResItemInfo*>(&k);
  });
  return found;
}

const std::string& SceneObjectConfig::GetSpriteByResCount(int count) const {
  if (count < 0 || count >= static_cast<int>(resCountSprites.size())) {
    engine::log::ErrorF("GetSpriteByResCount out of range {0}", count);
    return kNone;
  }
  return resCountSprites[static_cast<size_t>(count)];
}

void SceneObjectConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "resTypeConfigs", resTypeConfigs, [](const engine::Json& item, foundation::ConfigReader& rr, ResTypeConfig& c) {
    int type = static_cast<int>(c.resType);
    if (rr.Read(item, "resType", type)) {
      // A rejected number leaves resType as it was, so no value outside the enum is stored.
      if (type < 0 || type > static_cast<int>(BuildResType::Seed)) rr.Error("resType", "not a build resource type (0..2)");
      else c.resType = static_cast<BuildResType>(type);
    }
    rr.Read(item, "maxCount", c.maxCount);
    // Checked when the first drop spawns it: the config loads before the templates.
    rr.Read(item, "template", c.templateName);
  });
  r.Read(f, "resCountSprites", resCountSprites);
}

void SceneObjectConfig::OnLoaded() {
  resTypeConfigDict_.clear();
  // For entries Wood, Brick, Wood the index ends as Wood 2, Brick 1.
  for (size_t i = 0; i < resTypeConfigs.size(); ++i) resTypeConfigDict_[resTypeConfigs[i].resType] = i;
}

}  // namespace world

const world::SceneObjectConfig& foundation::GameStates::sceneObjectConfig() {
  return ConfigAt<world::SceneObjectConfig>(sceneObjectConfigPath, sceneObjectConfig_);
}
