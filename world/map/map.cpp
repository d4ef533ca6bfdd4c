/*
 * Turns level data into a playable level. The creation step caches start and circle points as
 * positions and sizes the MapManager grid; Start then adds the level's contents, and
 * FireLoadingFinishedEvent builds navigation and tells the listeners. CustomMap registers nodes
 * that are already placed and scatters items, while RandomMap draws both kinds and items from its
 * tables. Both ask MapManager for free spots and share the context's random generator, so the
 * order of the draws is part of the result. The position generators work on the cached points, so
 * they need the creation step to have run.
 */
#include "world/map/map.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/matching.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/nav/navigation_world.h"
#include "engine/pool/pool.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/data_root.h"
#include "foundation/settings/game_states.h"
#include "world/map/generator_info.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {

void ReadNodeRefs(const nlohmann::json& arr, const std::string& key, engine::LoadScope& scope,
                  std::vector<engine::Ref<engine::Node>>& out) {
  // The list takes the array's length before anything is read, so entry i of the data belongs to
  // out[i] whether or not the entries before it resolve.
  out.assign(arr.size(), engine::Ref<engine::Node>());
  for (size_t i = 0; i < arr.size(); ++i) scope.ReadNodeRefAt(arr, key.c_str(), i, out[i]);
}

// A missing or empty path leaves `out` as it was, which is how an optional table stays null. A
// path that names no config asset is reported under its key and sets `out` to null.
template <class T>
void ReadAssetPath(const nlohmann::json& f, const char* key, engine::LoadScope& scope, const T*& out) {
  std::string path;
  if (!scope.Read(f, key, path) || path.empty()) return;
  out = scope.context().Service<foundation::ConfigAssets>().Find<T>(path);
  if (!out) scope.Error(key, "no config asset " + path);
}

}  // namespace

// ---- Map ----

MapStatics& Map::Statics(engine::Context& ctx) { return ctx.Service<MapStatics>(); }

Map* Map::Instance(engine::Context* ctx) {
  return ctx ? Statics(*ctx).instance.get() : nullptr;
}

void Map::Awake() { OnCreate(); }

void Map::OnDestroy() {
  // A level unloaded mid-match must not leave its ambience looping.
  envSound.Stop();
  auto& s = Statics(context());
  // Another map may have become the current one before this one is destroyed; clearing the static
  // without the check would drop that newer map.
  if (s.instance.get() == this) s.instance.reset();
}

// UpdateForCheckMap runs this again, so each cached list is cleared before it is filled.
void Map::OnCreate() {
  // Set before MapManager::Reset is called below, because Reset takes the grid's origin from the
  // current map.
  Statics(context()).instance = engine::Ref<Map>(this);
  // The halving is done on integers: a width of 101 puts the left edge at -50, the same origin
  // that MapManager::Reset computes.
  Rect = engine::Rect(static_cast<float>(-(width / 2)), static_cast<float>(-(height / 2)), static_cast<float>(width),
                      static_cast<float>(height));
  FixedPoisonCirclePoints.clear();
  // Positions are copied here, so moving a node later has no effect until this step runs again.
  // References that do not resolve are skipped, which moves the later points up.
  for (auto& t : fixedPoisonCirclePointTransforms)
    if (engine::Node* n = t.get()) FixedPoisonCirclePoints.push_back(n->position());
  SingleStartPoints.clear();
  if (engine::Node* sp = startPointObjects.get())
    for (size_t i = 0; i < sp->childCount(); ++i) SingleStartPoints.push_back(sp->child(i)->position());
  TeamStartPoints.clear();
  for (auto& set : teamStartPoints) {
    TeamPoint tp;
    for (auto& p : set.points)
      if (engine::Node* n = p.get()) tp.points.push_back(n->position());
    // A set is kept even if none of its nodes resolved, so TeamStartPoints has the same indices as
    // teamStartPoints.
    TeamStartPoints.push_back(std::move(tp));
  }
  // This must come before anything is registered, since Reset replaces the cells together with
  // their masks and references.
  if (MapManager* map = MapManager::Instance(&context()))
    map->Reset(width, height);
  else
    engine::log::ErrorF("Map {0} woke without a map registry", node().name());
}

void Map::BuildNavigation() {
  if (width <= 0 || height <= 0) {
    engine::log::ErrorF("Map {0} of {1}X{2} cells has no ground to walk on", node().name(), width, height);
    return;
  }
  const std::vector<uint8_t> cells(static_cast<size_t>(width) * static_cast<size_t>(height), 1);
  engine::NavGrid grid;
  grid.width = width;
  grid.height = height;
  // Uses the registry's origin: on a map 100 cells wide, column 0 lies at x = -50 in both.
  grid.origin = {static_cast<float>(-(width / 2)), 0, static_cast<float>(-(height / 2))};
  grid.walkable = cells;
  // An unset navMesh is handed on as an empty path and does not go through DesignerDataPath.
  const std::string baked = navMesh.empty() ? std::string() : foundation::DesignerDataPath(context(), navMesh);
  context().Service<engine::NavigationWorld>().Build(grid, {}, {}, baked);
}

// Navigation comes first so that handlers of the event can already use it. During the first load
// LoadFinished is still false while Raise runs, so a handler that asks
// MapManager::IsMapLoadingFinished gets false.
void Map::FireLoadingFinishedEvent() {
  BuildNavigation();
  Statics(context()).LoadingFinished.Raise(this);
  LoadFinished = true;
}

std::vector<engine::Vector3> Map::GenPlayerPositions(const backend::Matching& matching) {
  auto* gs = foundation::GameStates::Instance(&context());
  // Without a GameStates the match counts as one player per team, which leads to the single start
  // points.
  const int perTeam = gs ? gs->GameInfo().playerPerTeam : 1;
  if (perTeam == 1) {
    const auto* roster = matching.PlayerInfos();
    return GenSignlePlayerPositions(roster ? static_cast<int>(roster->size()) : 0);
  }
  return GenTeamPlayerPositions(matching);
}

std::vector<engine::Vector3> Map::GenSignlePlayerPositions(int playerCount) {
  std::vector<engine::Vector3> out(static_cast<size_t>(std::max(0, playerCount)));
  // Checked before the first draw, so a failed call takes nothing from the shared random sequence.
  if (static_cast<int>(SingleStartPoints.size()) < playerCount) {
    engine::log::ErrorF("Gen positions failed, require count {0} > max count {1}", playerCount, SingleStartPoints.size());
    return out;
  }
  // Drawing from a shrinking copy keeps the points distinct and leaves SingleStartPoints whole for
  // the next call. With 3 points and 2 players the index comes from 0 to 2, then from 0 to 1.
  std::vector<engine::Vector3> left = SingleStartPoints;
  engine::Random& random = context().random();
  for (auto& p : out) {
    size_t k = static_cast<size_t>(random.Range(0, static_cast<int>(left.size())));
    p = left[k];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return out;
}

std::vector<engine::Vector3> Map::GenTeamPlayerPositions(const backend::Matching& matching) {
  std::vector<int64_t> teams;
  if (const auto* roster = matching.PlayerInfos())
    for (const auto& p : *roster) teams.push_back(p.team_id());
  return GenTeamPlayerPositions(teams);
}

// Each pass of the team loop takes the team of the first entry still in `roster`, draws one point
// set for it and removes all of that team's entries. Results are written by full-roster index, so
// they stay in the caller's order although entries are handled out of order.
std::vector<engine::Vector3> Map::GenTeamPlayerPositions(const std::vector<int64_t>& teamIds) {
  std::vector<engine::Vector3> out(teamIds.size());
  // Success is tracked apart from the position, because a zero vector may also be a real start
  // point.
  std::vector<bool> placed(teamIds.size(), false);
  std::vector<TeamPoint> sets = TeamStartPoints;
  // Remaining roster entries by their index in the full roster.
  std::vector<size_t> roster(teamIds.size());
  for (size_t i = 0; i < roster.size(); ++i) roster[i] = i;
  std::vector<int64_t> distinct;
  for (int64_t t : teamIds)
    if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
  const int teamCount = static_cast<int>(distinct.size());
  engine::log::Assert(static_cast<int>(sets.size()) >= teamCount,
                      engine::Format("teamCount = {0} TeamStartPoints.Count = {1}", teamCount, sets.size()));
  engine::Random& random = context().random();
  bool fellBack = false;
  for (int t = 0; t < teamCount && !roster.empty(); ++t) {
    // The front is a team not handled yet, since each pass erases every entry of its team; after
    // teamCount passes the roster is empty.
    const int64_t team = teamIds[roster.front()];
    TeamPoint set;
    // Once the sets have run out, `set` stays empty and all members of the team go to the fallback
    // below.
    if (!sets.empty()) {
      size_t k = static_cast<size_t>(random.Range(0, static_cast<int>(sets.size())));
      set = sets[k];
      sets.erase(sets.begin() + static_cast<std::ptrdiff_t>(k));
    }
    size_t next = 0;
    // Runs backwards so that erasing entry r does not shift the entries still to be visited.
    // Points therefore go to a team's last member first: for team ids {7, 8, 7}, entry 2 gets
    // points[0] and entry 0 gets points[1].
    for (size_t r = roster.size(); r-- > 0;) {
      const size_t entry = roster[r];
      if (teamIds[entry] != team) continue;
      const bool has = next < set.points.size();
      engine::log::Assert(has, engine::Format("player count = {0}, teamPoint.points.Length = {1}", teamIds.size(),
                                              set.points.size()));
      if (has) {
        out[entry] = set.points[next++];
        placed[entry] = true;
      } else {
        fellBack = true;
      }
      roster.erase(roster.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  engine::log::Assert(roster.empty(), engine::Format("{0} roster entries left without a team", roster.size()));
  // Whoever a team set could not place takes a distinct single start point instead.
  if (fellBack) {
    std::vector<engine::Vector3> left = SingleStartPoints;
    for (size_t i = 0; i < out.size(); ++i) {
      if (placed[i]) continue;
      // The entry keeps its zero position, and the loop goes on so that each entry left without a
      // point is logged.
      if (left.empty()) {
        engine::log::ErrorF("Gen team positions: no single start point left for roster entry {0}", i);
        continue;
      }
      size_t k = static_cast<size_t>(random.Range(0, static_cast<int>(left.size())));
      out[i] = left[k];
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  return out;
}

void Map::LoadMap(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "envSound", envSound.sound);
  scope.Read(f, "width", width);
  scope.Read(f, "height", height);
  // Clamped to zero because two negative sides would multiply to a positive GridCount: -10 by -10
  // would ask for 100 cells.
  if (width < 0 || height < 0) {
    scope.Error("width", "a map's size cannot be negative");
    width = std::max(width, 0);
    height = std::max(height, 0);
  }
  scope.ReadNodeRef(f, "startPointObjects", startPointObjects);
  auto it = f.find("teamStartPoints");
  if (it != f.end()) {
    if (!it->is_array()) {
      scope.Error("teamStartPoints", "expected an array of point lists");
    } else {
      // One set per data entry, made up front: a malformed entry is reported and stays an empty
      // set, so the sets after it keep their index.
      teamStartPoints.assign(it->size(), TeamStartPoint{});
      for (size_t i = 0; i < it->size(); ++i) {
        const std::string key = "teamStartPoints[" + std::to_string(i) + "]";
        if (!(*it)[i].is_array()) {
          scope.Error(key, "expected an array of node paths");
          continue;
        }
        ReadNodeRefs((*it)[i], key, scope, teamStartPoints[i].points);
      }
    }
  }
  scope.Read(f, "poisonCircleInfo", poisonCircleInfo);
  // Refuses a leading slash and ".." anywhere in the text, even inside a file name such as
  // "a..b.nav". Clearing the path makes BuildNavigation go on without a baked mesh.
  if (scope.Read(f, "navMesh", navMesh) && (navMesh.find("..") != std::string::npos || navMesh.starts_with('/'))) {
    scope.Error("navMesh", "expected a path under the designer data");
    navMesh.clear();
  }
  auto fixed = f.find("fixedPoisonCirclePointTransforms");
  if (fixed != f.end()) {
    if (fixed->is_array())
      ReadNodeRefs(*fixed, "fixedPoisonCirclePointTransforms", scope, fixedPoisonCirclePointTransforms);
    else
      scope.Error("fixedPoisonCirclePointTransforms", "expected an array of node paths");
  }
}

void Map::Load(const nlohmann::json& f, engine::LoadScope& scope) { LoadMap(f, scope); }

// ---- CustomMap ----

void CustomMap::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  LoadMap(f, scope);
  scope.ReadNodeRef(f, "rootNode", rootNode);
  ReadAssetPath(f, "itemGenInfo", scope, itemGenInfo);
}

// Placed pieces are registered before items are scattered, because GenItems finds free cells
// through the masks that registration writes. The loading event is raised even without a root node
// or an item table.
void CustomMap::Start() {
  if (engine::Node* root = rootNode.get()) Walk(*root);
  if (itemGenInfo) GenItems();
  FireLoadingFinishedEvent();
}

// Looks the registry up once for the whole recursion; without a MapManager nothing is registered.
void CustomMap::Walk(engine::Node& n) {
  if (!n.activeSelf()) return;
  if (MapManager* map = MapManager::Instance(&context())) Walk(n, *map);
}

// Goes depth first in child order. The registry hands out ids in the order of registration, so
// reordering the hierarchy changes the ids. A pickable or scene object ends the descent, and nodes
// nested below it are not registered.
void CustomMap::Walk(engine::Node& n, MapManager& map) {
  if (!n.activeSelf()) return;
  if (auto* po = n.GetComponent<PickableObject>()) {
    map.AddPickableObjectRecord(*po);
    return;
  }
  if (auto* so = n.GetComponent<SceneObjectBase>()) {
    map.AddSceneObjectRecord(*so);
    return;
  }
  // Just nodes without components serve as folders. Any other node stops the walk here, so its
  // children stay out of the registry too.
  if (!n.components().empty()) {
    engine::log::WarningF("{0} can not be taken into the map registry: its type is not known", n.path());
    return;
  }
  for (size_t i = 0; i < n.childCount(); ++i) Walk(*n.child(i), map);
}

void CustomMap::GenItems() {
  MapManager* map = MapManager::Instance(&context());
  if (!map) return;
  engine::Context& ctx = context();
  for (const auto& [tpl, count] : itemGenInfo->Shuff(GridCount(), ctx.random())) {
    for (int i = 0; i < count; ++i) {
      // A mask of -1 has every bit set, so any mark on the 2 by 2 cells rules a spot out. A
      // non-finite x means that no spot was found, and that item is dropped, not tried again.
      engine::Vector3 p = map->RandomGridPositon(2, 2, -1);
      if (!std::isfinite(p.x)) continue;
      engine::Node* n = ctx.Instantiate(tpl, p, node().rotation(), &node());
      if (!n) continue;
      // Registration gives the item an id but marks no cells, so it does not by itself keep later
      // items off the same spot.
      if (auto* po = n->GetComponent<PickableObject>())
        map->AddPickableObjectRecord(*po);
      else
        engine::log::ErrorF("Scattered item {0} has no PickableObject: not registered", tpl);
    }
  }
}

// ---- RandomMap ----

void RandomMap::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  LoadMap(f, scope);
  scope.Read(f, "needGenItem", needGenItem);
  ReadAssetPath(f, "itemGenInfo", scope, itemGenInfo);
  scope.Read(f, "needGenMap", needGenMap);
  ReadAssetPath(f, "mapGenInfo", scope, mapGenInfo);
}

void RandomMap::Start() {
  engine::Context& ctx = context();
  // Seeds before the first draw of either table. The same seed reproduces the level only while the
  // draws keep their number and order, so one extra draw changes everything after it.
  ctx.random().InitState(Statics(ctx).GenerateSeed);
  MapManager* map = MapManager::Instance(&context());
  if (needGenMap && mapGenInfo && map) {
    auto counts = mapGenInfo->Shuff(GridCount(), ctx.random());
    // Large kinds are placed first, while the most room is free. The sort must be stable: kinds of
    // equal area keep their drawn order, so the sequence of placements does not hang on how the
    // library sorts.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first->Area() > b.first->Area(); });
    for (const auto& [kind, count] : counts)
      for (int i = 0; i < count; ++i) {
        // A piece without a free spot is logged and left out, so a crowded map holds fewer pieces
        // than the table drew.
        engine::Vector3 p = map->RandomGridPositon(kind->xGridCount, kind->yGridCount, -1);
        if (std::isfinite(p.x))
          kind->Instantiate(p, &node());
        else
          engine::log::InfoF("找不到合适的生成位置{0}", kind->assetName());
      }
  }
  // Items continue the random sequence where the kinds left it, so switching needGenMap off also
  // changes where the items land.
  if (needGenItem && itemGenInfo && map) {
    for (const auto& [tpl, count] : itemGenInfo->Shuff(GridCount(), ctx.random()))
      for (int i = 0; i < count; ++i) {
        engine::Vector3 p = map->RandomGridPositon(2, 2, -1);
        if (std::isfinite(p.x)) ctx.Instantiate(tpl, p, node().rotation(), &node());
      }
  }
  FireLoadingFinishedEvent();
}

// ---- MapDecratorGenerator ----

void MapDecratorGenerator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "width", width);
  scope.Read(f, "height", height);
  scope.Read(f, "decratorTemplates", decratorTemplates);
  scope.Read(f, "maxCount", maxCount);
}

void MapDecratorGenerator::Awake() {
  if (maxCount <= 0) return;
  if (decratorTemplates.empty()) {
    engine::log::WarningF("{0}: no decorator templates, nothing generated", node().name());
    return;
  }
  engine::Context& ctx = context();
  engine::Random& random = ctx.random();
  for (int i = 0; i < maxCount; ++i) {
    float x = random.Range(0.0f, width);
    float z = random.Range(0.0f, height);
    // The upper bound of the integer Range is exclusive, so the list's size is the right limit.
    // Each decoration draws x, z and then the template, and this order has to stay for a seed to
    // give the same picture.
    const std::string& tpl = decratorTemplates[static_cast<size_t>(random.Range(0, static_cast<int>(decratorTemplates.size())))];
    // The draws run from 0 to the full size and are shifted by half of it, which centres the area
    // on zero: with width 100, an x of 30 becomes -20.
    ctx.Instantiate(tpl, engine::Vector3(x - width * 0.5f, 0, z - height * 0.5f), ctx.Service<engine::Pool>().TemplateRotation(tpl),
                    &node());
  }
}

}  // namespace world
