/*
 * Keeps the level's grid of cells and the id tables of scene objects and pickables. Reset sizes
 * the grid and fixes its origin, so it must run before objects are registered or positions
 * converted. Registering a scene object gives it an id, adds its mask to the cells it covers and
 * stores a reference in its centre cell; removal undoes these. Placement checks read the masks,
 * while area queries read the centre references. ResetForGameStart empties both tables and the
 * grid once, and ids start again from 0.
 */
#include "world/map/map_manager.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/pool/pool.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "hud/camera/camera_manager.h"
#include "match/role/role.h"
#include "match/team/team_manager.h"
#include "world/map/map.h"
#include "world/pickables/pickable_object.h"
#include "world/scene_objects/scene_object_base.h"

namespace world {

namespace {

std::string NameOf(const engine::Ref<SceneObjectBase>& so) {
  SceneObjectBase* p = so.get();
  return p ? p->node().name() : std::string("null");
}

// An object without an entity has mask 0: it is registered and queries find it, but it blocks no
// placement.
int MaskOf(const SceneObjectBase& so) {
  foundation::Entity* e = so.entity();
  return e ? e->MapMask : 0;
}

}  // namespace

// ---- Grid ----

void MapManager::Grid::AddSceneObject(SceneObjectBase& so) {
  // The whole mask must equal Grass; a mask that joins Grass with another bit goes to the `other`
  // slot.
  const bool isGrass = MaskOf(so) == foundation::ToInt(foundation::MapMaskEnum::Grass);
  engine::Ref<SceneObjectBase>& slot = isGrass ? grass : other;
  // A filled slot is reported and then overwritten. The earlier object keeps its id in the table,
  // but cell queries no longer find it here.
  if (slot)
    engine::log::WarningF(isGrass ? "Grid ({0}, {1}) Add SceneObject Error: {2}, grass({3}) is not null"
                                  : "Grid ({0}, {1}) Add SceneObject Error: {2}, other({3}) is not null",
                          x, y, so.node().name(), NameOf(slot));
  slot = engine::Ref<SceneObjectBase>(&so);
}

// The slot is chosen by the object's mask at this moment, so the mask must be the one it was added
// with. The slot's content is not compared with the object.
void MapManager::Grid::RemoveSceneObject(SceneObjectBase& so) {
  const bool isGrass = MaskOf(so) == foundation::ToInt(foundation::MapMaskEnum::Grass);
  engine::Ref<SceneObjectBase>& slot = isGrass ? grass : other;
  if (!slot)
    engine::log::WarningF(isGrass ? "Grid ({0}, {1}) Remove SceneObject Error: {2}, grass is null"
                                  : "Grid ({0}, {1}) Remove SceneObject Error: {2}, other is null",
                          x, y, so.node().name());
  slot.reset();
}

void MapManager::Grid::Clear() {
  mapMask = 0;
  grass.reset();
  other.reset();
}

std::string MapManager::Grid::ToString() const {
  return engine::Format("({0}, {1}) grass: {2} other {3}", x, y, NameOf(grass), NameOf(other));
}

// ---- life ----

MapManager* MapManager::Instance(engine::Context* ctx) { return engine::InstanceOf<MapManager>(ctx); }

MapManagerEvents& MapManager::Events(engine::Context& ctx) { return ctx.Service<MapManagerEvents>(); }

void MapManager::Awake() {
  if (!engine::ClaimInstance(this)) engine::log::Error("A second MapManager in the scene");
  auto* e = GetComponent<foundation::Entity>();
  // The registry needs an entity of its own to carry the scene objects' team id, so one is added
  // when the node has none.
  if (!e) e = &node().AddComponent<foundation::Entity>();
  entity_ = engine::Ref<foundation::Entity>(e);
  e->TeamId = match::TeamIdGenerator::DefaultSceneObjectTeamId;
  view_ = engine::Ref<engine::room::RoomView>(GetComponent<engine::room::RoomView>());
  if (!view_) engine::log::Error("MapManager has no RoomView: its remote calls cannot travel");
  idsBuff_.reserve(64);
  posesBuff_.reserve(64);
  soIdsBuff_.reserve(64);
}

foundation::Entity* MapManager::entity() const { return entity_.get(); }

void MapManager::OnDestroy() { engine::ReleaseInstance(this); }

void MapManager::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadNodeRef(f, "waitingRoom", waitingRoom); }

// The object carries its own id, which makes the lookup constant in time. The id counts only if
// that slot still holds this very object's handle, so a stale number, or one whose slot now
// belongs to another object, gives -1.
template <class T>
int MapManager::IdIn(const IdTable<T>& t, const T& o) {
  const int id = o.registryId_;
  return id >= 0 && static_cast<size_t>(id) < t.slots.size() && t.slots[static_cast<size_t>(id)].handle() == o.handle() ? id
                                                                                                                     : -1;
}

// Null both for an id outside the table and for a slot whose object no longer exists.
template <class T>
T* MapManager::AtId(const IdTable<T>& t, int id) {
  return id >= 0 && static_cast<size_t>(id) < t.slots.size() ? t.slots[static_cast<size_t>(id)].get() : nullptr;
}

template <class T>
void MapManager::Put(IdTable<T>& t, int id, T& o) {
  const size_t at = static_cast<size_t>(id);
  // The id is the slot's index, so the table grows up to it, and ids skipped on the way stay as
  // empty slots.
  if (at >= t.slots.size()) t.slots.resize(at + 1);
  // Generation 0 marks a slot that holds no reference. Testing it instead of get() keeps the count
  // right when the slot's object is gone but was never erased: that slot was counted already.
  if (t.slots[at].handle().generation == 0) ++t.count;
  t.slots[at] = engine::Ref<T>(&o);
  o.registryId_ = id;
}

// The id must lie inside the table, as one from IdIn does. The slot is emptied but not taken out,
// because removing it would shift the ids of all later objects.
template <class T>
void MapManager::Erase(IdTable<T>& t, int id) {
  engine::Ref<T>& slot = t.slots[static_cast<size_t>(id)];
  if (T* o = slot.get()) o->registryId_ = -1;
  if (slot.handle().generation != 0) --t.count;
  slot.reset();
}

// The result is a snapshot, so a caller may unregister or despawn objects while looping over it.
// Slots whose object is gone are left out, so it can be shorter than `count`.
template <class T>
std::vector<std::pair<int, T*>> MapManager::InIdOrder(const IdTable<T>& t) {
  std::vector<std::pair<int, T*>> out;
  out.reserve(static_cast<size_t>(t.count));
  for (size_t id = 0; id < t.slots.size(); ++id)
    if (T* o = t.slots[id].get()) out.push_back({static_cast<int>(id), o});
  return out;
}

template <class T>
void MapManager::Clear(IdTable<T>& t) {
  // Objects that are still alive lose their id first, so that a pooled one used again later does
  // not carry an old number.
  for (auto& slot : t.slots)
    if (T* o = slot.get()) o->registryId_ = -1;
  t.slots.clear();
  t.count = 0;
}

const MapManager::Grid* MapManager::GridAt(int x, int y) const {
  return InGrid(x, y) ? &Cell(x, y) : nullptr;
}

// Rebuilds the cells only; the id tables and their counters stay as they are.
void MapManager::Reset(int width, int height) {
  Map* map = Map::Instance(&context());
  // The origin follows the current map and the cell counts follow the arguments. Map::OnCreate
  // makes itself current and passes its own size, so there the two agree.
  const int w = map ? map->width : width;
  const int h = map ? map->height : height;
  // A width of 100 gives xStart = -50, so column 0 lies at world x = -50 and column 50 at 0.
  xStart = -(w / 2);
  yStart = -(h / 2);
  xGridCount = std::max(0, width);
  yGridCount = std::max(0, height);
  cells_.clear();
  cells_.reserve(static_cast<size_t>(xGridCount) * static_cast<size_t>(yGridCount));
  // Cells are stored row by row with x running fastest, the order in which Row(y)[x] reads them.
  // Swapping the loops would break that lookup.
  for (int y = 0; y < yGridCount; ++y)
    for (int x = 0; x < xGridCount; ++x) cells_.push_back(Grid{0, x, y, {}, {}});
  // The cached corners are world positions worked out from the old origin.
  getGridVerticesRecords_.clear();
}

void MapManager::ResetForGameStart() {
  if (isGameStarted_) {
    engine::log::Error("ResetForGameStart can only call once per a game");
    return;
  }
  engine::Pool& pool = context().Service<engine::Pool>();
  // Loops over a snapshot, so a pickable that unregisters itself as it despawns does not disturb
  // the loop. The Clear that follows takes care of those still in the table.
  for (auto& [id, po] : PickableObjectsInIdOrder()) pool.Despawn(&po->node());
  Clear(pickableObjects_);
  // Starting from 0 again keeps the match's ids independent of how many were used up before it.
  pickableObjectID_ = 0;
  for (auto& [id, so] : SceneObjectsInIdOrder()) pool.Despawn(&so->node());
  // The cells are cleared after the despawns: an object that unregisters itself while despawning
  // would otherwise find its slot empty and log a warning.
  for (Grid& g : cells_) g.Clear();
  Clear(sceneObjects_);
  sceneObjectID_ = 0;
  if (engine::Node* wr = waitingRoom.get()) context().Destroy(wr);
  isGameStarted_ = true;
}

bool MapManager::IsMapLoadingFinished() const {
  Map* map = Map::Instance(&context());
  return map && map->LoadFinished;
}

void MapManager::UpdateForCheckMap() {
  if (Map* map = Map::Instance(&context())) Reset(map->width, map->height);
}

// ---- registration ----

void MapManager::AddSceneObjectRecord(SceneObjectBase& so) {
  const std::string& name = so.node().name();
  const engine::Vector3 pos = so.node().position();
  // A wrong height or a rectangle off the lattice is only logged; the object is registered all the
  // same.
  if (!engine::mathf::Approximately(pos.y, 0)) engine::log::ErrorF("场景部件位置错误 {0}: y轴位置必须为0", name);
  if (!so.BindRect.IsAlignToSize(xStart, yStart, GridAlignSize)) engine::log::ErrorF("场景部件位置错误 {0}: 必须对齐到网格", name);
  if (const int known = IdIn(sceneObjects_, so); known >= 0) {
    // Taking a second id would leave the first one in the table.
    engine::log::ErrorF("Scene object {0} is already registered as {1}: not registered again", name, known);
    return;
  }
  // The counter just moves forward, so the id of a removed object is not given to another one
  // before ResetForGameStart. It advances even when the id is then refused.
  const int id = sceneObjectID_++;
  if (id >= kIdLimit) {
    engine::log::ErrorF("Scene object {0} not registered: id {1} is past the registry's bound", name, id);
    return;
  }
  Put(sceneObjects_, id, so);
  const int cx = so.BindRect.CenterX(), cy = so.BindRect.CenterY();
  // An object centred outside the grid keeps the id it has just received, but marks no cells and
  // is not found by area queries.
  if (!InGrid(cx, cy)) {
    engine::log::ErrorF("场景部件位置错误 {0}:[{1},{2}], 预期范围为[{3},{4}]", name, cx, cy, xGridCount, yGridCount);
    return;
  }
  // The mask covers the whole footprint, while the reference goes to the centre cell alone. An
  // area query therefore reports a large object once, not once per covered cell.
  Locate(so.BindRect, MaskOf(so));
  Cell(cx, cy).AddSceneObject(so);
}

void MapManager::RemoveSceneObjectRecord(SceneObjectBase& so) {
  const int id = IdIn(sceneObjects_, so);
  // An unregistered object is ignored, so a second removal does nothing.
  if (id < 0) return;
  // BindRect and the mask must still be those used at registration; an object that moved in
  // between would clear other cells and leave its old marks behind.
  Remove(so.BindRect, MaskOf(so));
  Erase(sceneObjects_, id);
  const int cx = so.BindRect.CenterX(), cy = so.BindRect.CenterY();
  if (!InGrid(cx, cy)) {
    engine::log::ErrorF("移除非法位置的场景部件 [{0}, {1}] 预期范围是[{2}, {3}]", cx, cy, xGridCount, yGridCount);
    return;
  }
  Cell(cx, cy).RemoveSceneObject(so);
}

void MapManager::AddPickableObjectRecord(PickableObject& po) {
  const engine::Vector3 pos = po.node().position();
  if (!engine::mathf::Approximately(pos.y, 0)) engine::log::ErrorF("可拾取道具位置错误 {0}: y轴必须为0({1})", po.node().name(), pos.y);
  if (const int known = IdIn(pickableObjects_, po); known >= 0) {
    engine::log::ErrorF("Pickable {0} is already registered as {1}: not registered again", po.node().name(), known);
    return;
  }
  const int id = pickableObjectID_++;
  if (id >= kIdLimit) {
    engine::log::ErrorF("Pickable {0} not registered: id {1} is past the registry's bound", po.node().name(), id);
    return;
  }
  // A pickable gets an id and nothing else: no mask and no cell reference, so CanLocate and the
  // area queries do not see it.
  Put(pickableObjects_, id, po);
}

void MapManager::RemovePickableObjectRecord(PickableObject& po) {
  const int id = IdIn(pickableObjects_, po);
  if (id >= 0) Erase(pickableObjects_, id);
}

int MapManager::SceneObjectId(const SceneObjectBase* so) const { return so ? IdIn(sceneObjects_, *so) : -1; }

int MapManager::PickableObjectId(const PickableObject* po) const { return po ? IdIn(pickableObjects_, *po) : -1; }

SceneObjectBase* MapManager::SceneObjectById(int id) const { return AtId(sceneObjects_, id); }

PickableObject* MapManager::PickableObjectById(int id) const { return AtId(pickableObjects_, id); }

std::vector<std::pair<int, SceneObjectBase*>> MapManager::SceneObjectsInIdOrder() const { return InIdOrder(sceneObjects_); }

std::vector<std::pair<int, PickableObject*>> MapManager::PickableObjectsInIdOrder() const {
  return InIdOrder(pickableObjects_);
}

// ---- conversions ----

void MapManager::WorldToGrid(float x, float y, int& xGrid, int& yGrid) const {
  // Rounding puts cell centres on whole world coordinates. With xStart = -50, a world x of 3.4
  // becomes 53.4 and then column 53, which GridToWorld turns back into 3. The result is not
  // clamped and may lie outside the grid.
  xGrid = engine::mathf::RoundToInt(x - static_cast<float>(xStart));
  yGrid = engine::mathf::RoundToInt(y - static_cast<float>(yStart));
}

engine::Vector2Int MapManager::WorldToGrid(engine::Vector3 pos) const {
  engine::Vector2Int g;
  // The grid's y axis is the world's z axis; the height is dropped.
  WorldToGrid(pos.x, pos.z, g.x, g.y);
  return g;
}

engine::Vector3 MapManager::GridToWorld(int gx, int gy) const {
  return engine::Vector3(static_cast<float>(gx + xStart), 0, static_cast<float>(gy + yStart));
}

GridRect MapManager::GenGridRect(engine::Vector3 center, int gridWidth, int gridHeight) const {
  engine::Vector2Int c = WorldToGrid(center);
  // Both sizes must be even, as the GridRect constructor demands.
  return GridRect(c.x, c.y, gridWidth, gridHeight);
}

// Gives a half-open cell range clipped to the grid. With xStart = -50 and 100 columns, x = 0 and w
// = 8 give 46 to 54, which is columns 46 to 53. A rectangle wholly outside ends with a start not
// below its end, so the callers' loops run zero times.
void MapManager::GetGridRangeWorld(float x, float y, float w, float h, int& x0, int& y0, int& x1, int& y1) const {
  WorldToGrid(x - w / 2, y - h / 2, x0, y0);
  WorldToGrid(x + w / 2, y + h / 2, x1, y1);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, xGridCount);
  y1 = std::min(y1, yGridCount);
}

void MapManager::GetGridRangeWorld(const engine::Rect& rect, int& x0, int& y0, int& x1, int& y1) const {
  engine::Vector2 c = rect.center();
  GetGridRangeWorld(c.x, c.y, rect.width, rect.height, x0, y0, x1, y1);
}

void MapManager::GetGridRangeGrid(int gridX, int gridY, int width, int height, int& x0, int& y0, int& x1, int& y1) const {
  x0 = gridX - width / 2;
  y0 = gridY - height / 2;
  // The end is taken from the start before clipping, so a range at the border shrinks and does not
  // slide inwards: gridX 1 with width 4 gives -1 to 3, then 0 to 3. An odd width of 3 around
  // column 10 gives columns 9 to 11.
  x1 = x0 + width;
  y1 = y0 + height;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, xGridCount);
  y1 = std::min(y1, yGridCount);
}

// The reference points into the cache, so it must not be kept across a Reset, which empties it.
const std::vector<engine::Vector3>& MapManager::GetGridVertices(int xGrid, int yGrid) {
  // x fills the upper 32 bits and y the lower ones. Without the cast to uint32_t a negative y
  // would be sign-extended and flip the bits of x.
  const int64_t key = (static_cast<int64_t>(xGrid) << 32) ^ static_cast<uint32_t>(yGrid);
  auto it = getGridVerticesRecords_.find(key);
  if (it != getGridVerticesRecords_.end()) return it->second;
  engine::Vector3 p = GridToWorld(xGrid, yGrid);
  return getGridVerticesRecords_[key] = {p, p + engine::Vector3(0, 0, 1), p + engine::Vector3(1, 0, 1),
                                         p + engine::Vector3(1, 0, 0)};
}

// ---- placement ----

bool MapManager::CanLocate(int xGrid, int yGrid, int width, int height, int avoidMapMask) const {
  // An empty footprint fits everywhere, even outside the grid.
  if (width <= 0 || height <= 0) return true;
  const int x0 = xGrid - width / 2, y0 = yGrid - height / 2;
  const int x1 = x0 + width, y1 = y0 + height;
  // Nothing is clipped here, unlike in GetGridRangeGrid: a footprint that sticks out by one cell
  // is refused.
  if (x0 < 0 || y0 < 0 || x1 > xGridCount || y1 > yGridCount) return false;
  for (int y = y0; y < y1; ++y) {
    const Grid* row = Row(y);
    for (int x = x0; x < x1; ++x)
      if (row[static_cast<size_t>(x)].mapMask & avoidMapMask) return false;
  }
  return true;
}

bool MapManager::CanLocate(engine::Vector3 position, int width, int height, int avoidMapMask) const {
  int gx, gy;
  WorldToGrid(position.x, position.z, gx, gy);
  return CanLocate(gx, gy, width, height, avoidMapMask);
}

void MapManager::Locate(const GridRect& r, int mapMask) { Locate(r.CenterX(), r.CenterY(), r.Width(), r.Height(), mapMask); }

// Bits are added with OR, so grass and another object can mark the same cell. Cells outside the
// grid are skipped without a report.
void MapManager::Locate(int xGrid, int yGrid, int width, int height, int mapMask) {
  int x0, y0, x1, y1;
  GetGridRangeGrid(xGrid, yGrid, width, height, x0, y0, x1, y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) Cell(x, y).mapMask |= mapMask;
}

// Clears the given bits and leaves the others. A cell does not count how many objects set a bit,
// so this relies on footprints with a common bit not overlapping.
void MapManager::Remove(int xGrid, int yGrid, int width, int height, int mapMask) {
  int x0, y0, x1, y1;
  GetGridRangeGrid(xGrid, yGrid, width, height, x0, y0, x1, y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) Cell(x, y).mapMask &= ~mapMask;
}

void MapManager::Remove(const GridRect& r, int mapMask) { Remove(r.CenterX(), r.CenterY(), r.Width(), r.Height(), mapMask); }

// Each try draws x and then y, and after 16 misses the result is InValidPos, which callers
// recognise by its non-finite x. A miss does not prove that the grid is full. The number of tries
// affects every later draw, so changing it changes the levels that a seed gives.
engine::Vector3 MapManager::RandomGridPositon(int xGridSize, int yGridSize, int mapMask) {
  engine::Random& random = context().random();
  for (int i = 0; i < 16; ++i) {
    const int x = random.Range(0, xGridCount);
    const int y = random.Range(0, yGridCount);
    if (CanLocate(x, y, xGridSize, yGridSize, mapMask)) return GridToWorld(x, y);
  }
  return foundation::Helper::InValidPos;
}

engine::Vector3 MapManager::RandomPosition(int width, int height) {
  engine::Random& random = context().random();
  // The upper bound is exclusive: a width of 100 draws from -50 to 49, the columns of the grid.
  // Masks are not looked at, so the point may lie on a blocked cell.
  const int x = random.Range(-width / 2, width / 2);
  const int z = random.Range(-height / 2, height / 2);
  return engine::Vector3(static_cast<float>(x), 0, static_cast<float>(z));
}

engine::Vector3 MapManager::RandomPosition() {
  Map* map = Map::Instance(&context());
  return map ? RandomPosition(map->width, map->height) : RandomPosition(xGridCount, yGridCount);
}

engine::Vector3 MapManager::GetDropPositon(engine::Vector3 origin, int avoidMask) const {
  // A free cell returns the origin exactly as given; otherwise the result is snapped to a cell's
  // position.
  if (CanLocate(origin, 1, 1, avoidMask)) return origin;
  int x0, y0, x1, y1;
  GetGridRangeWorld(origin.x, origin.z, 8, 8, x0, y0, x1, y1);
  // Distances are measured in cells from the middle of the 8 by 8 range, which is the origin's own
  // cell as long as the grid's border has not clipped the range.
  const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  int best = -1, bx = 0, by = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (Cell(x, y).mapMask & avoidMask) continue;
      const int d = (mx - x) * (mx - x) + (my - y) * (my - y);
      // The strict comparison keeps the first of equally near cells, the one with the lowest y and
      // then the lowest x, so the choice is the same wherever the masks are the same.
      if (best < 0 || d < best) {
        best = d;
        bx = x;
        by = y;
      }
    }
  // With no free cell in range the origin is returned although it is blocked, so callers get a
  // usable position in either case.
  return best < 0 ? origin : GridToWorld(bx, by);
}

// ---- queries ----

SceneObjectBase* MapManager::GetNearestDestroyableSceneObject(engine::Vector3 from, float x, float y, float w, float h) const {
  int x0, y0, x1, y1;
  // Objects are found by their centre cell, so one whose footprint reaches into the area from
  // outside is not considered.
  GetGridRangeWorld(x, y, w, h, x0, y0, x1, y1);
  SceneObjectBase* best = nullptr;
  float bestD = 0;
  for (int gy = y0; gy < y1; ++gy)
    for (int gx = x0; gx < x1; ++gx) {
      const Grid& g = Cell(gx, gy);
      // Each cell offers one candidate: its grass if there is any, and otherwise the other object.
      SceneObjectBase* so = g.grass.get();
      if (!so) so = g.other.get();
      if (!so || !foundation::EntityExtersion::IsDestroyableBlock(so->entity())) continue;
      const float d = engine::Vector3::Distance(from, so->node().position());
      if (!best || d < bestD) {
        best = so;
        bestD = d;
      }
    }
  return best;
}

// Appends to `result` without clearing it, row by row and with a cell's grass before its other
// object.
void MapManager::GetSceneObjectsByRect(std::vector<SceneObjectBase*>& result, const engine::Rect& rect) const {
  int x0, y0, x1, y1;
  GetGridRangeWorld(rect, x0, y0, x1, y1);
  for (int gy = y0; gy < y1; ++gy) {
    const Grid* row = Row(gy);
    for (int gx = x0; gx < x1; ++gx) {
      const Grid& g = row[static_cast<size_t>(gx)];
      if (SceneObjectBase* so = g.grass.get()) result.push_back(so);
      if (SceneObjectBase* so = g.other.get()) result.push_back(so);
    }
  }
}

void MapManager::GetSceneObjectsByPosition(std::vector<SceneObjectBase*>& result, engine::Vector3 position,
                                           float viewScale) const {
  hud::CameraManager* cam = hud::CameraManager::Instance();
  // Without a camera the visible ground is unknown, so nothing is added.
  if (!cam) return;
  GetSceneObjectsByRect(result, cam->GetGroundRectByBindPosition(position, viewScale));
}

void MapManager::GetSceneObjectsByPosition(std::vector<SceneObjectBase*>& result, engine::Vector3 position, int gridWidth,
                                           int gridHeight) const {
  int gx, gy, x0, y0, x1, y1;
  WorldToGrid(position.x, position.z, gx, gy);
  // The size is in cells around the position's cell: a gridWidth of 4 scans from gx - 2 to gx + 1,
  // less whatever lies outside the grid.
  GetGridRangeGrid(gx, gy, gridWidth, gridHeight, x0, y0, x1, y1);
  for (int y = y0; y < y1; ++y) {
    const Grid* row = Row(y);
    for (int x = x0; x < x1; ++x) {
      const Grid& g = row[static_cast<size_t>(x)];
      if (SceneObjectBase* so = g.grass.get()) result.push_back(so);
      if (SceneObjectBase* so = g.other.get()) result.push_back(so);
    }
  }
}

}  // namespace world
