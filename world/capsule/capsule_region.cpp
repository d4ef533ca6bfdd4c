/*
 * Tracks the buildings on one capsule's ground from placement until they are packed into an
 * inventory item, and drives the circle shown for a build skill. Map events feed the item list: a
 * generated object goes through TryAdd, a removed one through Remove. CanBuild weighs that list
 * against the timed records and open requests; Build adds to both before it calls the map, so
 * CanBuild has to be asked first. Pick turns the listed buildings into capsule entries, then takes
 * them off the map. For the circle, Show and Hide set a state that Update acts on.
 */
#include "world/capsule/capsule_region.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/pool/pool.h"
#include "engine/render/renderers.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "hud/inventory/drag_builder.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/packable_item.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/map/map_manager.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {

// Two kinds compete for a cell when their masks share a bit: 3 and 2 meet, 1 and 2 do not. A
// missing kind meets nothing.
bool MasksMeet(const SceneObjectInfo* a, const SceneObjectInfo* b) { return a && b && (a->mapMask & b->mapMask) != 0; }

int RoundEven(float v) { return static_cast<int>(std::nearbyint(v)); }

// Scratch list of the objects a pick removes, one per context.
struct CapsuleRegionScratch {
  CapsuleRegionScratch() { sosBuff.reserve(64); }
  std::vector<SceneObjectBase*> sosBuff;
};

}  // namespace

CapsuleRegionEvents& CapsuleRegion::Events(engine::Context& ctx) { return ctx.Service<CapsuleRegionEvents>(); }

match::Role* CapsuleRegion::Builder() const { return builder_.get(); }

void CapsuleRegion::ChangeBuilder(match::Role* who) { builder_ = who; }

SceneObjectBase* CapsuleRegion::SceneObject() const {
  if (SceneObjectBase* so = sceneObject.get()) return so;
  return GetComponent<SceneObjectBase>();
}

double CapsuleRegion::Now() const { return context().time().time; }

void CapsuleRegion::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  if (f.contains("sceneObject")) scope.ReadComponentRef(f, "sceneObject", sceneObject);
  std::string path;
  if (scope.Read(f, "capsuleItemInfo", path) && !path.empty()) {
    capsuleItemInfo = scope.context().Service<foundation::ConfigAssets>().Find<CapsuleItemInfo>(path);
    // An unknown path is reported and leaves the kind null; Start then adopts nothing and Pick
    // returns none.
    if (!capsuleItemInfo) scope.Error("capsuleItemInfo", "no capsule item kind " + path);
  }
}

void CapsuleRegion::Awake() {
  items_.reserve(16);
  buildRecords_.reserve(4);
  buildRequests_.reserve(4);
  // Without a scene object the rest of Awake still runs, but IsInRegion and TryAdd then refuse
  // everything, as there is no rectangle to test against.
  if (SceneObjectBase* so = SceneObject())
    so->BuildStarted.Subscribe(this, [this](foundation::Entity* spawner) { OnBuildStarted(spawner); });
  else
    engine::log::ErrorF("CapsuleRegion {0} has no scene object", node().name());
  MapManagerEvents& ev = MapManager::Events(context());
  // Nothing here drops the subscriptions while the region is inactive, so both handlers test for
  // that themselves.
  ev.SceneObjectGenerated.Subscribe(this, [this](SceneObjectBase* so) {
    if (!so || !node().activeInHierarchy()) return;
    if (!TryAdd(so->packableItem.get())) {
      // The requested piece arrived but does not count as the region's: its request is done.
      for (size_t i = 0; i < buildRequests_.size(); ++i)
        if (buildRequests_[i].soi == so->Info() && buildRequests_[i].gridPos == so->GridPos) {
          buildRequests_.erase(buildRequests_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
  });
  ev.SceneObjectRemoved.Subscribe(this, [this](SceneObjectBase* so) {
    if (so && node().activeInHierarchy()) Remove(so->packableItem.get());
  });
}

void CapsuleRegion::OnEnable() {
  items_.clear();
  buildRecords_.clear();
  // A region back from the pool starts without the requests of its last life.
  buildRequests_.clear();
  // With both drag fields cleared, the first build of the next drag is taken as a new one.
  firstDraggingBuildSOI_ = nullptr;
  lastDragBuildId_ = 0;
}

void CapsuleRegion::Start() {
  if (builder_) return;
  // A region placed in a scene: what already stands on it is its own.
  MapManager* map = MapManager::Instance(&context());
  const CapsuleInfo* ci = capsuleItemInfo ? capsuleItemInfo->capsuleInfo : nullptr;
  if (!map || !ci) return;
  std::vector<SceneObjectBase*> found;
  // The search may also return pieces that stick out of the region; TryAdd still checks each
  // against the region's own rectangle.
  map->GetSceneObjectsByPosition(found, node().position(), ci->gridWidth, ci->gridHeight);
  for (SceneObjectBase* so : found)
    if (so && so != SceneObject()) TryAdd(so->packableItem.get());
}

void CapsuleRegion::OnDestroy() {}

void CapsuleRegion::OnBuildStarted(foundation::Entity* spawner) {
  engine::Node* n = spawner ? &spawner->node() : nullptr;
  // A spawner that is null or carries no role leaves the region without a builder. The builder is
  // set before the event so that listeners can read it.
  builder_ = n ? n->GetComponent<match::Role>() : nullptr;
  Events(context()).Generated.Raise(this);
}

engine::Vector2Int CapsuleRegion::CellOf(engine::Vector3 pos) const {
  MapManager* map = MapManager::Instance(&context());
  // World z becomes grid y. Without a map the cell is the rounded position itself.
  return map ? map->WorldToGrid(pos) : engine::Vector2Int{RoundEven(pos.x), RoundEven(pos.z)};
}

GridRect CapsuleRegion::RectOf(const SceneObjectInfo* kind, engine::Vector3 pos) const {
  MapManager* map = MapManager::Instance(&context());
  if (!map || !kind) return {};
  return map->GenGridRect(pos, kind->xGridCount, kind->yGridCount);
}

bool CapsuleRegion::IsInRegion(const SceneObjectInfo* kind, engine::Vector3 pos) const {
  SceneObjectBase* so = SceneObject();
  if (!kind || !so || !MapManager::Instance(&context())) return false;
  // The whole footprint has to lie inside, not just the centre: a piece reaching one cell over the
  // edge is refused.
  return so->BindRect.Contains(RectOf(kind, pos));
}

bool CapsuleRegion::HasBuildRecord(const SceneObjectInfo* kind, engine::Vector2Int cell) const {
  const double now = Now();
  // A record made at time 5 blocks the same kind on its cell until just before 6; at 6 it no
  // longer counts.
  for (const BuildRecord& r : buildRecords_)
    if (r.soi == kind && r.gridPos == cell && now < r.time + BuildRecordTime) return true;
  return false;
}

bool CapsuleRegion::IsBuildRequestsHasMaskWith(const SceneObjectInfo* kind, engine::Vector2Int cell) const {
  // Requests carry no time: one blocks its cell for kinds with a common mask bit until the piece
  // arrives or the region is enabled anew.
  for (const BuildRequest& r : buildRequests_)
    if (r.gridPos == cell && MasksMeet(r.soi, kind)) return true;
  return false;
}

bool CapsuleRegion::ExistBuildItemByPosAndMapMask(const SceneObjectInfo* kind, engine::Vector2Int cell) const {
  for (const auto& ref : items_) {
    PackableItemBase* item = ref.get();
    SceneObjectBase* so = item ? item->SceneObject() : nullptr;
    if (so && so->GridPos == cell && MasksMeet(so->Info(), kind)) return true;
  }
  for (const BuildRecord& r : buildRecords_)
    if (r.gridPos == cell && MasksMeet(r.soi, kind)) return true;
  return false;
}

bool CapsuleRegion::CanBuild(const SceneObjectInfo* kind, engine::Vector3 pos) const {
  if (!kind) return false;
  const engine::Vector2Int cell = CellOf(pos);
  // The record stops a quick repeat of the same kind, the request a competing kind whose
  // predecessor has not yet arrived.
  if (HasBuildRecord(kind, cell) || IsBuildRequestsHasMaskWith(kind, cell)) return false;
  if (!IsInRegion(kind, pos)) return false;
  hud::DragBuilder* drag = hud::DragBuilder::Instance(&context());
  // Once Build has noted a drag, kinds other than its first may not replace anything: a piece with
  // a common mask bit on the cell refuses them. The first kind, and builds outside such a drag,
  // are refused here only by the same kind on the same cell, so they can replace a different one.
  if (drag && drag->IsDragging() && drag->DragBuildId() == lastDragBuildId_ && kind != firstDraggingBuildSOI_)
    return !ExistBuildItemByPosAndMapMask(kind, cell);
  for (const auto& ref : items_) {
    PackableItemBase* item = ref.get();
    SceneObjectBase* so = item ? item->SceneObject() : nullptr;
    if (so && so->Info() == kind && so->GridPos == cell) return false;
  }
  return true;
}

void CapsuleRegion::Build(const SceneObjectInfo* kind, engine::Vector3 pos) {
  MapManager* map = MapManager::Instance(&context());
  if (!kind || !map) return;
  const GridRect r = RectOf(kind, pos);
  const engine::Vector2Int cell = CellOf(pos);
  // Removing an object can lead back into Remove through the map's event and shrink the list.
  // Walking backwards and testing the index again keeps the access in range.
  for (size_t i = items_.size(); i-- > 0;) {
    if (i >= items_.size()) continue;
    PackableItemBase* item = items_[i].get();
    SceneObjectBase* so = item ? item->SceneObject() : nullptr;
    if (!so) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Replacement needs the identical rectangle as well as a common mask bit; a piece that merely
    // overlaps stays.
    if (so->BindRect == r && MasksMeet(so->Info(), kind)) map->RemoveSceneObject(*so);
  }
  // Entered before the map call, so that a piece generated during that call already finds its
  // request to clear.
  buildRequests_.push_back({kind, cell});
  const double now = Now();
  // Records are appended in time order, so the newest expired one marks the end of all expired
  // ones. With times 0, 0.4 and 1.2 at 1.5, the search stops at 0.4 and the first two go.
  for (size_t i = buildRecords_.size(); i-- > 0;)
    if (now >= buildRecords_[i].time + BuildRecordTime) {
      buildRecords_.erase(buildRecords_.begin(), buildRecords_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  buildRecords_.push_back({cell, kind, now});
  match::Role* b = builder_.get();
  map->GenSceneObject(b ? &b->node() : nullptr, *kind, pos, true);
  hud::DragBuilder* drag = hud::DragBuilder::Instance(&context());
  if (drag && drag->IsDragging() && drag->DragBuildId() != lastDragBuildId_) {
    firstDraggingBuildSOI_ = kind;
    lastDragBuildId_ = drag->DragBuildId();
  }
}

bool CapsuleRegion::TryAdd(PackableItemBase* item) {
  if (!item || !item->IsValid()) return false;
  SceneObjectBase* so = item->SceneObject();
  SceneObjectBase* mine = SceneObject();
  if (!so || !mine || so == mine || !mine->BindRect.Contains(so->BindRect)) return false;
  // The request is cleared before the duplicate test, so a piece already listed still settles it.
  // One arrival clears one request.
  for (size_t i = 0; i < buildRequests_.size(); ++i)
    if (buildRequests_[i].soi == so->Info() && buildRequests_[i].gridPos == so->GridPos) {
      buildRequests_.erase(buildRequests_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  for (const auto& ref : items_)
    if (ref.get() == item) return true;
  items_.push_back(engine::Ref<PackableItemBase>(item));
  return true;
}

void CapsuleRegion::Remove(PackableItemBase* item) {
  if (!item) return;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

CapsuleItem* CapsuleRegion::Pick() { return Pick(builder_.get()); }

CapsuleItem* CapsuleRegion::Pick(match::Role* who) {
  if (!who || !match::RoleExtersion::IsMine(who) || !capsuleItemInfo) return nullptr;
  InventoryManager* im = who->inventoryManager();
  Inventory* inventory = im ? im->GetInventory(capsuleItemInfo) : nullptr;
  // Room is tested before anything is added or packed, so a full bag leaves the region as it
  // stands.
  if (!inventory || !inventory->CanAdd(capsuleItemInfo, 1)) return nullptr;
  auto* item = dynamic_cast<CapsuleItem*>(inventory->Add(capsuleItemInfo, 1));
  Capsule* capsule = item ? item->Capsule().get() : nullptr;
  if (!capsule) return nullptr;
  std::vector<SceneObjectBase*>& sos = context().Service<CapsuleRegionScratch>().sosBuff;
  sos.clear();
  const engine::Vector3 centre = node().position();
  for (const auto& ref : items_) {
    PackableItemBase* p = ref.get();
    if (!p || !p->IsValid()) continue;
    SceneObjectBase* so = p->SceneObject();
    if (!so) continue;
    std::unique_ptr<IUnpackable> entry = p->Pack();
    if (!entry) continue;
    // Offsets are relative to the region's centre: with the centre at (10, 0, 10), a building at
    // (12, 0, 9) is stored as (2, 0, -1).
    entry->SetOffset(so->node().position() - centre);
    capsule->Add(std::move(entry));
    sos.push_back(so);
  }
  // The region's own object goes last, and removal waits until the loop is over, because removal
  // events can erase from the list being walked.
  if (SceneObjectBase* so = SceneObject()) sos.push_back(so);
  if (MapManager* map = MapManager::Instance(&context())) map->RemoveSceneobjectList(sos);
  const CapsuleInfo* ci = capsuleItemInfo->capsuleInfo;
  if (ci && !ci->pickAnimationTemplate.empty()) {
    engine::Node* n = context().Service<engine::Pool>().Spawn(ci->pickAnimationTemplate, centre, engine::Quaternion());
    if (auto* anim = n ? n->GetComponent<CapsulePickAnimation>() : nullptr) anim->Play(*this, *capsule, who);
  }
  return item;
}

engine::Vector2Int CapsuleRegion::PosToGrid(engine::Vector3 capsulePos, engine::Vector3 pos) {
  // Offset from the capsule in whole units, z becoming y; the height is ignored. GridToPos goes
  // the other way, without the rounded-off fraction.
  return {RoundEven(pos.x - capsulePos.x), RoundEven(pos.z - capsulePos.z)};
}

bool CapsuleRegion::IsTheSame(const PredefinedCapsuleInfo::Slot& slot, const PackableItemBase* item) const {
  SceneObjectBase* so = item ? item->SceneObject() : nullptr;
  return so && so->Info() == slot.sceneObject && PosToGrid(node().position(), so->node().position()) == slot.Pos();
}

PredefinedCapsuleInfo::Slot CapsuleRegion::GenSlot(const PackableItemBase* item) const {
  PredefinedCapsuleInfo::Slot s;
  SceneObjectBase* so = item ? item->SceneObject() : nullptr;
  if (!so) return s;
  s.sceneObject = so->Info();
  s.SetPos(PosToGrid(node().position(), so->node().position()));
  return s;
}

bool CapsuleRegion::CanFindSlot(const PredefinedCapsuleInfo::Slot& slot) const {
  for (const auto& ref : items_)
    if (IsTheSame(slot, ref.get())) return true;
  return false;
}

// ---- Snapshot ----

bool CapsuleRegion::Snapshot::ExistInSlot(const CapsuleRegion& region, const PackableItemBase* item) const {
  if (!item || !item->SceneObject()) return false;
  for (const auto& s : Slots)
    if (region.IsTheSame(s, item)) return true;
  return false;
}

void CapsuleRegion::Snapshot::Update(const CapsuleRegion& region) {
  // Slots whose building is gone are dropped first, then buildings without a slot are added. Slots
  // A and B against buildings B and C end as B and C. Counts are rebuilt from the result, so they
  // cannot drift from the slots.
  for (size_t i = Slots.size(); i-- > 0;)
    if (!region.CanFindSlot(Slots[i])) Slots.erase(Slots.begin() + static_cast<std::ptrdiff_t>(i));
  for (const auto& ref : region.Items()) {
    PackableItemBase* item = ref.get();
    if (item && item->SceneObject() && !ExistInSlot(region, item)) Slots.push_back(region.GenSlot(item));
  }
  Counts.clear();
  for (const auto& s : Slots)
    if (s.sceneObject) ++Counts[s.sceneObject];
}

// ---- RoleBuildRange ----

void RoleBuildRange::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "availableColor", availableColor);
  scope.Read(f, "notAvailableColor", notAvailableColor);
  scope.Read(f, "hideTime", hideTime);
  if (f.contains("lineRenderer")) scope.ReadComponentRef(f, "lineRenderer", lineRenderer);
  if (f.contains("drawCircle")) scope.ReadComponentRef(f, "drawCircle", drawCircle);
}

void RoleBuildRange::Awake() {
  caster_ = engine::Ref<combat::SkillCaster>(GetComponent<combat::SkillCaster>());
  state_ = State::Invisible;
  SetLineVisible(false);
}

void RoleBuildRange::SetLineVisible(bool on) {
  if (engine::LineRenderer* l = lineRenderer.get()) l->node().SetActive(on);
}

void RoleBuildRange::Show(combat::Skill* skill) {
  state_ = State::Showing;
  // Update idles itself once invisible, so it has to be woken here and in Hide.
  SetUpdateIdle(false);
  SetLineVisible(true);
  skill_ = skill ? skill->weak_from_this() : std::weak_ptr<combat::Skill>();
}

void RoleBuildRange::Hide() {
  state_ = State::Hiding;
  SetUpdateIdle(false);
  // Hidden at time 10 with a hideTime of 1, the line goes off in the first update at 11 or later.
  // A Show before then returns to Showing and the deadline is ignored.
  hideEndTime_ = context().time().time + hideTime;
}

void RoleBuildRange::Refresh() {
  bool ok = false;
  float radius = 0;
  // The skill is held weakly: once it is gone the circle takes the unavailable colour and radius
  // 0.
  if (std::shared_ptr<combat::Skill> s = skill_.lock()) {
    combat::SkillCaster* c = caster_.get();
    ok = c && c->CanCast(s.get(), false);
    radius = s->Range();
  }
  const engine::Color col = ok ? availableColor : notAvailableColor;
  if (engine::LineRenderer* l = lineRenderer.get()) l->SetColors(col, col);
  if (DrawCircle* d = drawCircle.get()) d->SetRadius(radius);
}

void RoleBuildRange::Update() {
  switch (state_) {
    case State::Showing: Refresh(); break;
    case State::Hiding:
      // Colour and radius keep following the skill until the line goes off.
      Refresh();
      if (context().time().time >= hideEndTime_) {
        SetLineVisible(false);
        state_ = State::Invisible;
        skill_.reset();
      }
      break;
    case State::Invisible: SetUpdateIdle(true); break;  // until shown
  }
}

}  // namespace world
