/*
 * Keeps map pieces in a dense list and switches their nodes when the culling group reports a
 * change in visibility. Items register in OnEnable and leave in OnDisable. An item's cullingId is
 * its index in items_, in spheres_ and in the group, so moving an entry has to be carried through
 * all three. Items with isDynamic also hold a dynamicId into dynamicItems_, which Refresh walks on
 * a timer to copy changed spheres. Awake has to size the arrays before the first Add.
 */
#include "world/culling/culling_mananger.h"

#include <nlohmann/json.hpp>

#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/render/camera.h"
#include "engine/render/culling_group.h"
#include "foundation/contracts/match_camera.h"

namespace world {

// ---- CullingItem ----

engine::BoundingSphere CullingItem::BoundingSphere() {
  // The offset is added as it stands, without the node's rotation or scale.
  boundingSpere.position = node().position() + offset;
  boundingSpere.radius = radius;
  return boundingSpere;
}

void CullingItem::SetVisible(bool value) {
  for (auto& o : objects) {
    engine::Node* n = o.get();
    if (!n) {
      context().logger().Error(engine::Format("CullingItem {0}: a node to switch no longer exists", node().name()));
      continue;
    }
    n->SetActive(value);
  }
}

void CullingItem::Awake() {
  if (radius <= 0) context().logger().Error(node().name());
  boundingSpere.radius = radius;
}

void CullingItem::OnEnable() {
  if (CullingMananger* m = CullingMananger::Instance(&context())) m->Add(*this);
}

void CullingItem::OnDisable() {
  if (CullingMananger* m = CullingMananger::Instance(&context())) m->Remove(*this);
}

void CullingItem::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  auto it = f.find("objects");
  if (it != f.end()) {
    if (!it->is_array()) {
      scope.Error("objects", "expected an array");
    } else {
      // Sized before the loop: the references handed to ReadNodeRef point into this vector, and
      // growing it would move them.
      objects.assign(it->size(), {});
      for (size_t i = 0; i < it->size(); ++i) {
        const std::string key = "objects[" + std::to_string(i) + "]";
        // ReadNodeRef looks a path up by key in an object, so the array element is wrapped in one;
        // the third path is read as the field "objects[2]".
        nlohmann::json wrap = nlohmann::json::object();
        wrap[key] = (*it)[i];
        scope.ReadNodeRef(wrap, key.c_str(), objects[i]);
      }
    }
  }
  scope.Read(f, "radius", radius);
  scope.Read(f, "offset", offset);
  scope.Read(f, "isDynamic", isDynamic);
}

// ---- CullingMananger ----

CullingMananger::CullingMananger() = default;
CullingMananger::~CullingMananger() = default;

CullingMananger* CullingMananger::Instance(engine::Context* ctx) { return engine::InstanceOf<CullingMananger>(ctx); }

CullingItem* CullingMananger::ItemAt(int id) const {
  return id >= 0 && id < count_ ? items_[static_cast<size_t>(id)].get() : nullptr;
}

void CullingMananger::Awake() {
  if (capacity < 0) capacity = 0;
  if (dynamicCapacity < 0) dynamicCapacity = 0;
  spheres_.assign(static_cast<size_t>(capacity), {});
  items_.assign(static_cast<size_t>(capacity), {});
  dynamicItems_.assign(static_cast<size_t>(dynamicCapacity), {});
  query_.assign(static_cast<size_t>(capacity), 0);
  group_ = std::make_unique<engine::CullingGroup>(context());
  // The group gets a raw pointer into spheres_, so the vector must not be resized after this.
  // Later code changes entries in place and then calls SpheresWritten.
  group_->SetBoundingSpheres(spheres_.data(), capacity);
  group_->TellsWrites();
  group_->SetBoundingSphereCount(count_);
  group_->SetTargetCamera(targetCamera.get());
  group_->onStateChanged = [this](const engine::CullingGroupEvent& ev) { OnStateChanged(ev); };
  if (!engine::ClaimInstance(this)) context().logger().Error("A second CullingMananger in the scene");
}

void CullingMananger::OnDestroy() {
  if (group_) group_->Dispose();
  engine::ReleaseInstance(this);
}

// Ids are handed out densely: the new one is the old count. With capacity 1024 they run from 0 to
// 1023, and a request at count 1024 gets -1.
int CullingMananger::AllocateID() {
  if (count_ + 1 > capacity) {
    context().logger().Error("No available culling id");
    return -1;
  }
  const int id = count_++;
  if (group_) group_->SetBoundingSphereCount(count_);
  return id;
}

// Keeps the array dense by moving the last entry into the hole. With 5 items, freeing id 1 copies
// entry 4 to index 1, sets that item's cullingId to 1, clears slot 4 and leaves a count of 4. An
// id kept elsewhere can therefore go stale on a removal. An id outside the live range is ignored.
void CullingMananger::FreeId(int id) {
  if (id < 0 || id >= count_) return;
  const int last = count_ - 1;
  if (id != last) {
    spheres_[static_cast<size_t>(id)] = spheres_[static_cast<size_t>(last)];
    items_[static_cast<size_t>(id)] = items_[static_cast<size_t>(last)];
    if (CullingItem* moved = items_[static_cast<size_t>(id)].get()) moved->cullingId = id;
    // The index now reports for the moved item: it forgets what it remembered of the freed one.
    if (group_) {
      group_->SpheresWritten();
      group_->MoveState(last, id);
    }
  }
  items_[static_cast<size_t>(last)] = {};
  count_ = last;
  if (group_) group_->SetBoundingSphereCount(count_);
}

// isCulling is set at the end, so an item that got no slot stays unregistered and a later Remove
// returns at once.
void CullingMananger::Add(CullingItem& item) {
  if (item.isCulling) {
    context().logger().Error(engine::Format("CullingItem {0} has added before", item.node().name()));
    return;
  }
  const int id = AllocateID();
  if (id < 0) {
    context().logger().Error("No slot: " + item.node().name());
    return;
  }
  item.cullingId = id;
  items_[static_cast<size_t>(id)] = engine::Ref<CullingItem>(&item);
  spheres_[static_cast<size_t>(id)] = item.BoundingSphere();
  if (group_) group_->SpheresWritten();
  // A full moving list does not undo the registration: the item stays in the group with the sphere
  // it had here.
  if (item.isDynamic) AddDynamic(item);
  // The callback reports changes, so the starting visibility is worked out here from the viewport
  // test.
  item.SetVisible(IsContains(item));
  item.isCulling = true;
}

void CullingMananger::Remove(CullingItem& item) {
  if (!item.isCulling) return;
  if (item.cullingId < 0) {
    context().logger().Error(engine::Format("Duplicate free id: {0} {1}", item.cullingId, item.node().name()));
    return;
  }
  FreeId(item.cullingId);
  item.cullingId = -1;
  if (item.isDynamic) RemoveDynamic(item);
  item.isCulling = false;
}

void CullingMananger::AddDynamic(CullingItem& item) {
  if (dynamicCount_ >= dynamicCapacity) {
    item.dynamicId = -1;
    context().logger().Error(
        engine::Format("AddDynamic failed: is full(count = {0}) item = {1}", dynamicCount_, item.node().name()));
    return;
  }
  item.dynamicId = dynamicCount_;
  dynamicItems_[static_cast<size_t>(dynamicCount_)] = engine::Ref<CullingItem>(&item);
  ++dynamicCount_;
}

// The same move of the last entry as in FreeId, on the second index: removing dynamicId 0 of 3
// puts the item from 2 at 0. An item that AddDynamic refused still has -1 and takes the logged
// branch.
void CullingMananger::RemoveDynamic(CullingItem& item) {
  if (item.dynamicId < 0) {
    context().logger().Error(engine::Format("Duplicate free dynamic id: {0} {1}", item.dynamicId, item.node().name()));
    return;
  }
  const int id = item.dynamicId;
  const int last = dynamicCount_ - 1;
  if (id != last) {
    dynamicItems_[static_cast<size_t>(id)] = dynamicItems_[static_cast<size_t>(last)];
    if (CullingItem* moved = dynamicItems_[static_cast<size_t>(id)].get()) moved->dynamicId = id;
  }
  dynamicItems_[static_cast<size_t>(last)] = {};
  item.dynamicId = -1;
  dynamicCount_ = last;
}

bool CullingMananger::IsContains(CullingItem& item) const {
  engine::Camera* cam = targetCamera.get();
  if (!cam) return true;
  const engine::Vector3 v = cam->WorldToViewportPoint(item.BoundingSphere().position);
  // The margin lets a centre at x = 1.05 pass and stops one at 1.2; the radius plays no part.
  return v.x >= -0.1f && v.x <= 1.1f && v.y >= -0.1f && v.y <= 1.1f;
}

void CullingMananger::UpdateVisible(bool isVisible) {
  if (!group_) return;
  const int n = group_->QueryIndices(isVisible, query_.data(), count_);
  for (int i = 0; i < n; ++i)
    if (CullingItem* item = ItemAt(query_[static_cast<size_t>(i)])) item->SetVisible(isVisible);
}

// Switches the nodes without telling the group, whose own state stays as it was for Restore to
// read back.
void CullingMananger::ShowAll() {
  for (int i = 0; i < count_; ++i)
    if (CullingItem* item = items_[static_cast<size_t>(i)].get()) item->SetVisible(true);
}

void CullingMananger::Restore() {
  UpdateVisible(false);
  UpdateVisible(true);
}

void CullingMananger::Refresh() {
  // Most moving items stood still since the last refresh: the group hears of a write only when a
  // sphere changed.
  bool wrote = false;
  for (int i = 0; i < dynamicCount_; ++i) {
    CullingItem* item = dynamicItems_[static_cast<size_t>(i)].get();
    if (!item || item->cullingId < 0) continue;
    const engine::BoundingSphere s = item->BoundingSphere();
    engine::BoundingSphere& at = spheres_[static_cast<size_t>(item->cullingId)];
    if (engine::SameBits(at, s)) continue;
    at = s;
    wrote = true;
  }
  if (wrote && group_) group_->SpheresWritten();
}

void CullingMananger::Update() {
  // A scene that names no camera is culled against the match camera, once it is there.
  if (!targetCamera)
    if (auto* cm = engine::Provided<foundation::ICameraManager>(&context()))
      if (engine::Camera* cam = cm->bindCamera()) {
        targetCamera = engine::Ref<engine::Camera>(cam);
        if (group_) group_->SetTargetCamera(cam);
      }
  // The next time counts from the refresh that ran: with a duration of 0.1, one at 12.03 s sets
  // 12.13, a frame at 12.10 returns early and one at 12.15 sets 12.25.
  const double now = context().time().time;
  if (now < nextUpdateTime_) return;
  Refresh();
  nextUpdateTime_ = now + duration;
}

void CullingMananger::OnStateChanged(const engine::CullingGroupEvent& ev) {
  if (CullingItem* item = ItemAt(ev.index)) item->SetVisible(ev.isVisible);
}

void CullingMananger::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "capacity", capacity);
  scope.Read(f, "dynamicCapacity", dynamicCapacity);
  scope.Read(f, "duration", duration);
  scope.ReadComponentRef(f, "targetCamera", targetCamera);
}

}  // namespace world
