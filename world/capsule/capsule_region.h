#pragma once
// The ground a deployed capsule claims: its builder, the packable buildings standing wholly
// inside it, and its own rules for what the builder may build where. Builds show only once the
// map's creation call has gone round the room, so short-lived build records and pending build
// requests keep one cell from being built twice meanwhile. RoleBuildRange is the role's circle
// that shows a build skill's range while it is aimed.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/math/shapes.h"
#include "world/capsule/capsule_info.h"
#include "world/items/pickable_object_info.h"
#include "world/map/grid_rect.h"

namespace match {
class Role;
}
namespace combat {
class Skill;
class SkillCaster;
}  // namespace combat
namespace engine {
class LineRenderer;
}

namespace world {

class SceneObjectBase;
class SceneObjectInfo;
class CapsuleItem;
class CapsuleItemInfo;
class PackableItemBase;
class DrawCircle;
class CapsuleRegion;

// CapsuleRegion's static event, one per context: a region learnt its builder.
struct CapsuleRegionEvents {
  engine::Event<CapsuleRegion*> Generated;
};

class CapsuleRegion : public engine::Component {
 public:
  static constexpr float BuildRecordTime = 1;

  struct BuildRecord {
    engine::Vector2Int gridPos;
    const SceneObjectInfo* soi = nullptr;
    double time = 0;
  };
  struct BuildRequest {
    const SceneObjectInfo* soi = nullptr;
    engine::Vector2Int gridPos;
  };
  // Which slots of a planned layout a region is known to hold; kept by its builder's manager
  // across pick and redeploy.
  class Snapshot {
   public:
    std::vector<PredefinedCapsuleInfo::Slot> Slots;
    std::map<const SceneObjectInfo*, int> Counts;
    bool ExistInSlot(const CapsuleRegion& region, const PackableItemBase* item) const;
    void Update(const CapsuleRegion& region);
  };

  engine::Ref<SceneObjectBase> sceneObject;  // data: "sceneObject" (default: own node's)
  const CapsuleItemInfo* capsuleItemInfo = nullptr;  // data: "capsuleItemInfo"

  static CapsuleRegionEvents& Events(engine::Context& ctx);

  match::Role* Builder() const;
  // None is allowed: the region is left without a builder.
  void ChangeBuilder(match::Role* who);
  const std::vector<engine::Ref<PackableItemBase>>& Items() const { return items_; }
  const std::vector<BuildRecord>& BuildRecords() const { return buildRecords_; }
  const std::vector<BuildRequest>& BuildRequests() const { return buildRequests_; }
  SceneObjectBase* SceneObject() const;

  bool IsInRegion(const SceneObjectInfo* kind, engine::Vector3 pos) const;
  bool CanBuild(const SceneObjectInfo* kind, engine::Vector3 pos) const;
  // The builder's client; the caller has tested CanBuild.
  void Build(const SceneObjectInfo* kind, engine::Vector3 pos);
  bool TryAdd(PackableItemBase* item);
  void Remove(PackableItemBase* item);
  // Packs the region and its valid buildings into a new capsule item of `who` and takes them off
  // the map; none on a client that does not own `who` or when its bag has no room.
  CapsuleItem* Pick();
  CapsuleItem* Pick(match::Role* who);

  static engine::Vector2Int PosToGrid(engine::Vector3 capsulePos, engine::Vector3 pos);
  static engine::Vector3 GridToPos(engine::Vector3 capsulePos, engine::Vector2Int grid) {
    return capsulePos + engine::Vector3{static_cast<float>(grid.x), 0, static_cast<float>(grid.y)};
  }
  bool IsTheSame(const PredefinedCapsuleInfo::Slot& slot, const PackableItemBase* item) const;
  PredefinedCapsuleInfo::Slot GenSlot(const PackableItemBase* item) const;
  bool CanFindSlot(const PredefinedCapsuleInfo::Slot& slot) const;

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnBuildStarted(foundation::Entity* spawner);
  bool HasBuildRecord(const SceneObjectInfo* kind, engine::Vector2Int cell) const;
  bool IsBuildRequestsHasMaskWith(const SceneObjectInfo* kind, engine::Vector2Int cell) const;
  bool ExistBuildItemByPosAndMapMask(const SceneObjectInfo* kind, engine::Vector2Int cell) const;
  engine::Vector2Int CellOf(engine::Vector3 pos) const;
  GridRect RectOf(const SceneObjectInfo* kind, engine::Vector3 pos) const;
  double Now() const;

  engine::Ref<match::Role> builder_;
  std::vector<engine::Ref<PackableItemBase>> items_;
  std::vector<BuildRecord> buildRecords_;
  std::vector<BuildRequest> buildRequests_;
  const SceneObjectInfo* firstDraggingBuildSOI_ = nullptr;
  int lastDragBuildId_ = 0;
};

// The circle of a build skill's range around the role while the player aims it.
class RoleBuildRange : public engine::Component {
 public:
  enum class State { Showing = 0, Hiding = 1, Invisible = 2 };
  engine::Color availableColor{0, 1, 0, 1};
  engine::Color notAvailableColor{1, 0, 0, 1};
  engine::Ref<engine::LineRenderer> lineRenderer;  // data: "lineRenderer" (component ref)
  engine::Ref<DrawCircle> drawCircle;              // data: "drawCircle" (component ref)
  float hideTime = 1;

  State state() const { return state_; }
  combat::Skill* skill() const { return skill_.lock().get(); }
  void Show(combat::Skill* skill);
  void Hide();

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Refresh();
  void SetLineVisible(bool on);
  engine::Ref<combat::SkillCaster> caster_;
  double hideEndTime_ = 0;
  State state_ = State::Invisible;
  std::weak_ptr<combat::Skill> skill_;  // held by the item that aims it
};

}  // namespace world
