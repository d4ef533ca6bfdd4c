#pragma once
// Ally item notices: when the teammate sends the "items here" quick message, every item the
// teammate sees and the local role needs gets an edge-of-screen indicator for notifyInterval
// seconds. PickableItemIndicator is one such indicator: the item's icon and quality colour,
// carried to the screen's edge by an edge arrow on its node.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/indicators/screen_edge_indicator.h"

namespace engine {
class Image;
class RectTransform;
}  // namespace engine
namespace match {
class Player;
class Role;
struct PlayerMessage;
}  // namespace match
namespace world {
class PickableItem;
}

namespace hud {

class PickableItemIndicator : public engine::Component {
 public:
  engine::Ref<engine::Image> qualityImage;
  engine::Ref<engine::Image> iconImage;
  // Data: "indicator" (node holding the edge arrow); default: the own node.
  engine::Ref<engine::Node> indicatorNode;

  IScreenEdgeIndicator* indicator() const;
  double BindTime() const { return bindTime_; }
  world::PickableItem* BindItem() const;
  // Points the edge arrow at the item within the range, shows its kind, and restarts its time.
  void Bind(world::PickableItem* item, engine::RectTransform* screenRangeRT);

  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  double bindTime_ = 0;
  engine::Ref<world::PickableItem> bindItem_;
};

class ItemNotifiyer : public LocalRoleBindable {
 public:
  static constexpr float kUpdateDelay = 1.0f;
  static constexpr float kUpdateInterval = 0.5f;

  engine::Ref<engine::RectTransform> screenRangeRT;  // data: "screenRangeRT"
  std::string indicatorTemplate;                     // data: "indicatorTemplate"
  float notifyInterval = 10;                         // data: "notifyInterval" (seconds shown)

  // Entry i of one belongs to entry i of the other.
  const std::vector<engine::Ref<PickableItemIndicator>>& Indicators() const { return indicators_; }
  const std::vector<engine::Ref<world::PickableItem>>& Items() const { return items_; }

  // Whether the role lacks what the item gives: health, armour, shield, or room its inventory
  // would use for the kind.
  static bool NeedNotify(const match::Role* role, const world::PickableItem* item);
  void Notify(world::PickableItem* item);
  // Drops the indicators whose item went or whose time is up.
  void UpdateItems();

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnMessage(match::Player* from, const match::PlayerMessage& msg);

  std::vector<engine::Ref<PickableItemIndicator>> indicators_;
  std::vector<engine::Ref<world::PickableItem>> items_;
  engine::Ref<match::Role> self_;
  std::vector<world::PickableItem*> itemsInSight_;
};

}  // namespace hud
