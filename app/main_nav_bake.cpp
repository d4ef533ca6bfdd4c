// Writes the baked navigation mesh of every shipped level, to the file its map names:
//
//   nav_bake [DATA_DIR]      DATA_DIR: the designer data (default: this source tree's data/)
//
// Run it after changing a level or a piece that blocks the way; the tests fail while a level's
// file no longer matches it.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/nav_bake.h"

int main(int argc, char** argv) {
  const std::string arg = argc >= 2 ? argv[1] : "";
  if (arg == "--help" || arg == "-h" || argc > 2) {
    std::printf("usage: nav_bake [DATA_DIR]\nWrites each level's baked navigation mesh under DATA_DIR.\n");
    return argc > 2 ? 2 : 0;
  }
  const std::string data = arg.empty() ? std::string(MC_DATA_DIR) : arg;
  int failed = 0, baked = 0;
  for (const std::string& scene : app::LevelScenes(data)) {
    // The level names its file; a first load finds the name, the second writes the file.
    const app::LevelNavigation named = app::LoadLevelNavigation(data, scene);
    if (named.bakedFile.empty()) {
      std::printf("[session] nav_bake: %s names no baked mesh (\"navMesh\"); skipped\n", scene.c_str());
      continue;
    }
    const std::string file = (std::filesystem::path(data) / named.bakedFile).string();
    if (!app::LoadLevelNavigation(data, scene, {.bakeTo = file, .placeBaked = false}).built) {
      std::fprintf(stderr, "[session] nav_bake: error: %s could not be baked into %s\n", scene.c_str(), file.c_str());
      ++failed;
      continue;
    }
    std::printf("[session] nav_bake: %s -> %s\n", scene.c_str(), file.c_str());
    ++baked;
  }
  if (baked == 0 && failed == 0) std::fprintf(stderr, "[session] nav_bake: no level found under %s\n", data.c_str());
  return failed ? 1 : 0;
}
