#pragma once
// The build resources of the world: per resource type its carrying limit and the pickable that
// drops it, and the pictures of resource counts. Held by the settings store as
// sceneObjectConfig.
#include <map>
#include <string>
#include <vector>

#include "foundation/config/config_asset.h"

namespace world {

class ResItemInfo;

enum class BuildResType : int { Brick = 0, Wood = 1, Seed = 2 };

class SceneObjectConfig : public foundation::ConfigAsset {
 public:
  struct ResTypeConfig {
    BuildResType resType = BuildResType::Brick;
    int maxCount = 0;
    std::string templateName;  // the resource pickable of that type ("template" in data)
  };
  std::vector<ResTypeConfig> resTypeConfigs;
  std::vector<std::string> resCountSprites;

  // The entry of a type; none when the config has none.
  const ResTypeConfig* Get(BuildResType type) const;
  // The carrying limit of a type; 0 (logged) for a type the config does not list.
  int GetMaxResCount(BuildResType type) const;
  // The resource pickable template of a type; empty without one.
  const std::string& GetBuildResTemplate(BuildResType type) const;
  // The resource kind that the type's template drops; none without template or when the
  // template's pickable is no resource.
  const ResItemInfo* GetResItemInfo(BuildResType type) const;
  // The picture of a shown count; empty (logged) outside the list.
  const std::string& GetSpriteByResCount(int count) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override;
  bool ReadsFieldsAlone() const override { return true; }
  std::unique_ptr<ConfigAsset> Clone() const override { return std::make_unique<SceneObjectConfig>(*this); }

 private:
  // A later entry of a type replaces an earlier one.
  std::map<BuildResType, size_t> resTypeConfigDict_;
};

}  // namespace world
