/*
 * Drives small visual effects on a node from the component lifecycle. Load fills the public
 * fields, Awake or Start puts the first state in place, and the pulse and the ring then work in
 * Update against private fields that remember the last target or the last ring drawn. Both
 * skeletal components find their figure through SkeletonHostOn and write to track 0, so two of
 * them on one figure compete for it. Without a figure or a line renderer the component concerned
 * does nothing.
 */
#include "hud/presentation/presentation_helpers.h"

#include <nlohmann/json.hpp>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/renderers.h"
#include "foundation/helpers/helper.h"

namespace hud {

// A node with both kinds of figure yields the world one, as it is tried first. A null node gives
// null, so callers need only check the result.
engine::SkeletonHost* SkeletonHostOn(engine::Node* node) {
  if (!node) return nullptr;
  if (auto* world = node->GetComponent<engine::SkeletonAnimation>()) return world;
  if (auto* ui = node->GetComponent<engine::SkeletonGraphic>()) return ui;
  return nullptr;
}

// ---- ScaleAnimation ----

void ScaleAnimation::Awake() {
  initScale_ = node().localScale();
  direction_ = 1;
  // With an initial scale of 1 and scaleDelata 0.1 the first target is 1.1, and after a reversal
  // 0.9. The target is computed only here and at reversals, so a changed scaleDelata shows from
  // the next reversal on.
  targetScale_ = initScale_ * (1 + scaleDelata);
  scaleVelocity_ = {};
}

void ScaleAnimation::Update() {
  // The field is public and can change after Load, so zero or less falls back to one second here
  // instead of dividing by it. The default speed of 4 gives 0.25 seconds.
  const float smoothTime = scaleSpeed > 0 ? 1 / scaleSpeed : 1;
  const engine::Vector3 scale = engine::Vector3::SmoothDamp(node().localScale(), targetScale_, scaleVelocity_, smoothTime,
                                                            context().time().deltaTime);
  node().SetLocalScale(scale);
  // Damping only creeps up to its target, so coming within 0.01 counts as arrival. That distance
  // is absolute, not relative to the initial scale. The velocity is kept across the reversal,
  // which keeps the turn smooth.
  if (engine::Vector3::Distance(scale, targetScale_) < 0.01f) {
    direction_ = -direction_;
    targetScale_ = initScale_ * (1 + scaleDelata * direction_);
  }
}

void ScaleAnimation::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "scaleSpeed", scaleSpeed);
  scope.Read(f, "scaleDelata", scaleDelata);
  // Written as a negation so that NaN is rejected along with zero and negative speeds.
  if (!(scaleSpeed > 0)) {
    scope.Error("scaleSpeed", "must be positive");
    scaleSpeed = 4;
  }
}

// ---- SetAnimationOnEvent ----

namespace {
// Serves both as the names Load accepts and as the list IsKnown checks, so a new event type needs
// an entry here or PlayByEvent refuses it.
constexpr engine::EnumName<SetAnimationOnEvent::EventType> kEventTypes[] = {
    {"None", SetAnimationOnEvent::EventType::None},
    {"WhenEnabled", SetAnimationOnEvent::EventType::WhenEnabled},
    {"OnAwake", SetAnimationOnEvent::EventType::OnAwake},
    {"OnStart", SetAnimationOnEvent::EventType::OnStart}};

bool IsKnown(SetAnimationOnEvent::EventType e) {
  for (const auto& n : kEventTypes)
    if (n.value == e) return true;
  return false;
}
}  // namespace

void SetAnimationOnEvent::PlayByEvent(EventType e) {
  if (!IsKnown(e)) {
    engine::log::ErrorF("Unknown EventType {0}", static_cast<int>(e));
    return;
  }
  // No lifecycle method passes None, so a component left at None plays only through a direct call
  // to Play.
  if (e == eventType) Play();
}

void SetAnimationOnEvent::Play() {
  engine::Node* on = skeletonAnimation ? skeletonAnimation.get() : &node();
  engine::SkeletonHost* host = SkeletonHostOn(on);
  if (!host || !host->state() || ani.empty()) return;
  host->SetAnimation(0, ani, loop);
  // The length of ani is handed over as the delay, so nextAni follows one pass of ani even when
  // loop is set.
  if (!nextAni.empty()) host->AddAnimation(0, nextAni, nextLoop, host->AnimationDuration(ani));
}

void SetAnimationOnEvent::Awake() {
  // A value chosen in the editor that no event has plays never; said once, not at every event.
  if (!IsKnown(eventType)) engine::log::ErrorF("Unknown EventType {0}", static_cast<int>(eventType));
  PlayByEvent(EventType::OnAwake);
}

void SetAnimationOnEvent::OnEnable() { PlayByEvent(EventType::WhenEnabled); }

void SetAnimationOnEvent::Start() { PlayByEvent(EventType::OnStart); }

void SetAnimationOnEvent::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "skeletonAnimation", skeletonAnimation);
  scope.ReadEnum(f, "eventType", eventType, kEventTypes);
  scope.Read(f, "ani", ani);
  scope.Read(f, "loop", loop);
  scope.Read(f, "nextAni", nextAni);
  scope.Read(f, "nextLoop", nextLoop);
}

// ---- SimpleSkeletalAnimationController ----

void SimpleSkeletalAnimationController::Start() {
  engine::SkeletonHost* host = SkeletonHostOn(&node());
  if (!host || !host->state()) return;
  host->SetAnimation(0, enter, false);
  host->AddAnimation(0, loop, true, host->AnimationDuration(enter));
}

void SimpleSkeletalAnimationController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "enter", enter);
  scope.Read(f, "loop", loop);
}

// ---- DrawUICircle ----

void DrawUICircle::BindRect(engine::Rect rect) {
  rect_ = rect;
  hasBindRect_ = true;
  // Forgetting the drawn radius forces a rebuild in the next Update, which otherwise would see the
  // same radius and position and keep the old clipping.
  lastRadius_ = kNotDrawn;
}

void DrawUICircle::UnbindRect() {
  hasBindRect_ = false;
  lastRadius_ = kNotDrawn;
}

void DrawUICircle::Start() { lineDrawer_ = engine::Ref<engine::LineRenderer>(GetComponent<engine::LineRenderer>()); }

void DrawUICircle::Update() {
  engine::LineRenderer* line = lineDrawer_.get();
  if (!line) return;
  if (radius < 0.001f) {
    line->SetPositionCount(0);
    // A ring of the old radius comes back once the radius does.
    lastRadius_ = kNotDrawn;
    return;
  }
  const engine::Vector3 position = node().position();
  if (radius == lastRadius_ && position == lastPositon_) return;
  lastRadius_ = radius;
  lastPositon_ = position;
  points_.clear();
  // Ten degrees, so PointCount steps make one full turn; changing either alone leaves the ring
  // open or overlapping.
  constexpr float kStep = engine::mathf::kPi / 18;
  // Runs to 37 points, from 10 to 370 degrees: the last repeats the first and closes the ring.
  for (int k = 1; k <= PointCount + 1; ++k) {
    const float angle = static_cast<float>(k) * kStep;
    const engine::Vector3 p{radius * foundation::Helper::Cos(angle), radius * foundation::Helper::Sin(angle), 0};
    // The rectangle is in the ring's own coordinates, centred on the node. Skipped points leave no
    // gap, since the line joins the neighbours that remain.
    if (hasBindRect_ && !rect_.Contains(engine::Vector2{p.x, p.y})) continue;
    points_.push_back(p);
  }
  line->SetPositions(points_);
}

void DrawUICircle::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNonNegative(f, "radius", radius);
  engine::Rect r;
  if (scope.Read(f, "rect", r)) BindRect(r);
}

}  // namespace hud
