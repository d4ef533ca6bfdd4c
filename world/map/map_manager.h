#pragma once
// The room-wide map registry of the match scene: the cell grid of the loaded level (masks and
// the objects hooked to each cell), the id tables of scene objects and pickables with the two
// counters from which every client assigns the same ids in the same order, the placement and
// position queries, and the remote calls through which every client changes the world alike.
// One per context (Instance); it sits on a room view of its own and carries an Entity.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "engine/net/room_view.h"
#include "world/map/grid_rect.h"

namespace foundation {
class Entity;
}

namespace world {

class SceneObjectBase;
class SceneObjectInfo;
class Capsule;
class DigableSceneObject;
class PickableObject;
class PickableObjectInfo;

// MapManager's static events (one set per context).
struct MapManagerEvents {
  // A scene object created by a creation call, after it was spawned, started and registered.
  engine::Event<SceneObjectBase*> SceneObjectGenerated;
  // A scene object removed by a removal call, after it was despawned and unregistered.
  engine::Event<SceneObjectBase*> SceneObjectRemoved;
};

class MapManager : public engine::room::RoomBehaviour, public engine::room::RpcTarget {
 public:
  static constexpr int GridSize = 1;       // world units per cell
  static constexpr int GridAlignSize = 2;  // the lattice scene-object footprints align to

  // One cell: the OR of the map masks covering it and the two objects hooked to it.
  struct Grid {
    int mapMask = 0;
    int x = 0;
    int y = 0;
    engine::Ref<SceneObjectBase> grass;
    engine::Ref<SceneObjectBase> other;

    // Into the grass slot when the object's map mask is exactly Grass, else the other slot; an
    // occupied slot is overwritten with a warning.
    void AddSceneObject(SceneObjectBase& so);
    // Empties the slot chosen by the same rule, whatever it holds.
    void RemoveSceneObject(SceneObjectBase& so);
    void Clear();
    std::string ToString() const;
  };

  // Data: "waitingRoom" (node path in the scene).
  engine::Ref<engine::Node> waitingRoom;
  int xGridCount = 0;
  int yGridCount = 0;
  float LoadingProgress = 0;
  int xStart = 0;
  int yStart = 0;

  // The current context's registry (none outside the match scene).
  static MapManager* Instance(engine::Context* ctx = engine::Context::Current());
  static MapManagerEvents& Events(engine::Context& ctx);

  foundation::Entity* entity() const;
  engine::room::RoomView* view() const { return view_.get(); }
  bool isGameStarted() const { return isGameStarted_; }
  int sceneObjectID() const { return sceneObjectID_; }
  int pickableObjectID() const { return pickableObjectID_; }
  // The cells row by row, grids()[y][x]; read through until the next Reset.
  class GridRows {
   public:
    class Iterator {
     public:
      Iterator(const Grid* row, size_t width) : row_(row), width_(width) {}
      std::span<const Grid> operator*() const { return {row_, width_}; }
      Iterator& operator++() {
        row_ += width_;
        return *this;
      }
      bool operator!=(const Iterator& o) const { return row_ != o.row_; }

     private:
      const Grid* row_;
      size_t width_;
    };
    GridRows(const Grid* cells, size_t width, size_t height) : cells_(cells), width_(width), height_(height) {}
    size_t size() const { return height_; }
    std::span<const Grid> operator[](size_t y) const { return {cells_ + y * width_, width_}; }
    // An empty row ends a grid without cells at once, whatever its height.
    Iterator begin() const { return {cells_, width_}; }
    Iterator end() const { return {width_ ? cells_ + height_ * width_ : cells_, width_}; }

   private:
    const Grid* cells_;
    size_t width_;
    size_t height_;
  };
  GridRows grids() const {
    return {cells_.data(), static_cast<size_t>(xGridCount), static_cast<size_t>(yGridCount)};
  }
  const Grid* GridAt(int x, int y) const;

  // ---- life and loading ----
  // A new empty grid of width x height cells, its origin from the current Map's size (else from
  // these); the id tables and counters are kept.
  void Reset(int width, int height);
  // Once per match: despawns every registered object, empties cells, tables and counters,
  // destroys the waiting room; from then on the calls are not kept for later joiners.
  void ResetForGameStart();
  bool IsMapLoadingFinished() const;
  // Runs the creation step again (map checks).
  void UpdateForCheckMap();

  // ---- registration ----
  void AddSceneObjectRecord(SceneObjectBase& so);
  void RemoveSceneObjectRecord(SceneObjectBase& so);
  void AddPickableObjectRecord(PickableObject& po);
  void RemovePickableObjectRecord(PickableObject& po);
  // -1 when not registered.
  int SceneObjectId(const SceneObjectBase* so) const;
  int PickableObjectId(const PickableObject* po) const;
  SceneObjectBase* SceneObjectById(int id) const;
  PickableObject* PickableObjectById(int id) const;
  int SceneObjectCount() const { return sceneObjects_.count; }
  int PickableObjectCount() const { return pickableObjects_.count; }
  // Every registered object in id order.
  std::vector<std::pair<int, SceneObjectBase*>> SceneObjectsInIdOrder() const;
  std::vector<std::pair<int, PickableObject*>> PickableObjectsInIdOrder() const;

  // ---- grid conversions and ranges ----
  void WorldToGrid(float x, float y, int& xGrid, int& yGrid) const;
  engine::Vector2Int WorldToGrid(engine::Vector3 pos) const;
  void WorldToGrid(engine::Vector3 pos, int& xGrid, int& yGrid) const { WorldToGrid(pos.x, pos.z, xGrid, yGrid); }
  engine::Vector3 GridToWorld(int gx, int gy) const;
  engine::Vector3 GetGridPositon(int xGrid, int yGrid) const { return GridToWorld(xGrid, yGrid); }
  GridRect GenGridRect(engine::Vector3 center, int gridWidth, int gridHeight) const;
  void GetGridRangeWorld(float x, float y, float w, float h, int& x0, int& y0, int& x1, int& y1) const;
  void GetGridRangeWorld(const engine::Rect& rect, int& x0, int& y0, int& x1, int& y1) const;
  void GetGridRangeGrid(int gridX, int gridY, int width, int height, int& x0, int& y0, int& x1, int& y1) const;
  // The corners of the cell's unit square (a debugging aid), cached per cell.
  const std::vector<engine::Vector3>& GetGridVertices(int xGrid, int yGrid);

  // ---- placement ----
  bool CanLocate(int xGrid, int yGrid, int width, int height, int avoidMapMask) const;
  bool CanLocate(engine::Vector3 position, int width, int height, int avoidMapMask) const;
  void Locate(const GridRect& r, int mapMask);
  void Locate(int xGrid, int yGrid, int width, int height, int mapMask);
  void Remove(int xGrid, int yGrid, int width, int height, int mapMask);
  void Remove(const GridRect& r, int mapMask);
  // Up to 16 tries of a random cell where the block fits; InValidPos after 16 failures.
  engine::Vector3 RandomGridPositon(int xGridSize, int yGridSize, int mapMask);
  // A whole-unit ground point within width x height around the origin; no grid test.
  engine::Vector3 RandomPosition(int width, int height);
  engine::Vector3 RandomPosition();
  engine::Vector3 GetDropPositon(engine::Vector3 origin, int avoidMask) const;

  // ---- object queries ----
  SceneObjectBase* GetNearestDestroyableSceneObject(engine::Vector3 from, float x, float y, float w, float h) const;
  // Appends (grass, then other) of every cell of the ground rectangle that the match camera shows
  // when bound at `position`; nothing without a match camera. The list is not cleared.
  void GetSceneObjectsByPosition(std::vector<SceneObjectBase*>& result, engine::Vector3 position, float viewScale) const;
  void GetSceneObjectsByRect(std::vector<SceneObjectBase*>& result, const engine::Rect& groundRect) const;
  void GetSceneObjectsByPosition(std::vector<SceneObjectBase*>& result, engine::Vector3 position, int gridWidth,
                                 int gridHeight) const;

  // ---- remote calls (senders) ----
  engine::room::Target GetRPCTargetForGeneratorObject() const;
  engine::room::Target GetRPCTargetForRemoveObject() const;
  void LoadGameMap(int seed);
  void StartDecreasePoisonCircle(int seed);
  void GenSceneObject(engine::Node* spawner, const SceneObjectInfo& soi, engine::Vector3 pos, bool force);
  // Deploys a capsule: its region kind first, then each packed building (kind and offset from
  // `pos`) that fits, in one list call; the marks are set here at once.
  struct PackedBuilding {
    const SceneObjectInfo* info = nullptr;
    engine::Vector3 offset;
  };
  void BuildCapsule(engine::Node* owner, const SceneObjectInfo& region, const std::vector<PackedBuilding>& buildings,
                    engine::Vector3 pos);
  // The capsule's region kind and its packed buildings around `pos`, its owner as spawner.
  void BuildCapsule(const Capsule& capsule, engine::Vector3 pos);
  void RemoveSceneObject(SceneObjectBase& so);
  void RemoveSceneobjectList(const std::vector<SceneObjectBase*>& sos);
  void TriggerFlasher(SceneObjectBase& so);
  void GenPickableObject(const PickableObjectInfo& po, engine::Vector3 pos, int itemCount);
  void RemovePickableObject(engine::Node* from, PickableObject& po);
  void TriggerPickableObjectActive(PickableObject& po, engine::Node* role, bool isActive);
  void TakeDamageToDigableSceneObject(engine::Node* attackerRoot, DigableSceneObject& dso, float damage);
  void OnMasterClientSwitched(const engine::room::Player& newMaster) override;

  // ---- remote calls (handlers) ----
  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  engine::Routine _RPCLoadGameMap(int seed, const engine::room::MessageInfo& info);
  void RPCStartDecreasePoisonCircle(int seed, const engine::room::MessageInfo& info);
  void RPCGenSceneObject(int spawnerId, uint8_t soId, engine::Vector3 pos, const engine::room::MessageInfo& info);
  void RPCGenSceneObjectList(int spawnerId, const std::vector<uint8_t>& soIds, const std::vector<engine::Vector3>& poses,
                             const engine::room::MessageInfo& info);
  void RPCRemoveSceneObject(int id);
  void RPCRemoveSceneObjectList(const std::vector<int>& ids);
  void RPCTriggerFlash(int id);
  void RPCGenPickableObject(uint8_t id, engine::Vector3 pos, int itemCount, const engine::room::MessageInfo& info);
  void RPCRemovePickableObject(int viewId, int id, const engine::room::MessageInfo& info);
  void RPCTriggerPickableObjectActive(int poId, int roleId, bool isActive, const engine::room::MessageInfo& info);
  void RPCTakeDamageToDigableSceneObject(int viewId, int id, float damage, const engine::room::MessageInfo& info);
  void RPCSyncMapManager(int masterSceneObjectId, int masterPickableObjectId, const engine::room::MessageInfo& info);

  // The common steps of the handlers.
  SceneObjectBase* GenSceneObjectImpl(uint8_t soId, foundation::Entity* spawner, engine::Vector3 pos);
  void RemoveSceneObjectImpl(int id);
  void RemovePickableObjectImpl(int viewId, int id);

  // The view id of a node's room view; -1 for none.
  static int ViewIdOf(const engine::Node* node);
  // The entity and node of the object carrying a view id; none when unknown.
  foundation::Entity* EntityOfView(int viewId) const;
  engine::Node* NodeOfView(int viewId) const;

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // Registered objects by id: a slot never filled or emptied by a removal holds no handle, one
  // whose object went without a removal holds a dead one. An object keeps its own id, which its
  // slot's handle confirms: the two-way lookup hashes nothing.
  template <class T>
  struct IdTable {
    std::vector<engine::Ref<T>> slots;
    int count = 0;  // slots holding a handle
  };
  // Ids go up to this bound; a peer's counter beyond it is refused, so no table grows past it.
  static constexpr int kIdLimit = 1 << 20;
  template <class T>
  static int IdIn(const IdTable<T>& table, const T& o);
  template <class T>
  static T* AtId(const IdTable<T>& table, int id);
  template <class T>
  static void Put(IdTable<T>& table, int id, T& o);
  template <class T>
  static void Erase(IdTable<T>& table, int id);
  template <class T>
  static std::vector<std::pair<int, T*>> InIdOrder(const IdTable<T>& table);
  template <class T>
  static void Clear(IdTable<T>& table);

  bool InGrid(int x, int y) const { return x >= 0 && x < xGridCount && y >= 0 && y < yGridCount; }
  Grid& Cell(int x, int y) { return cells_[static_cast<size_t>(y) * static_cast<size_t>(xGridCount) + static_cast<size_t>(x)]; }
  const Grid& Cell(int x, int y) const {
    return cells_[static_cast<size_t>(y) * static_cast<size_t>(xGridCount) + static_cast<size_t>(x)];
  }
  const Grid* Row(int y) const { return cells_.data() + static_cast<size_t>(y) * static_cast<size_t>(xGridCount); }
  // A finite position within the grid (and a rim of GridAlignSize around it).
  bool IsOnMap(engine::Vector3 pos) const;
  bool OwnsView() const;
  // The sender of a call is in control of the view named by `viewId` (its owner, or the master
  // for room-owned views; the master for none).
  bool SenderControls(int viewId, const engine::room::MessageInfo& info) const;
  bool SenderMayBuildFor(int spawnerId, const engine::room::MessageInfo& info) const;
  void Send(const char* method, engine::room::Target target, std::vector<engine::room::Value> args);

  engine::Ref<foundation::Entity> entity_;
  engine::Ref<engine::room::RoomView> view_;
  IdTable<SceneObjectBase> sceneObjects_;
  IdTable<PickableObject> pickableObjects_;
  // Row after row, xGridCount cells each: one block the per-frame area queries walk in order.
  std::vector<Grid> cells_;
  int pickableObjectID_ = 0;
  int sceneObjectID_ = 0;
  bool isGameStarted_ = false;
  std::unordered_map<int64_t, std::vector<engine::Vector3>> getGridVerticesRecords_;
  // Reused argument lists of the list calls.
  std::vector<uint8_t> idsBuff_;
  std::vector<engine::Vector3> posesBuff_;
  std::vector<int> soIdsBuff_;
  std::vector<PackedBuilding> packedBuff_;
};

}  // namespace world
