/*
 * Lists the level scenes of the designer data and loads one of them in an engine context of its
 * own to get its navigation mesh. LoadLevelNavigation sets up the context, adds the registry node,
 * loads the scene and steps frames until the mesh exists; inspecting and writing come after that.
 * The context ends with the call, so the caller keeps only the LevelNavigation result.
 */
#include "app/nav_bake.h"

#include <algorithm>
#include <filesystem>

#include "app/client_app.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/nav/navigation_world.h"
#include "engine/net/room_view.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/scene_objects/scene_object_base.h"

namespace app {

namespace fs = std::filesystem;

std::vector<std::string> LevelScenes(const std::string& designerData) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code form, a missing folder gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(fs::path(designerData) / "scenes" / "Maps", ec))
    if (e.is_regular_file() && e.path().extension() == ".json") out.push_back("Maps/" + e.path().stem().string());
  // Directory order is unspecified; sorting gives the same list on each run.
  std::sort(out.begin(), out.end());
  return out;
}

LevelNavigation LoadLevelNavigation(const std::string& designerData, const std::string& scene,
                                    const LevelNavigationOptions& options) {
  LevelNavigation res;
  res.scene = scene;
  engine::Context ctx(engine::Context::Options{.name = "nav_bake", .consoleLog = false});
  engine::Context::Scope scope(ctx);
  SetUpGameContext(ctx, designerData);
  // The match scene's registry, as a level finds it in a match.
  engine::Node* registry = ctx.CreateNode("MapManager");
  registry->AddComponent<engine::room::RoomView>().SetSceneViewId(2);
  registry->AddComponent<foundation::Entity>();
  registry->AddComponent<world::DigableSceneObjectMananger>();
  registry->AddComponent<world::MapManager>();
  if (!ctx.scenes().LoadScene(scene, engine::LoadSceneMode::Additive)) return res;
  world::Map* map = world::Map::Instance(&ctx);
  // Read before the name may be cleared below, so the caller learns it even when the file is not
  // used.
  if (map) res.bakedFile = map->navMesh;
  // The mesh is made as the map starts, in the first frame.
  if (map && !options.placeBaked) map->navMesh.clear();
  engine::NavigationWorld& nav = ctx.Service<engine::NavigationWorld>();
  // Stops after 600 frames, 10 s of game time, so a level that yields no mesh ends with built
  // false.
  for (int frame = 0; frame < 600 && !nav.hasNavMesh(); ++frame) ctx.Step(1.0f / 60);
  res.built = nav.hasNavMesh();
  res.fromBaked = nav.builtFromBaked();
  if (res.built && options.inspect) options.inspect(nav);
  if (!options.bakeTo.empty()) {
    if (!res.built)
      engine::log::ErrorF("{0}: no navigation mesh was made to bake", scene);
    else if (!nav.SaveBaked(options.bakeTo))
      res.built = false;
  }
  return res;
}

}  // namespace app
