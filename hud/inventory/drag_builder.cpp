/*
 * Turns presses and drags on the ground area into aiming and use of the inventory's selected slot.
 * OnPointerDown shows the build range and takes the first DragStep, each OnDrag takes another, and
 * OnPointerUp stops the aim and hides the range. Bind has to come first, as it stores the role,
 * its range and the owner node. The inventory is looked up through that node on every call, so a
 * changed selection counts from the next step on.
 */
#include "hud/inventory/drag_builder.h"

#include <nlohmann/json.hpp>

#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "foundation/helpers/helper.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"

namespace hud {

DragBuilder* DragBuilder::Instance(engine::Context* ctx) { return engine::InstanceOf<DragBuilder>(ctx); }

void DragBuilder::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "inventoryInfo", path) && !path.empty())
    inventoryInfo = scope.context().Service<foundation::ConfigAssets>().Find<world::InventoryInfo>(path);
}

world::Inventory* DragBuilder::inventory() const {
  engine::Node* n = owner_.get();
  auto* im = n ? n->GetComponent<world::InventoryManager>() : nullptr;
  return im && inventoryInfo ? im->GetInventory(inventoryInfo) : nullptr;
}

void DragBuilder::Bind(engine::Node* obj) {
  owner_ = obj;
  role_ = obj ? obj->GetComponent<match::Role>() : nullptr;
  match::Role* r = role_.get();
  range_ = r ? r->buildRange() : nullptr;
  if (!engine::ClaimInstance(this)) engine::log::Error("A second DragBuilder is bound in the scene");
}

// StopAim and Hide work through the stored references, so both come before the resets.
void DragBuilder::UnBind() {
  if (match::Role* r = role_.get()) match::RoleExtersion::StopAim(r);
  if (world::RoleBuildRange* b = range_.get()) b->Hide();
  engine::ReleaseInstance(this);
  role_.reset();
  range_.reset();
  owner_.reset();
}

void DragBuilder::OnDestroy() {
  engine::ReleaseInstance(this);
  LocalRoleBindable::OnDestroy();
}

void DragBuilder::OnPointerDown(engine::PointerEventData& e) {
  if (!IsBind()) return;
  world::Inventory* inv = inventory();
  combat::Skill* skill = inv ? world::InventoryExtersion::GetSelectedSkill(*inv) : nullptr;
  if (!skill) return;
  if (world::RoleBuildRange* b = range_.get()) b->Show(skill);
  DragStep(e);
}

void DragBuilder::OnDrag(engine::PointerEventData& e) {
  if (IsBind()) DragStep(e);
}

void DragBuilder::OnPointerUp(engine::PointerEventData& e) {
  if (!IsBind()) return;
  if (match::Role* r = role_.get()) match::RoleExtersion::StopAim(r);
  if (world::RoleBuildRange* b = range_.get()) b->Hide();
  isDragging_ = false;
}

void DragBuilder::DragStep(const engine::PointerEventData& e) {
  if (!isDragging_) {
    // The first step of a stroke takes a new id and later steps keep it: from id 4, the first step
    // makes 5, and 5 stays until OnPointerUp clears isDragging_.
    ++dragBuildId_;
    isDragging_ = true;
  }
  match::Role* r = role_.get();
  world::Inventory* inv = inventory();
  if (!r || !inv) return;
  const engine::Vector3 p = foundation::Helper::ScreenToGroundPoint(e.position);
  // A finger off the ground (no ground under it) aims nowhere.
  if (!foundation::Helper::IsValidPos(p)) return;
  // The aim is set first, so that the use tried next already has this step's point.
  match::RoleExtersion::TryAim(r, *inv, inv->SelectedId(), p);
  inv->TryStartUse(inv->SelectedId());
}

}  // namespace hud
