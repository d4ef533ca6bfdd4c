#pragma once
// The catalogue of map levels: a map is known by its slot index, its scene id.
#include <string>
#include <vector>

#include "foundation/config/config_asset.h"

namespace engine {
class Random;
}

namespace foundation {

class LoadingConfig : public ConfigAsset {
 public:
  struct Slot {
    std::string title;
    std::string scene;             // scene path of the map level
    std::string loadingThumbnail;  // picture path shown while it loads
  };
  std::vector<Slot> slots;

  int SceneCount() const { return static_cast<int>(slots.size()); }
  // Ids outside 0..SceneCount-1 are refused (logged) and slot 0 is read instead; with no slots
  // at all the texts are empty.
  std::string GetSceneTitle(int id) const;
  std::string GetSceneThumbnail(int id) const;
  std::string GetSceneName(int id) const;
  // The first slot whose scene is `scene`; -1 (logged) when none.
  int GetSceneId(const std::string& scene) const;
  // A uniformly random slot; 0 (logged) without slots.
  int GetRandomSceneId(engine::Random& random) const;
  int GetRandomSceneId() const;
  // A stored or received scene id made safe: itself when it names a slot, else 0 (logged).
  int CheckSceneId(int id) const;

  void Load(const engine::Json& f, ConfigReader& r) override;

 private:
  const Slot* SlotOf(int id) const;
};

}  // namespace foundation
