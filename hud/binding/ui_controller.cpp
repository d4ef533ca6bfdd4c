/*
 * Finds HUD controls for the tutorial and puts a pointing hand on them. UIController holds two
 * lists filled by Load: slots, searched by element, and inventory views, searched by item or by
 * inventory config. OperationIndicator's Show overloads for elements, inventories and items
 * resolve their target through UIController::Instance, have the layout brought up to date, and end
 * in the overload that takes a position. That one moves the hand, places the caption relative to
 * it and starts the animation.
 */
#include "hud/binding/ui_controller.h"

#include <nlohmann/json.hpp>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_system.h"
#include "hud/inventory/inventory_view_base.h"
#include "world/inventory/inventory_info.h"

namespace hud {

namespace {
// Read in both directions: ElementName turns a value into its name, and Load turns the name in the
// data into a value. A new enumerator needs a row here, or it prints as "?" and no data can name
// it.
constexpr engine::EnumName<UIController::Element> kElements[] = {
    {"MoveJoyStick", UIController::Element::MoveJoyStick},
    {"WeaponJoyStick", UIController::Element::WeaponJoyStick},
    {"PotionsInventory", UIController::Element::PotionsInventory},
    {"BuildablesInventory", UIController::Element::BuildablesInventory},
    {"WeaponsInventory", UIController::Element::WeaponsInventory},
    {"CapsuleBuildButton", UIController::Element::CapsuleBuildButton},
    {"DragBuildButton", UIController::Element::DragBuildButton},
};

// Where a HUD node stands once laid out. Layout runs between frames and passes over hidden nodes,
// so a node shown this frame (or a HUD made this frame) still stands where it was last laid out,
// or nowhere yet: the pending layout runs first.
engine::Vector3 LaidOutPosition(engine::Context& ctx, engine::Node& n) {
  ctx.Service<engine::UISystem>().UpdateLayout();
  return n.position();
}
}  // namespace

std::string_view UIController::ElementName(Element e) {
  for (const auto& n : kElements)
    if (n.value == e) return n.name;
  return "?";
}

UIController* UIController::Instance(engine::Context* ctx) { return engine::InstanceOf<UIController>(ctx); }

void UIController::Awake() { engine::ClaimInstance(this); }
void UIController::OnDestroy() { engine::ReleaseInstance(this); }

// A linear search; the returned pointer goes into slots and is invalid once that vector is
// resized, as Load does.
const UIController::ElementSlot* UIController::FindSlot(Element e) const {
  for (const auto& s : slots)
    if (s.element == e) return &s;
  return nullptr;
}

// The result can also be null with a slot present, when its node reference is empty; that case
// logs nothing, so callers test the pointer.
engine::Node* UIController::GetObject(Element e) const {
  const ElementSlot* s = FindSlot(e);
  if (!s) {
    context().logger().Assert(false, ElementName(e));
    return nullptr;
  }
  return s->sceneNode.get();
}

// A missing slot is logged by GetObject, and a null node is passed over.
void UIController::SetActive(Element e, bool value) {
  if (engine::Node* n = GetObject(e)) n->SetActive(value);
}

InventoryViewBase* UIController::FindInventoryView(const world::ItemInfo* item) const {
  for (const auto& v : inventoryViews) {
    InventoryViewBase* p = v.get();
    // Views that are gone or have no inventory config are skipped, so one incomplete entry doesn't
    // end the search.
    if (p && p->inventoryInfo && p->inventoryInfo->HasItem(item)) return p;
  }
  return nullptr;
}

InventoryViewBase* UIController::FindInventoryView(const world::InventoryInfo* info) const {
  for (const auto& v : inventoryViews) {
    InventoryViewBase* p = v.get();
    // info is tested as well because a view without a config holds null there, and a null argument
    // would otherwise match it.
    if (p && info && p->inventoryInfo == info) return p;
  }
  return nullptr;
}

// Two steps: first the bar that takes the item, then the item's view within that bar. Null can
// come from either step, so a bar that takes the item doesn't guarantee a view.
ItemView* UIController::GetItemView(const world::ItemInfo* item) const {
  InventoryViewBase* v = FindInventoryView(item);
  return v ? v->GetItemView(item) : nullptr;
}

ItemView* UIController::GetItemView(const world::InventoryInfo* inventoryInfo, world::ItemQuality quality) const {
  InventoryViewBase* v = FindInventoryView(inventoryInfo);
  return v ? v->GetItemView(quality) : nullptr;
}

void UIController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  if (auto it = f.find("inventoryViews"); it != f.end() && it->is_array()) {
    inventoryViews.resize(it->size());  // fixed before the references are taken
    for (size_t i = 0; i < it->size(); ++i)
      scope.ReadComponentRef(nlohmann::json{{"v", (*it)[i]}}, "v", inventoryViews[i]);
  }
  // Data without this key leaves slots as they were; a value of the wrong type is reported and
  // leaves them untouched too.
  auto it = f.find("slots");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("slots", "expected an array");
    return;
  }
  slots.resize(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    const nlohmann::json& one = (*it)[i];
    if (!one.is_object()) {
      scope.Error("slots", "expected objects of element and sceneNode");
      continue;
    }
    scope.ReadEnum(one, "element", slots[i].element, kElements);
    scope.ReadNodeRef(one, "sceneNode", slots[i].sceneNode);
  }
}

OperationIndicator* OperationIndicator::Instance(engine::Context* ctx) { return engine::InstanceOf<OperationIndicator>(ctx); }

// Starts hidden, so the hand stays out of sight until a Show.
void OperationIndicator::Awake() {
  engine::ClaimInstance(this);
  Hide();
}

void OperationIndicator::OnDestroy() { engine::ReleaseInstance(this); }

// Switches off the figure's node and the caption's node rather than this component's own, so the
// next Show needs to switch on just those two.
void OperationIndicator::Hide() {
  if (auto* a = animation.get()) a->node().SetActive(false);
  if (engine::Node* t = textObj.get()) t->SetActive(false);
}

// The switch has no default: both known types return from inside it, and a value outside the enum,
// such as one cast from a number, falls through to the error below.
void OperationIndicator::PlayAnimation(Type type) {
  auto* a = animation.get();
  switch (type) {
    case Type::Drag:
      if (a) a->SetAnimation(0, dragAni, true);
      return;
    case Type::Click:
      if (a) a->SetAnimation(0, clickAni, true);
      return;
  }
  context().logger().Error(engine::Format("OperationIndicator: unknown type {0}", static_cast<int>(type)));
}

// A caption under a control along the screen's bottom edge would fall off the screen or over the
// hints there: it goes above the fingertip instead (reference pixels, scaled with the canvas).
void OperationIndicator::PlaceCaption() {
  constexpr float kBottomMargin = 60, kAboveFingertip = 60;
  engine::Node* t = textObj.get();
  auto* rt = t ? t->GetComponent<engine::RectTransform>() : nullptr;
  if (!rt) return;
  // The place set by the data is read once, before the first move. Read again later, it could be
  // the raised position written at the end of this method, and the caption would never return
  // below the hand.
  if (!captionPlaced_) {
    captionBelow_ = rt->anchoredPosition();
    captionPlaced_ = true;
  }
  const float scale = node().lossyScale().y;
  // Compares in screen units, so both the offset and the margin are scaled. With scale 0.5 and
  // captionBelow_.y -70, a hand at y 50 puts the caption at 50 - 35 = 15, under the margin of 30,
  // and it goes above; a hand at y 100 gives 65 and it stays below.
  const bool offBottom = node().position().y + captionBelow_.y * scale < kBottomMargin * scale;
  rt->SetAnchoredPosition(offBottom ? engine::Vector2{captionBelow_.x, kAboveFingertip} : captionBelow_);
}

// The order matters: the node moves first because PlaceCaption judges the bottom edge from the
// node's new position. The caption is placed even when the text is empty, since one from an
// earlier Show may still be visible.
void OperationIndicator::Show(Type type, engine::Vector3 position, const std::string& caption) {
  if (auto* a = animation.get()) a->node().SetActive(true);
  node().SetPosition(position);
  PlaceCaption();
  PlayAnimation(type);
  if (caption.empty()) return;
  if (engine::Node* t = textObj.get()) t->SetActive(true);
  if (auto* t = text.get()) t->text = caption;
}

// Resolves the element to its node and points there. A missing controller is logged here, a
// missing slot in GetObject; in both cases the hand stays as it was.
void OperationIndicator::Show(Type type, UIController::Element element, const std::string& caption) {
  UIController* ui = UIController::Instance(&context());
  if (!ui) {
    context().logger().Error("OperationIndicator: no UIController in the HUD");
    return;
  }
  if (engine::Node* n = ui->GetObject(element)) Show(type, LaidOutPosition(context(), *n), caption);
}

void OperationIndicator::Show(Type type, const world::InventoryInfo* inventory, world::ItemQuality quality,
                              const std::string& caption) {
  UIController* ui = UIController::Instance(&context());
  // A missing controller and a missing view both end up as a null v, and nothing is logged.
  if (ItemView* v = ui ? ui->GetItemView(inventory, quality) : nullptr) Show(type, LaidOutPosition(context(), v->node()), caption);
}

// Items are tried in the caller's order, so that order is the priority. When none has a view, the
// hand keeps its previous state.
void OperationIndicator::Show(Type type, const std::vector<const world::ItemInfo*>& items, const std::string& caption) {
  UIController* ui = UIController::Instance(&context());
  if (!ui) return;
  for (const world::ItemInfo* item : items)
    if (ItemView* v = ui->GetItemView(item)) {
      Show(type, LaidOutPosition(context(), v->node()), caption);
      return;
    }
}

void OperationIndicator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "animation", animation);
  scope.Read(f, "clickAni", clickAni);
  scope.Read(f, "dragAni", dragAni);
  scope.ReadNodeRef(f, "textObj", textObj);
  scope.ReadComponentRef(f, "text", text);
}

}  // namespace hud
