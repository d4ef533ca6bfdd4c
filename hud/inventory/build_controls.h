#pragma once
// The small controls around the inventory bars: the marker of an inventory's selected slot, the
// click sounds of a toggle, a button that can be dragged over the ground or tapped, the capsule
// control (aim, deploy, pick back), and the counter of one build resource.
#include <string>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/ui/event_system.h"
#include "hud/binding/local_role_bindable.h"
#include "world/resources/build_res_manager.h"

namespace engine {
class Image;
class Text;
class RectTransform;
}  // namespace engine
namespace match {
class Role;
}
namespace world {
class CapsuleItemInfo;
class Inventory;
class InventoryInfo;
class ItemConfig;
}  // namespace world

namespace hud {

class InventoryViewBase;

// Marks the selected slot of an inventory on its bar (bound after the bar).
class InventorySelectIndicatior : public LocalRoleBindable {
 public:
  engine::Ref<InventoryViewBase> inventoryView;         // data: "inventoryView" (component ref)
  const world::InventoryInfo* inventoryInfo = nullptr;  // data: "inventoryInfo" (asset path)

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Mark(int slotId, bool on);
};

class InventoryToggle : public engine::Component {
 public:
  const world::ItemConfig* itemConfig = nullptr;  // default: the context's item config
  void Toggle(bool isOn);
  void Awake() override;
};

// A button dragged over the ground (its events carry the ground point under the finger) or tapped.
class DragBuildButton : public engine::Component,
                        public engine::IBeginDragHandler,
                        public engine::IDragHandler,
                        public engine::IEndDragHandler,
                        public engine::IPointerClickHandler {
 public:
  static constexpr float kClickAfterDragTime = 0.1f;
  engine::Ref<engine::RectTransform> dragMoveRT;  // data: "dragMoveRT" (component ref)
  engine::Event<engine::Vector3> dragStarted;
  engine::Event<engine::Vector3> dragged;
  engine::Event<engine::Vector3> draggStopped;
  engine::Event<> clicked;

  bool IsDragging() const { return isDragging_; }
  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerClick(engine::PointerEventData& e) override;
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Vector2 dragInitAchPos_;
  double lastDraggedTime_ = -1;
  bool isDragging_ = false;
};

// The capsule control: aims the capsule item at a ground point, deploys it where it was aimed,
// or, for a tap, deploys it at the automatic spot or packs a deployed capsule back.
class LocalCapsuleBuilder : public LocalRoleBindable {
 public:
  const world::CapsuleItemInfo* itemInfo = nullptr;  // data: "itemInfo" (asset path)
  engine::Ref<engine::Image> cdImage;
  engine::Ref<engine::Image> iconImage;
  engine::Ref<engine::Text> statusText;
  // The button whose drag aims (dragged), deploys (draggStopped) and whose tap deploys or packs
  // back (clicked); data: "button" (component ref).
  engine::Ref<DragBuildButton> button;
  float minOperationInterval = 0.5f;

  void TryAim(engine::Vector3 pos);
  void TryBuild(engine::Vector3 position);
  void TryRecycle();

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool IntervalPassed() const;
  world::Inventory* inventory() const;
  engine::Ref<match::Role> role_;
  double lastOperationTime_ = 0;
  bool hasOperated_ = false;
};

// A counter of one build resource that runs up or down to the new value.
class ResCountText : public LocalRoleBindable {
 public:
  static constexpr float DeltaSpeed = 50;
  engine::Ref<engine::Text> countText;  // data: "countText" (component ref)
  world::BuildResType resType = world::BuildResType::Brick;

  float CurrCount() const { return currCount_; }
  void SetCurrCount(float value);
  float ToCount() const { return toCount_; }

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Refresh();
  float currCount_ = 0;
  float toCount_ = 0;
  float countChangeSpeed_ = 0;
  engine::Ref<world::BuildResManager> manager_;
};

// Kept for the scenes that carry it; it does nothing.
class CapsuleBuildButton : public engine::Component {};

}  // namespace hud
