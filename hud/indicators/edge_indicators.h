#pragma once
// Arrows at the screen's edge toward things off screen: the teammate (with its quick messages),
// any bound node, and the spot of a generator's coming spawn with its countdown. The arrow's place
// is where the segment from a start point to the target, both on the screen, leaves the HUD's
// screen range shrunk by half the arrow's size.
#include <string>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/indicators/screen_edge_indicator.h"

namespace engine {
class Camera;
class Canvas;
class Image;
class Node;
class RectTransform;
class SkeletonGraphic;
class Text;
}  // namespace engine
namespace match {
class Player;
class Role;
struct PlayerMessage;
}  // namespace match

namespace hud {

// The shared edge cut: p1 and p2 (world) through the camera into screenRange's local space;
// false while p2 lies within the range grown by half of movingSize, or when the segment never
// crosses the range shrunk by that half. angle is the segment's direction in degrees, counter-
// clockwise from the right; ancPos is (0, 0) whenever the answer is false.
bool CalculateEdgeIntersection(const engine::Camera* camera, engine::Canvas* canvas,
                               const engine::RectTransform& screenRange, engine::Vector2 movingSize,
                               engine::Vector3 p1, engine::Vector3 p2, engine::Vector2& ancPos, float& angle);

class AllyPositionTip : public LocalRoleBindable {
 public:
  static constexpr float updateInterval = 0.1f;

  engine::Ref<engine::RectTransform> rectTransform;
  engine::Ref<engine::RectTransform> screenRangeRT;
  engine::Ref<engine::Canvas> canvas;
  engine::Ref<engine::SkeletonGraphic> allyPositionAnimation;
  engine::Ref<engine::SkeletonGraphic> playerMessageAnimation;
  std::string followMeAni = "followMe";
  std::string thereAreItemsAni = "thereAreItems";
  std::string retreatAni = "retreat";

  bool IsActive() const;
  void SetIsActive(bool on);
  bool IsPlayerMessageActive() const;
  void SetIsPlayerMessageActive(bool on);
  match::Role* self() const;
  match::Role* ally() const;
  double nextUpdateTime() const { return nextUpdateTime_; }

  bool CalculateIntersection(engine::Vector3 p1World, engine::Vector3 p2World, engine::Vector2& ancPos,
                             float& angle) const;
  void OnMessageReceived(match::Player* from, const match::PlayerMessage& msg);

  void Bind(engine::Node* obj) override;
  void UnBind() override {}
  void Awake() override;
  void Start() override;
  void Update() override;
  // Data: "rectTransform", "screenRangeRT", "canvas", "allyPositionAnimation",
  // "playerMessageAnimation", "followMeAni", "thereAreItemsAni", "retreatAni".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Refresh();
  engine::Ref<match::Role> self_;
  engine::Ref<match::Role> ally_;
  double nextUpdateTime_ = 0;
  float angle_ = 0;
  engine::ScopedConnection message_;
};

class OutScreenObjectIndicator : public engine::Component, public IScreenEdgeIndicator {
 public:
  engine::Ref<engine::RectTransform> positionTransform;
  engine::Ref<engine::RectTransform> rotatoTransform;  // optional
  engine::Ref<engine::RectTransform> screenRangeRT;
  engine::Ref<engine::Image> image;

  void Bind(engine::Node* who) override;
  void UnBind();
  bool IsBind() const override { return isBind_; }
  void SetScreenRange(engine::RectTransform* range) override;
  engine::Node* binder() const { return binder_.get(); }
  bool IsVisible() const { return isVisible_; }
  void SetIsVisible(bool on) { isVisible_ = on; }

  bool CalculateIntersection(engine::Vector3 p1World, engine::Vector3 p2World, engine::Vector2& ancPos,
                             float& angle) const;

  void Awake() override;
  void Update() override;
  // Data: "positionTransform", "rotatoTransform", "screenRangeRT", "image".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::Node> binder_;
  bool isBind_ = false;
  bool isVisible_ = false;
};

// Follows the latest prepared spawn of any generator of the client: the spot with its seconds
// left, then the spawned object until it is gone.
class ObjectGeneratorTip : public engine::Component {
 public:
  engine::Ref<OutScreenObjectIndicator> indicator;
  engine::Ref<engine::Text> time;

  engine::Node* bindObject() const { return bindObject_.get(); }
  bool isGenerated() const { return isGenerated_; }
  double prepareEndTime() const { return prepareEndTime_; }

  void Awake() override;
  void Update() override;
  // Data: "indicator", "time".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::Node> bindObject_;
  bool isGenerated_ = false;
  double prepareEndTime_ = 0;
  engine::ScopedConnection prepared_, generated_;
};

}  // namespace hud
