#pragma once
// Baked navigation meshes of the shipped levels: each level scene's map names its file
// ("navMesh"); the nav_bake tool writes them from the levels as a client loads them, and a
// client places a file's polygons instead of building while the file still matches its level.
#include <functional>
#include <string>
#include <vector>

namespace engine {
class NavigationWorld;
}

namespace app {

struct LevelNavigation {
  std::string scene;      // "Maps/Map01"
  std::string bakedFile;  // the file its map names, under the designer data; empty: none named
  bool built = false;     // the level's mesh was made (from the file or built)
  bool fromBaked = false; // ... and read from that file, which therefore matches the level
};

// The level scenes below "<designerData>/scenes/Maps", by name.
std::vector<std::string> LevelScenes(const std::string& designerData);
struct LevelNavigationOptions {
  std::string bakeTo;       // non-empty: the made mesh is written there (built false, logged, on failure)
  bool placeBaked = true;   // false: built even when the level's file matches
  // Called with the made mesh while its context lives.
  std::function<void(engine::NavigationWorld&)> inspect;
};
// Loads the level alone in a fresh client context as a match does (its registry, then the scene)
// until its mesh is made.
LevelNavigation LoadLevelNavigation(const std::string& designerData, const std::string& scene,
                                    const LevelNavigationOptions& options = {});

}  // namespace app
