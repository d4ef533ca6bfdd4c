/*
 * Connects the build and inventory controls of the HUD to the local role's inventory, capsule and
 * resource managers. DragBuildButton turns pointer input into ground points and raises events;
 * LocalCapsuleBuilder subscribes in Start, aiming during a drag, building on release, and building
 * or recycling on a click. The role-bound classes take their subscriptions in Bind and drop them
 * in UnBind. ResCountText listens for resource changes and rolls its number toward the new count,
 * idling once it arrives.
 */
#include "hud/inventory/build_controls.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "combat/skill/skill_caster.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/config/config_asset.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "hud/feed/message_list.h"
#include "hud/inventory/inventory_view_base.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_manager.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/item_config.h"

namespace hud {

namespace {

// The names accepted for "resType" in the data, read by ResCountText::Load.
constexpr engine::EnumName<world::BuildResType> kBuildResTypes[] = {
    {"Brick", world::BuildResType::Brick}, {"Wood", world::BuildResType::Wood}, {"Seed", world::BuildResType::Seed}};

// An absent key leaves the reference as it was and does not reach the loader, which makes these
// fields optional.
template <class T>
void ReadRef(const nlohmann::json& f, engine::LoadScope& scope, const char* key, engine::Ref<T>& out) {
  if (f.contains(key)) scope.ReadComponentRef(f, key, out);
}

// A missing key or empty path gives null without an error; a path that finds no asset is reported
// and gives null too. Callers assign the result directly, so null replaces any earlier value.
template <class T>
const T* ReadAssetPath(const nlohmann::json& f, engine::LoadScope& scope, const char* key) {
  std::string path;
  if (!scope.Read(f, key, path) || path.empty()) return nullptr;
  const T* a = scope.context().Service<foundation::ConfigAssets>().Find<T>(path);
  if (!a) scope.Error(key, "no asset " + path);
  return a;
}

engine::Vector3 GroundPoint(engine::Vector2 screen) { return foundation::Helper::ScreenToGroundPoint(screen); }

}  // namespace

// ---- InventorySelectIndicatior ----

void InventorySelectIndicatior::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRef(f, scope, "inventoryView", inventoryView);
  inventoryInfo = ReadAssetPath<world::InventoryInfo>(f, scope, "inventoryInfo");
}

void InventorySelectIndicatior::Mark(int slotId, bool on) {
  InventoryViewBase* bar = inventoryView.get();
  // Ids outside the bar are ignored, which lets SelectChanged pass an id that stands for no slot.
  // With 4 items only 0 to 3 are marked.
  if (!bar || slotId < 0 || slotId >= static_cast<int>(bar->Items().size())) return;
  if (ItemView* v = bar->Items()[static_cast<size_t>(slotId)].get()) v->SetIsSelected(on);
}

void InventorySelectIndicatior::Bind(engine::Node* obj) {
  auto* im = obj ? obj->GetComponent<world::InventoryManager>() : nullptr;
  world::Inventory* inv = im && inventoryInfo ? im->GetInventory(inventoryInfo) : nullptr;
  if (!inv) return;
  Hold(inv->SelectChanged.Subscribe(this, [this](int from, int to) {
    Mark(from, false);
    Mark(to, true);
  }));
  // No selection marks nothing.
  Mark(inv->SelectedId(), true);
}

void InventorySelectIndicatior::UnBind() { DropBound(); }

// ---- InventoryToggle ----

void InventoryToggle::Awake() {
  // A config that is already set wins; the shared instance is only the default.
  if (!itemConfig) itemConfig = world::ItemConfig::Instance(&context());
}

void InventoryToggle::Toggle(bool isOn) {
  if (!itemConfig) return;
  const std::string& path = isOn ? itemConfig->clickSound : itemConfig->dragEndSound;
  if (!path.empty()) foundation::SceneNodeExtension::Play(path, nullptr);
}

// ---- DragBuildButton ----

void DragBuildButton::Load(const nlohmann::json& f, engine::LoadScope& scope) { ReadRef(f, scope, "dragMoveRT", dragMoveRT); }

void DragBuildButton::Awake() {
  // The rest position is taken once, before any drag moves the rectangle, and OnEndDrag puts it
  // back.
  if (engine::RectTransform* rt = dragMoveRT.get()) dragInitAchPos_ = rt->anchoredPosition();
}

void DragBuildButton::OnBeginDrag(engine::PointerEventData& e) {
  lastDraggedTime_ = context().time().time;
  isDragging_ = true;
  dragStarted.Raise(GroundPoint(e.position));
}

void DragBuildButton::OnDrag(engine::PointerEventData& e) {
  lastDraggedTime_ = context().time().time;
  // The pointer's screen position is used directly as the node's position, while the return uses
  // the anchored position saved in Awake.
  if (engine::RectTransform* rt = dragMoveRT.get()) rt->node().SetPosition({e.position.x, e.position.y, 0});
  dragged.Raise(GroundPoint(e.position));
}

void DragBuildButton::OnEndDrag(engine::PointerEventData& e) {
  lastDraggedTime_ = context().time().time;
  isDragging_ = false;
  if (engine::RectTransform* rt = dragMoveRT.get()) rt->SetAnchoredPosition(dragInitAchPos_);
  draggStopped.Raise(GroundPoint(e.position));
}

void DragBuildButton::OnPointerClick(engine::PointerEventData&) {
  // Letting go after a drag can also arrive as a click. Without the wait, the release that builds
  // a capsule could at once be taken as a request to recycle it.
  if (isDragging_ || context().time().time - lastDraggedTime_ <= kClickAfterDragTime) return;
  clicked.Raise();
}

// ---- LocalCapsuleBuilder ----

void LocalCapsuleBuilder::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  itemInfo = ReadAssetPath<world::CapsuleItemInfo>(f, scope, "itemInfo");
  ReadRef(f, scope, "cdImage", cdImage);
  ReadRef(f, scope, "iconImage", iconImage);
  ReadRef(f, scope, "statusText", statusText);
  ReadRef(f, scope, "button", button);
  scope.Read(f, "minOperationInterval", minOperationInterval);
}

void LocalCapsuleBuilder::Start() {
  DragBuildButton* b = button.get();
  if (!b) return;
  b->dragged.Subscribe(this, [this](engine::Vector3 p) { TryAim(p); });
  b->draggStopped.Subscribe(this, [this](engine::Vector3 p) { TryBuild(p); });
  b->clicked.Subscribe(this, [this] { TryRecycle(); });
}

// Looked up on each call and not cached, so it follows the bound role; null when the role, its
// manager or itemInfo is absent.
world::Inventory* LocalCapsuleBuilder::inventory() const {
  match::Role* r = role_.get();
  world::InventoryManager* im = r ? r->inventoryManager() : nullptr;
  return im && itemInfo ? im->GetInventory(itemInfo) : nullptr;
}

void LocalCapsuleBuilder::Bind(engine::Node* obj) {
  match::Role* r = obj ? obj->GetComponent<match::Role>() : nullptr;
  // Assigned even when null, so binding to a node without a role clears the previous one.
  role_ = r;
  if (combat::SkillCaster* c = r ? r->caster() : nullptr)
    Hold(c->EnableSeted.Subscribe(this, [this](bool value) {
      if (engine::Image* i = iconImage.get()) i->color = value ? engine::Color{1, 1, 1, 1} : engine::Color{0.5f, 0.5f, 0.5f, 1};
    }));
}

void LocalCapsuleBuilder::UnBind() {
  DropBound();
  role_.reset();
}

bool LocalCapsuleBuilder::IntervalPassed() const {
  // hasOperated_ lets the first operation through whatever the game time is. After that, with an
  // interval of 0.5, an operation at 10 s blocks the next until 10.5 s. Building and recycling
  // share this one timer.
  return !hasOperated_ || context().time().time - lastOperationTime_ >= minOperationInterval;
}

// Runs for every drag event and so is not held back by the interval. An invalid ground point is
// skipped, leaving the previous aim in place.
void LocalCapsuleBuilder::TryAim(engine::Vector3 pos) {
  match::Role* r = role_.get();
  world::Inventory* inv = inventory();
  if (!IsBind() || !r || !inv || !foundation::Helper::IsValidPos(pos)) return;
  match::RoleExtersion::TryAim(r, *inv, 0, pos);
  if (world::RoleBuildRange* b = r->buildRange()) b->Show(world::InventoryExtersion::GetSkill(*inv, 0));
}

// The release point is not used: the aim was already handed to the role by TryAim during the drag.
void LocalCapsuleBuilder::TryBuild(engine::Vector3) {
  match::Role* r = role_.get();
  world::Inventory* inv = inventory();
  if (!IsBind() || !r || !inv || !IntervalPassed()) return;
  match::RoleExtersion::StopAim(r);
  if (world::RoleBuildRange* b = r->buildRange()) b->Hide();
  // The timer starts only when the use was accepted, so a refused attempt can be repeated
  // immediately.
  if (match::RoleExtersion::TryStartUse(r, *inv, 0)) {
    lastOperationTime_ = context().time().time;
    hasOperated_ = true;
  }
}

void LocalCapsuleBuilder::TryRecycle() {
  match::Role* r = role_.get();
  if (!IsBind() || !r || !IntervalPassed()) return;
  world::CapsuleManager* cm = r->capsuleManager();
  if (!cm) return;
  // With nothing built, a click builds instead of recycling. A click carries no aim point, hence
  // the variant that picks the direction itself.
  if (!cm->HasBuild()) {
    world::Inventory* inv = inventory();
    if (inv && match::RoleExtersion::TryStartUseAutoDir(r, *inv, 0)) {
      lastOperationTime_ = context().time().time;
      hasOperated_ = true;
      return;
    }
    // Picks the reason shown to the player: a silenced role, or else no suitable place. A role
    // without a state counts as not silenced.
    const bool silent = r->state() && r->state()->IsSlient();
    MessageList::Info(silent ? "角色被<color=yellow>沉默</color>，无法建造包裹"
                                 : "<color=yellow>无法</color>找到<color=yellow>合适的位置</color>放置包裹",
                          3);
    return;
  }
  // A click during the cooldown only shows a notice and leaves the operation timer alone.
  if (cm->PickCDPercent() > 0) {
    MessageList::Info("包裹回收<color=yellow>CD</color>中...", 3);
    return;
  }
  cm->Pick();
  lastOperationTime_ = context().time().time;
  hasOperated_ = true;
}

void LocalCapsuleBuilder::Update() {
  if (!IsBind()) return;
  match::Role* r = role_.get();
  world::CapsuleManager* cm = r ? r->capsuleManager() : nullptr;
  const world::CapsuleInfo* ci = itemInfo ? itemInfo->capsuleInfo : nullptr;
  engine::Image* icon = iconImage.get();
  engine::Image* cd = cdImage.get();
  engine::Text* status = statusText.get();
  if (cm && cm->HasBuild()) {
    // p is the part of the cooldown still to run: 0.25 left fills the image to 0.75, and 0 fills
    // it completely and switches the text to the ready wording.
    const float p = cm->PickCDPercent();
    if (icon && ci) icon->sprite = ci->openIcon;
    if (cd) cd->SetFillAmount(1 - p);
    if (status) status->text = p > 0 ? "回收CD中" : "点击回收";
  } else {
    // With no capsule out there is no cooldown to show, so the image is full and the text empty.
    if (cd) cd->SetFillAmount(1);
    if (icon && ci) icon->sprite = ci->closeIcon;
    if (status) status->text.clear();
  }
}

// ---- ResCountText ----

void ResCountText::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRef(f, scope, "countText", countText);
  scope.ReadEnum(f, "resType", resType, kBuildResTypes);
}

void ResCountText::Awake() {
  LocalRoleBindable::Awake();
  SetCurrCount(0);
  toCount_ = 0;
}

void ResCountText::SetCurrCount(float value) {
  currCount_ = value;
  // Every change of the shown value wakes Update, which then decides whether there is still a
  // distance to cover.
  SetUpdateIdle(false);
  // The fraction is cut off, not rounded: 12.9 shows as 12 while the number is rolling.
  if (engine::Text* t = countText.get()) t->text = std::to_string(static_cast<long long>(std::trunc(value)));
}

void ResCountText::Bind(engine::Node* obj) {
  world::BuildResManager* m = obj ? obj->GetComponent<world::BuildResManager>() : nullptr;
  manager_ = m;
  if (!m) return;
  // The event's type is not checked. Refresh reads this text's own resource again, so a change to
  // another one just sets the same target.
  Hold(m->ResModified.Subscribe(this, [this](world::BuildResType, float) { Refresh(); }));
  Refresh();
}

void ResCountText::UnBind() {
  DropBound();
  manager_.reset();
  // Shown value and target are both set to 0, so the number drops at once and does not roll down.
  SetCurrCount(0);
  toCount_ = 0;
}

void ResCountText::Refresh() {
  world::BuildResManager* m = manager_.get();
  if (!m) return;
  toCount_ = m->GetResCount(resType);
  SetUpdateIdle(false);
  // The direction is chosen from the value now on screen, so a change in mid-roll can reverse it.
  // Equal values take the negative speed, which does no harm because Update stops on equality
  // first.
  countChangeSpeed_ = toCount_ > currCount_ ? DeltaSpeed : -DeltaSpeed;
}

void ResCountText::Update() {
  // Exact comparison works here because the last step below assigns the target itself.
  if (currCount_ == toCount_) {
    SetUpdateIdle(true);  // until the count or its target moves
    return;
  }
  SetCurrCount(currCount_ + countChangeSpeed_ * context().time().deltaTime);
  // Stops the roll from overshooting: going from 9.5 to 10 with a step of 1 gives 10.5, which is
  // set back to 10. Without it the value would pass the target and never equal it.
  if ((countChangeSpeed_ > 0 && currCount_ >= toCount_) || (countChangeSpeed_ <= 0 && currCount_ <= toCount_))
    SetCurrCount(toCount_);
}

}  // namespace hud
