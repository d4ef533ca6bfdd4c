#pragma once
// Small presentation pieces that the designers attach to UI and scene nodes: a breathing pulse of
// a node's scale, skeletal animations started by a lifecycle event or as an entry followed by a
// loop, and a ring drawn by a line renderer, optionally clipped to a rectangle.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {
class LineRenderer;
class SkeletonHost;
}  // namespace engine

namespace hud {

// Moves the node's scale back and forth between (1 + scaleDelata) and (1 - scaleDelata) times
// its scale at creation, critically damped with smoothing time 1 / scaleSpeed.
class ScaleAnimation : public engine::Component {
 public:
  float scaleSpeed = 4;
  float scaleDelata = 0.1f;

  float direction() const { return direction_; }
  engine::Vector3 targetScale() const { return targetScale_; }

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Vector3 initScale_;
  engine::Vector3 targetScale_;
  engine::Vector3 scaleVelocity_;
  float direction_ = 1;
};

// Plays `ani` (then `nextAni`, when set) on track 0 of a skeletal figure when its event comes.
class SetAnimationOnEvent : public engine::Component {
 public:
  enum class EventType { None = 0, WhenEnabled = 1, OnAwake = 2, OnStart = 3 };
  // The node of the figure (a world or UI one); this node when none is named.
  engine::Ref<engine::Node> skeletonAnimation;
  EventType eventType = EventType::None;
  std::string ani;
  bool loop = false;
  std::string nextAni;
  bool nextLoop = false;

  // Plays when e is eventType; an unknown e is logged and does nothing.
  void PlayByEvent(EventType e);
  // Nothing while the figure has no animation state.
  void Play();

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// On the node's figure, before the first frame: `enter` once, then `loop` looping.
class SimpleSkeletalAnimationController : public engine::Component {
 public:
  std::string enter;
  std::string loop;

  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// A ring of `radius` in the node's local x-y plane, drawn by the node's line renderer and
// rebuilt only when the radius or the node's position changed. With a bound rectangle only the
// points inside it are kept, in angle order, as one line.
class DrawUICircle : public engine::Component {
 public:
  static constexpr int PointCount = 36;
  float radius = 3;

  float Radius() const { return radius; }
  void SetRadius(float r) { radius = r; }
  void BindRect(engine::Rect rect);
  void UnbindRect();
  bool hasBindRect() const { return hasBindRect_; }

  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::LineRenderer> lineDrawer_;
  // Below any radius drawn: the next frame draws.
  static constexpr float kNotDrawn = -1;
  float lastRadius_ = kNotDrawn;
  engine::Vector3 lastPositon_;
  bool hasBindRect_ = false;
  engine::Rect rect_;
  std::vector<engine::Vector3> points_;
};

// The figure on a node: its world or its UI skeletal component; none without one.
engine::SkeletonHost* SkeletonHostOn(engine::Node* node);

}  // namespace hud
