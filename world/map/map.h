#pragma once
// A map level's root: its size, start points, poison-circle points and ambient sound; its
// creation step makes the map registry build the level's grid. CustomMap registers the pieces
// and pickables placed under its root node and scatters items; RandomMap scatters kinds and
// items by generator tables and registers nothing; MapDecratorGenerator scatters decorations.
// Every draw comes from the context's shared random generator, seeded with the master's seed.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "foundation/audio/loopable_sound.h"

namespace backend {
class Matching;
}

namespace world {

class ItemGeneratorInfo;
class MapGeneratorInfo;
class Map;
class MapManager;

// Map's statics, one set per context.
struct MapStatics {
  engine::Ref<Map> instance;
  engine::Event<Map*> LoadingFinished;
  int GenerateSeed = 0;
};

class Map : public engine::Component {
 public:
  // Room views inside a level (its generators) take their ids from here up to the last scene
  // view id, so that they never meet the match scene's own.
  static constexpr int kLevelViewIdFirst = 900;
  struct TeamStartPoint {
    std::vector<engine::Ref<engine::Node>> points;
  };
  struct TeamPoint {
    std::vector<engine::Vector3> points;
  };

  foundation::LoopableSound envSound;  // the level's looping ambience (its owner starts and stops it)
  int width = 0;
  int height = 0;
  engine::Ref<engine::Node> startPointObjects;
  std::vector<TeamStartPoint> teamStartPoints;
  std::string poisonCircleInfo;
  std::vector<engine::Ref<engine::Node>> fixedPoisonCirclePointTransforms;
  // The level's baked navigation mesh under the designer data ("nav/Map01.nav", made by the
  // nav_bake tool), placed instead of a build while it matches the level; none: built.
  std::string navMesh;

  engine::Rect Rect;
  std::vector<engine::Vector3> SingleStartPoints;
  std::vector<TeamPoint> TeamStartPoints;
  std::vector<engine::Vector3> FixedPoisonCirclePoints;
  bool LoadFinished = false;

  // The current map of the context (the last one created), or none.
  static Map* Instance(engine::Context* ctx = engine::Context::Current());
  static MapStatics& Statics(engine::Context& ctx);
  int GridCount() const { return width * height; }

  // Builds the level's navigation mesh, raises LoadingFinished, then sets LoadFinished.
  void FireLoadingFinishedEvent();
  // The level's walkable ground: its whole rectangle, a cell a unit centred where the registry's
  // cells are. The blocking pieces carve their footprints out themselves (a NavMeshObstacle in
  // their templates), so a destroyed piece opens the way again.
  void BuildNavigation();
  // One start position per roster entry, in roster order.
  std::vector<engine::Vector3> GenPlayerPositions(const backend::Matching& matching);
  // Distinct random single start points; all zero (logged) when there are too few.
  std::vector<engine::Vector3> GenSignlePlayerPositions(int playerCount);
  std::vector<engine::Vector3> GenTeamPlayerPositions(const backend::Matching& matching);
  // The same over the roster's team ids. A team set that runs out of points, or too few sets,
  // is logged and that team falls back to distinct single start points.
  std::vector<engine::Vector3> GenTeamPlayerPositions(const std::vector<int64_t>& teamIds);
  // Runs the creation step again (map checks).
  void UpdateForCheckMap() { OnCreate(); }

  void Awake() override;
  void OnDestroy() override;
  // Data: "envSound", "width", "height", "startPointObjects" (node path), "teamStartPoints"
  // ([[paths...], ...]), "poisonCircleInfo", "fixedPoisonCirclePointTransforms" ([paths]),
  // "navMesh".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  virtual void OnCreate();
  void LoadMap(const nlohmann::json& fields, engine::LoadScope& scope);
};

class CustomMap : public Map {
 public:
  engine::Ref<engine::Node> rootNode;
  const ItemGeneratorInfo* itemGenInfo = nullptr;

  // Registers what the root node holds in walk order, scatters items, reports the end.
  void Start() override;
  // Data: Map's, "rootNode" (node path), "itemGenInfo" (asset path).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

  void Walk(engine::Node& node);
  void GenItems();

 private:
  void Walk(engine::Node& node, MapManager& map);
};

class RandomMap : public Map {
 public:
  bool needGenItem = true;
  const ItemGeneratorInfo* itemGenInfo = nullptr;
  bool needGenMap = true;
  const MapGeneratorInfo* mapGenInfo = nullptr;

  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class MapDecratorGenerator : public engine::Component {
 public:
  float width = 0;
  float height = 0;
  std::vector<std::string> decratorTemplates;
  int maxCount = 0;

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace world
