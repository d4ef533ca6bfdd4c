#pragma once
// The generator tables of map levels: which scene-object kinds (MapGeneratorInfo) and which
// pickable templates (ItemGeneratorInfo) a level scatters and in what shares, and a plain list
// of templates to draw one from (SceneNodeListInfo, chests). Every draw comes from the context's
// shared random generator, so a level seeded alike builds alike on every client.
#include <string>
#include <utility>
#include <vector>

#include "foundation/config/config_asset.h"

namespace engine {
class Random;
}

namespace world {

class SceneObjectInfo;

class MapGeneratorInfo : public foundation::ConfigAsset {
 public:
  struct SceneObjectConfig {
    std::string name;
    std::vector<const SceneObjectInfo*> objects;
    int rate = 0;
    bool noRepeat = false;
    bool disable = false;
  };
  float generateRate = 0;
  std::vector<SceneObjectConfig> configList;

  // The sum of the rates of all configs, disabled ones included.
  int GetTotalRate() const;
  // Kinds with their counts, in the order they were first drawn; empty (logged) for an empty
  // table or a total rate of 0.
  std::vector<std::pair<const SceneObjectInfo*, int>> Shuff(int totalCount, engine::Random& random) const;
  std::vector<const SceneObjectInfo*> RandomCount(const SceneObjectConfig& config, int count, engine::Random& random) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class ItemGeneratorInfo : public foundation::ConfigAsset {
 public:
  struct ItemConfig {
    std::string name;
    int rate = 0;
    std::vector<std::string> sceneNodes;  // pickable templates
  };
  float generateRate = 0;
  std::vector<ItemConfig> configList;

  int GetTotalRate() const;
  // Templates with their counts, in the order they were first drawn; empty (logged) for an
  // empty table or a total rate of 0.
  std::vector<std::pair<std::string, int>> Shuff(int totalCount, engine::Random& random) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class SceneNodeListInfo : public foundation::ConfigAsset {
 public:
  std::vector<std::string> objects;  // templates
  // A uniformly drawn member; empty (logged) when the list is empty.
  std::string GenOne(engine::Random& random) const;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace world
