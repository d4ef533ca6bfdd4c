/*
 * Places arrows on the border of the HUD's screen range for targets that are out of view. Both
 * arrow components feed two world points into one shared cut, which projects them, decides whether
 * the target is far enough outside, and returns a place and an angle. AllyPositionTip runs it on a
 * timer between the local role and its ally, and overlays the ally's messages on the arrow.
 * OutScreenObjectIndicator runs it each update from the camera's ground point to whichever node is
 * bound. ObjectGeneratorTip draws nothing itself but rebinds such an indicator as spawn events
 * arrive.
 */
#include "hud/indicators/edge_indicators.h"

#include <nlohmann/json.hpp>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/math/shapes.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/helpers/geometry.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "hud/camera/camera_manager.h"
#include "match/net/player_message_manager.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "world/generators/object_generator.h"

namespace hud {

using engine::Vector2;
using engine::Vector3;

namespace {

// Null when there is no camera manager; CalculateEdgeIntersection then answers false, so callers
// need no check of their own.
const engine::Camera* MatchCamera(engine::Context& ctx) {
  CameraManager* cm = engine::InstanceOf<CameraManager>(&ctx);
  return cm ? cm->bindCamera() : nullptr;
}

// Without a canvas the conversion goes through the camera overload with a null camera; the cast is
// what selects that overload.
Vector2 ToRange(const engine::RectTransform& range, engine::Canvas* canvas, Vector3 screen) {
  if (canvas) return foundation::Helper::ScreenPosToRectPos(range, {screen.x, screen.y}, *canvas);
  return foundation::Helper::ScreenPosToRectPos(range, {screen.x, screen.y}, static_cast<const engine::Camera*>(nullptr));
}

void SetZRotation(engine::Node& n, float degrees) { n.SetLocalRotation(engine::Quaternion::Euler(0, 0, degrees)); }

}  // namespace

bool CalculateEdgeIntersection(const engine::Camera* camera, engine::Canvas* canvas,
                               const engine::RectTransform& screenRange, Vector2 s, Vector3 p1, Vector3 p2,
                               Vector2& ancPos, float& angle) {
  ancPos = {};
  angle = 0;
  if (!camera) return false;
  const Vector2 a = ToRange(screenRange, canvas, camera->WorldToScreenPoint(p1));
  const Vector2 b = ToRange(screenRange, canvas, camera->WorldToScreenPoint(p2));
  const engine::Rect r = screenRange.rect();
  // The two rectangles differ by the arrow's size. For a range of (0, 0, 800, 600) and an arrow of
  // 100 x 60, outer is (-50, -30, 900, 660) and inner is (50, 30, 700, 540). The target must leave
  // outer before an arrow appears, while the arrow's centre sits on inner so that it stays wholly
  // in the range.
  const engine::Rect outer(r.x - s.x / 2, r.y - s.y / 2, r.width + s.x, r.height + s.y);
  const engine::Rect inner(r.x + s.x / 2, r.y + s.y / 2, r.width - s.x, r.height - s.y);
  // Set before the early return, so the caller gets the direction even when no arrow is due.
  angle = Vector2::SignedAngle({1, 0}, b - a);
  // With the numbers above, a target at (820, 300) is still inside outer and gets no arrow. One at
  // (900, 300), seen from (400, 300), puts the arrow at (750, 300) with angle 0.
  if (outer.Contains(b)) return false;
  return foundation::Geometry::GetRectIntersection(a, b, inner, ancPos);
}

// ---- AllyPositionTip ----

match::Role* AllyPositionTip::self() const { return self_.get(); }
match::Role* AllyPositionTip::ally() const { return ally_.get(); }

bool AllyPositionTip::IsActive() const {
  engine::SkeletonGraphic* g = allyPositionAnimation.get();
  return g && g->node().activeSelf();
}

void AllyPositionTip::SetIsActive(bool on) {
  if (engine::SkeletonGraphic* g = allyPositionAnimation.get()) g->node().SetActive(on);
}

bool AllyPositionTip::IsPlayerMessageActive() const {
  engine::SkeletonGraphic* g = playerMessageAnimation.get();
  return g && g->node().activeSelf();
}

void AllyPositionTip::SetIsPlayerMessageActive(bool on) {
  if (engine::SkeletonGraphic* g = playerMessageAnimation.get()) g->node().SetActive(on);
}

// The outputs are cleared when a reference is missing, because Refresh passes its angle_ member
// straight in and later turns the graphics by it.
bool AllyPositionTip::CalculateIntersection(Vector3 p1, Vector3 p2, Vector2& ancPos, float& angle) const {
  const engine::RectTransform* range = screenRangeRT.get();
  const engine::RectTransform* moving = rectTransform.get();
  if (!range || !moving) {
    ancPos = {};
    angle = 0;
    return false;
  }
  return CalculateEdgeIntersection(MatchCamera(context()), canvas.get(), *range, moving->rect().size(), p1, p2,
                                   ancPos, angle);
}

void AllyPositionTip::Awake() {
  LocalRoleBindable::Awake();
  SetIsActive(false);
  SetIsPlayerMessageActive(false);
}

void AllyPositionTip::Start() {
  if (match::PlayerMessageManager* pm = match::PlayerMessageManager::Instance(&context()))
    message_ = pm->MessageReceived.Subscribe(
        [this](match::Player* from, match::PlayerMessage msg) { OnMessageReceived(from, msg); });
}

// The node passed in is ignored: the local role comes from the role manager. The ally is left for
// Refresh to find.
void AllyPositionTip::Bind(engine::Node*) { self_ = engine::Ref<match::Role>(match::RoleManager::Of(context()).Self()); }

void AllyPositionTip::Update() {
  if (!IsBind()) return;
  const double now = context().time().time;
  if (now < nextUpdateTime_) return;
  // Counted from now and not from the previous deadline, so a long frame is followed by one
  // refresh and not by a burst of them.
  nextUpdateTime_ = now + updateInterval;
  Refresh();
}

void AllyPositionTip::Refresh() {
  using match::RoleExtersion;
  // The ally is looked up again only while the held one counts as dead; a living ally is kept
  // without a search. The first lookup also happens here, as ally_ starts empty.
  if (RoleExtersion::IsDead(ally_.get())) ally_ = engine::Ref<match::Role>(RoleExtersion::GetAlly(self_.get()));
  match::Role* self = self_.get();
  match::Role* ally = ally_.get();
  // Must come before the positions are read: this check stands between an absent role and the
  // dereferences below.
  if (RoleExtersion::IsDead(self) || RoleExtersion::IsDead(ally)) {
    SetIsActive(false);
    SetIsPlayerMessageActive(false);
    return;
  }
  Vector2 ancPos;
  const bool shown = CalculateIntersection(self->node().position(), ally->node().position(), ancPos, angle_);
  SetIsActive(shown);
  // A message never outlives its arrow. Once the ally is back in view the message is hidden at
  // once, without waiting for its timer.
  if (!shown && IsPlayerMessageActive()) SetIsPlayerMessageActive(false);
  if (shown) {
    if (engine::RectTransform* rt = rectTransform.get()) rt->SetAnchoredPosition(ancPos);
    SetZRotation(allyPositionAnimation->node(), angle_);
  }
  // IsPlayerMessageActive is true only when the graphic exists, so it can be dereferenced here.
  if (IsPlayerMessageActive()) SetZRotation(playerMessageAnimation->node(), angle_);
}

void AllyPositionTip::OnMessageReceived(match::Player* from, const match::PlayerMessage& msg) {
  match::Role* a = ally_.get();
  // Messages are dropped, not queued, unless they come from the ally's current role while the
  // arrow is showing. An ally already in view therefore triggers nothing here.
  if (!from || !a || from->CurrentRole() != a || !IsActive()) return;
  engine::SkeletonGraphic* g = playerMessageAnimation.get();
  if (!g) return;
  // followMeAni doubles as the fallback: an unknown type is logged as an error and still plays
  // this animation.
  const std::string* ani = &followMeAni;
  switch (msg.type) {
    case match::PlayerMessage::Type::FollowMe: break;
    case match::PlayerMessage::Type::ThereAreItems: ani = &thereAreItemsAni; break;
    case match::PlayerMessage::Type::Retreat: ani = &retreatAni; break;
    default: engine::log::ErrorF("Unknown player message type {0}", static_cast<int>(msg.type));
  }
  SetIsPlayerMessageActive(true);
  // Turned right away, since the next Refresh may be up to updateInterval away.
  SetZRotation(g->node(), angle_);
  g->SetAnimation(0, *ani, false);
  // The earlier timer has to go first. If a 2 s message began at 0 s and another at 1.5 s, the old
  // timer would hide the new one at 2 s.
  CancelInvoke("HideMessage");
  Invoke("HideMessage", g->AnimationDuration(*ani), [this] { SetIsPlayerMessageActive(false); });
}

void AllyPositionTip::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "rectTransform", rectTransform);
  scope.ReadComponentRef(f, "screenRangeRT", screenRangeRT);
  scope.ReadComponentRef(f, "canvas", canvas);
  scope.ReadComponentRef(f, "allyPositionAnimation", allyPositionAnimation);
  scope.ReadComponentRef(f, "playerMessageAnimation", playerMessageAnimation);
  scope.Read(f, "followMeAni", followMeAni);
  scope.Read(f, "thereAreItemsAni", thereAreItemsAni);
  scope.Read(f, "retreatAni", retreatAni);
}

// ---- OutScreenObjectIndicator ----

void OutScreenObjectIndicator::Bind(engine::Node* who) {
  binder_ = engine::Ref<engine::Node>(who);
  isBind_ = true;
  // Update idles the component while nothing is bound, so binding has to wake it again.
  SetUpdateIdle(false);
}

void OutScreenObjectIndicator::UnBind() {
  // binder_ is kept, so binder() still returns the last target; use IsBind to tell whether it is
  // being followed.
  isBind_ = false;
  isVisible_ = false;
  if (engine::RectTransform* p = positionTransform.get()) p->node().SetActive(false);
}

bool OutScreenObjectIndicator::CalculateIntersection(Vector3 p1, Vector3 p2, Vector2& ancPos, float& angle) const {
  const engine::RectTransform* range = screenRangeRT.get();
  const engine::RectTransform* moving = positionTransform.get();
  if (!range || !moving) {
    ancPos = {};
    angle = 0;
    return false;
  }
  engine::Image* img = image.get();
  return CalculateEdgeIntersection(MatchCamera(context()), img ? img->canvas() : nullptr, *range,
                                   moving->rect().size(), p1, p2, ancPos, angle);
}

void OutScreenObjectIndicator::Awake() {
  engine::RectTransform* p = positionTransform.get();
  if (p) {
    // The rectangle is switched off whenever the arrow is hidden. If it were this node or an
    // ancestor, hiding the arrow would switch off this component's own node too.
    const bool ownOrParent = &p->node() == &node() || node().IsChildOf(&p->node());
    engine::log::Assert(!ownOrParent, engine::Format("{0}: the indicator's moving rectangle must lie below it",
                                                     node().name()));
    p->node().SetActive(false);
  }
}

void OutScreenObjectIndicator::Update() {
  if (!isBind_) {
    SetUpdateIdle(true);  // until bound
    return;
  }
  engine::Node* target = binder_.get();
  // A target that disappears ends the binding for good; the arrow returns only after another Bind.
  if (!target || foundation::SceneNodeExtension::IsDestroyed(target)) {
    UnBind();
    return;
  }
  CameraManager* cm = engine::InstanceOf<CameraManager>(&context());
  Vector2 ancPos;
  float angle = 0;
  // The segment starts at the camera's ground point, so the arrow does not depend on a local role.
  // Without a camera manager it is simply hidden.
  isVisible_ = cm && CalculateIntersection(cm->GroundPos(), target->position(), ancPos, angle);
  engine::RectTransform* p = positionTransform.get();
  if (!p) return;
  p->node().SetActive(isVisible_);
  if (!isVisible_) return;
  p->SetAnchoredPosition(ancPos);
  // Only this child rectangle is turned; positionTransform is moved but keeps its rotation.
  if (engine::RectTransform* r = rotatoTransform.get()) SetZRotation(r->node(), angle);
}

void OutScreenObjectIndicator::SetScreenRange(engine::RectTransform* range) {
  screenRangeRT = engine::Ref<engine::RectTransform>(range);
}

void OutScreenObjectIndicator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "positionTransform", positionTransform);
  scope.ReadComponentRef(f, "rotatoTransform", rotatoTransform);
  scope.ReadComponentRef(f, "screenRangeRT", screenRangeRT);
  scope.ReadComponentRef(f, "image", image);
}

// ---- ObjectGeneratorTip ----

void ObjectGeneratorTip::Awake() {
  // The events are shared by all generators, so the newest Prepared takes over the indicator and
  // the countdown from an earlier one.
  auto& ev = world::ObjectGenerator::Statics(context());
  prepared_ = ev.Prepared.Subscribe(
      [this](world::ObjectGenerator* g, const std::string&, world::GeneratePosition* spot, float delay) {
        OutScreenObjectIndicator* ind = indicator.get();
        if (!ind) return;
        // A generator without that spot spawns at its own node.
        engine::Node* at = spot ? &spot->node() : (g ? &g->node() : nullptr);
        if (!at) return;
        ind->Bind(at);
        prepareEndTime_ = context().time().time + delay;
        isGenerated_ = false;
      });
  // Only records the object; the arrow moves from the spot to it in the next Update.
  generated_ = ev.Generated.Subscribe([this](world::ObjectGenerator*, engine::Node* obj, world::GeneratePosition*) {
    bindObject_ = engine::Ref<engine::Node>(obj);
    isGenerated_ = true;
    if (engine::Text* t = time.get()) t->text.clear();
  });
}

void ObjectGeneratorTip::Update() {
  OutScreenObjectIndicator* ind = indicator.get();
  // Within this class only Prepared binds an unbound indicator. If the spot vanished before the
  // spawn, the object is not followed.
  if (!ind || !ind->IsBind()) return;
  if (!isGenerated_) {
    // 2.9 s left shows 2 and 0.5 s shows 0. A late spawn keeps 0 until a full second has passed,
    // as -0.5 also becomes 0; from -1 on the text is empty.
    const int n = static_cast<int>(prepareEndTime_ - context().time().time);  // toward zero
    if (engine::Text* t = time.get()) t->text = n < 0 ? std::string() : foundation::StringManager::GetString(n);
    return;
  }
  engine::Node* obj = bindObject_.get();
  if (obj && !foundation::SceneNodeExtension::IsDestroyed(obj)) {
    if (ind->binder() != obj) ind->Bind(obj);
    return;
  }
  // The object is gone: clearing isGenerated_ as well returns the tip to its waiting state until
  // the next Prepared.
  ind->UnBind();
  isGenerated_ = false;
}

void ObjectGeneratorTip::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "indicator", indicator);
  scope.ReadComponentRef(f, "time", time);
}

}  // namespace hud
