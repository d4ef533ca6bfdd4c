#pragma once
// The match HUD's registry of controls that the scripted tutorial shows, hides and points at
// (by element, and the inventory bars by item or quality), and the pointing hand it points with:
// a skeletal figure in the canvas that taps or drags, with an optional caption.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace engine {
class SkeletonGraphic;
class Text;
}  // namespace engine
namespace world {
class InventoryInfo;
class ItemInfo;
enum class ItemQuality : int;
}  // namespace world

namespace hud {

class InventoryViewBase;
class ItemView;

class UIController : public engine::Component {
 public:
  enum class Element : int32_t {
    MoveJoyStick = 0,
    WeaponJoyStick = 1,
    PotionsInventory = 2,
    BuildablesInventory = 3,
    WeaponsInventory = 4,
    CapsuleBuildButton = 5,
    DragBuildButton = 6,
  };
  struct ElementSlot {
    Element element = Element::MoveJoyStick;
    engine::Ref<engine::Node> sceneNode;
  };
  static std::string_view ElementName(Element e);

  // Data: "inventoryViews" (component paths), "slots" ([{"element", "sceneNode"}]).
  std::vector<engine::Ref<InventoryViewBase>> inventoryViews;
  std::vector<ElementSlot> slots;

  static UIController* Instance(engine::Context* ctx = engine::Context::Current());

  // The first slot for e in list order; none when there is none.
  const ElementSlot* FindSlot(Element e) const;
  // Without a slot for e: an assertion naming the element is logged and the result is none.
  engine::Node* GetObject(Element e) const;
  void SetActive(Element e, bool value);
  // The first view whose inventory config takes the item / is that config; none when none is.
  InventoryViewBase* FindInventoryView(const world::ItemInfo* item) const;
  InventoryViewBase* FindInventoryView(const world::InventoryInfo* info) const;
  ItemView* GetItemView(const world::ItemInfo* item) const;
  ItemView* GetItemView(const world::InventoryInfo* inventoryInfo, world::ItemQuality quality) const;

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class OperationIndicator : public engine::Component {
 public:
  enum class Type : int32_t { Click = 0, Drag = 1 };

  engine::Ref<engine::SkeletonGraphic> animation;
  std::string clickAni = "click";
  std::string dragAni = "drag";
  engine::Ref<engine::Node> textObj;
  engine::Ref<engine::Text> text;

  static OperationIndicator* Instance(engine::Context* ctx = engine::Context::Current());

  void Hide();
  // An unknown type is logged and leaves the animation as it was.
  void PlayAnimation(Type type);
  // An empty text leaves the caption as it was.
  void Show(Type type, engine::Vector3 position, const std::string& caption);
  // Nothing when the element, the item view or the controller is missing.
  void Show(Type type, UIController::Element element, const std::string& caption);
  void Show(Type type, const world::InventoryInfo* inventory, world::ItemQuality quality, const std::string& caption);
  // Points at the first item that has a view.
  void Show(Type type, const std::vector<const world::ItemInfo*>& items, const std::string& caption);

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void PlaceCaption();
  // The caption's place under the hand as the data sets it.
  engine::Vector2 captionBelow_;
  bool captionPlaced_ = false;
};

}  // namespace hud
