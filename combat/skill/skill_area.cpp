/*
 * Shows a skill's aim on the ground. SkillArea::Show finds the skill's area drawer, lets it begin,
 * and has it draw through the render's primitives, which turn a shape into a point list for one
 * line renderer or place a pooled ghost object. Show has to be called again whenever the aim
 * changes. Hide ends the drawer and then disables the render, which gives the ghost back; Update
 * does the same for a timed show once its time has passed.
 */
#include "combat/skill/skill_area.h"

#include <algorithm>
#include <cmath>

#include "combat/skill/entity_action.h"
#include "combat/skill/skill.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/pool/pool.h"
#include "engine/render/renderer.h"
#include "engine/render/renderers.h"
#include "foundation/helpers/helper.h"

namespace combat {

using engine::Quaternion;
using engine::Vector3;

namespace {
// Fans and circles use this width; DrawLine and DrawLines take theirs from the caller.
constexpr float kOutlineWidth = 0.5f;
// The per-client list that colouring calls reuse.
struct SharedRenderers {
  std::vector<engine::Renderer*> list;
  SharedRenderers() { list.reserve(32); }
};
Vector3 TurnY(Vector3 v, float degrees) { return Quaternion::AngleAxis(degrees, Vector3::up()) * v; }
}  // namespace

void SkillAreaRender::Awake() {
  if (!lineRender) lineRender = engine::Ref<engine::LineRenderer>(node().GetComponent<engine::LineRenderer>());
  if (auto* l = Line()) l->SetEnabled(false);
}

engine::LineRenderer* SkillAreaRender::Line() const { return lineRender.get(); }

bool SkillAreaRender::Enabled() const {
  auto* l = Line();
  return l && l->enabled();
}

// The tint is set back to white before the despawn, because the pool can hand the same node to a
// later user, who would otherwise get it in the aim colour.
void SkillAreaRender::ReturnGhost() {
  engine::Node* g = ghost_.get();
  if (!g) return;
  SetColor(g, engine::Color::white());
  context().Service<engine::Pool>().Despawn(g);
  ghost_ = {};
}

void SkillAreaRender::SetEnabled(bool on) {
  if (!on && ghost_) {
    ReturnGhost();
    objectTemplate.clear();
  }
  if (auto* l = Line()) l->SetEnabled(on);
}

void SkillAreaRender::SetColor(engine::Color color) {
  color_ = color;
  if (auto* l = Line()) l->SetColors({color.r, color.g, color.b, 0.5f}, color);
}

void SkillAreaRender::SetColor(engine::Node* node, engine::Color color) {
  if (!node) return;
  auto& shared = node->context().Service<SharedRenderers>().list;
  // The list is shared through the context, so it is emptied before use and again after it: the
  // capacity stays, but no pointers to renderers that may be destroyed later.
  shared.clear();
  node->GetComponentsInChildren<engine::Renderer>(shared);
  for (engine::Renderer* r : shared) r->material().color = color;
  shared.clear();
}

void SkillAreaRender::DrawLine(Vector3 from, Vector3 to, float width) {
  points_.assign({from, to});
  if (auto* l = Line()) {
    l->SetWidth(width, width);
    l->SetPositions(points_);
  }
}

void SkillAreaRender::DrawLines(const std::vector<Vector3>& points, float width) {
  if (auto* l = Line()) {
    l->SetWidth(width, width);
    l->SetPositions(points);
  }
}

void SkillAreaRender::DrawFan(Vector3 from, Vector3 to, float angle) {
  // A fan too small for one arc segment still draws one.
  int n = std::max(1, static_cast<int>(angle / 45 * Vector3::Distance(from, to) * 10));
  // n segments need n + 1 arc points, plus `from` at both ends to close the outline. An angle of
  // 90 at distance 5 gives n = 90 / 45 * 5 * 10 = 100, so 103 points.
  points_.resize(static_cast<size_t>(n) + 3);
  points_[0] = from;
  points_[static_cast<size_t>(n) + 2] = from;
  Vector3 arm = to - from;
  // The arc is centred on the aim: for an angle of 90, i = 0 turns the arm by -45 degrees and i =
  // n by +45.
  for (int i = 0; i <= n; ++i) points_[static_cast<size_t>(i) + 1] = from + TurnY(arm, angle / n * i - angle / 2);
  if (auto* l = Line()) {
    l->SetWidth(kOutlineWidth, kOutlineWidth);
    l->SetPositions(points_);
  }
}

void SkillAreaRender::DrawBombCircle(Vector3 from, Vector3 to, float height, float flyTime, float radius) {
  int c = std::max(1, static_cast<int>(radius / 0.1f));
  // One path step per 0.2 of distance. Without a flight time, or with the ends closer than 0.2, s
  // is 0 and the circle is drawn alone, which also keeps flyTime / s from dividing by zero.
  int s = flyTime > 0 ? static_cast<int>(static_cast<double>(Vector3::Distance(from, to)) / 0.2) : 0;
  size_t circleStart = 0;
  if (s > 0) {
    points_.resize(static_cast<size_t>(c + s + 3));
    Vector3 acc, vel;
    foundation::Helper::CalAccAndVec(from, to, height, flyTime, acc, vel);
    points_[0] = from;
    for (int k = 1; k <= s; ++k) {
      float t = flyTime / s * k;
      points_[static_cast<size_t>(k)] = from + vel * t + acc * (0.5f * t * t);
    }
    // The circle follows the path in the same strip. For distance 5 and radius 2, s = 25 and c =
    // 20: index 0 is `from`, 1 to 25 the path, 26 to 47 the circle, 48 points in all.
    circleStart = static_cast<size_t>(s) + 1;
  } else {
    points_.resize(static_cast<size_t>(c + 2));
  }
  // j = c closes the circle at 360 degrees, and j = c + 1 runs over the first segment once more.
  for (int j = 0; j <= c + 1; ++j)
    points_[circleStart + static_cast<size_t>(j)] = to + TurnY(Vector3::forward() * radius, 360.0f / c * j);
  if (auto* l = Line()) {
    l->SetWidth(kOutlineWidth, kOutlineWidth);
    l->SetPositions(points_);
  }
}

void SkillAreaRender::DrawBombCircle(Vector3 from, Vector3 to, float radius) {
  int c = std::max(1, static_cast<int>(radius / 0.1f));
  points_.resize(static_cast<size_t>(c + 3));
  points_[0] = from;
  // The circle starts on the side that faces `from`, so the line from there joins the rim, goes
  // round once and ends with a stroke to the centre.
  Vector3 start = (from - to).normalized() * radius;
  for (int j = 0; j <= c; ++j) points_[static_cast<size_t>(j) + 1] = to + TurnY(start, 360.0f / c * j);
  points_[static_cast<size_t>(c) + 2] = to;
  if (auto* l = Line()) {
    l->SetWidth(kOutlineWidth, kOutlineWidth);
    l->SetPositions(points_);
  }
}

// A flight time of 0 leaves out the path, so the height passed here has no effect.
void SkillAreaRender::DrawSelfCircle(Vector3 pos, float radius) { DrawBombCircle(pos, pos, pos.y, 0, radius); }

engine::Node* SkillAreaRender::DrawTemplate(const std::string& templ, Vector3, Vector3 to) {
  auto& pool = context().Service<engine::Pool>();
  // The same ghost is moved as long as the template stays the same, so a moving aim does not go
  // through the pool on each draw. After a failed spawn no ghost is held, and the next call tries
  // again.
  if (templ != objectTemplate || !ghost_) {
    ReturnGhost();
    engine::Node* g = pool.Spawn(templ, {}, Quaternion::identity());
    if (g) g->SetLocalScale({1, 1, 1});
    ghost_ = engine::Ref<engine::Node>(g);
    objectTemplate = templ;
  }
  engine::Node* g = ghost_.get();
  if (!g) return nullptr;
  // Tinted on each call, not only after a spawn, since the colour may have changed with the
  // skill's readiness.
  SetColor(g, color_);
  g->SetPosition(to);
  return g;
}

// ---- SkillArea ----

void SkillArea::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadComponentRef(f, "render", render); }

void SkillArea::Awake() {
  if (!render) {
    std::vector<SkillAreaRender*> found;
    node().GetComponentsInChildren<SkillAreaRender>(found, true);
    if (!found.empty()) render = engine::Ref<SkillAreaRender>(found.front());
  }
  if (auto* r = render.get()) r->SetEnabled(false);
}

bool SkillArea::IsShowing() const {
  auto* r = render.get();
  return r && r->Enabled();
}

void SkillArea::SetIsShowing(bool on) {
  if (auto* r = render.get()) r->SetEnabled(on);
}

void SkillArea::Show(Skill* skill, bool canCast, Vector3 dir) {
  Skill* cur = currSkill_.lock().get();
  // Hide ends the old skill through its own drawer and clears currSkill_, so the unchanged-aim
  // test below cannot skip the new skill's first draw.
  if (cur && cur != skill) Hide();
  isContinuousShowing_ = false;
  SkillAreaRender* r = render.get();
  const ISkillAreaDrawable* drawer = skill ? skill->AreaRenderer() : nullptr;
  if (!drawer || !r) return;
  // Has to come before SetEnabled(true), which makes IsShowing true: the drawer begins only on the
  // change from hidden to shown.
  if (!IsShowing()) drawer->BeginDrawArea(*skill, *r);
  r->SetEnabled(true);
  Vector3 pos = node().position();
  if (currSkill_.lock().get() == skill && canCast == lastCanCast_ && dir == lastDir_ && pos == lastPosition_) return;
  r->SetColor(canCast ? skillReadyColor : skillNotReadyColor);
  drawer->DrawArea(*skill, *r, dir);
  ++drawCount_;
  // Held weakly, so the area does not keep a skill alive; once it is gone, the lock gives null and
  // the next Show draws afresh.
  currSkill_ = skill->weak_from_this();
  lastDir_ = dir;
  lastCanCast_ = canCast;
  lastPosition_ = pos;
}

void SkillArea::ShowForAWhile(Skill* skill, bool canCast, Vector3 dir, float time) {
  // Show clears the continuous flag, so the flag can only be set after it. Update may be idle by
  // then and has to be woken, or the end time would not be checked.
  Show(skill, canCast, dir);
  isContinuousShowing_ = true;
  SetUpdateIdle(false);
  continuousShowEndTime_ = context().time().time + time;
}

void SkillArea::Hide() {
  // The strong pointer keeps the skill alive through EndDrawArea, which runs while the render is
  // still enabled and the ghost not yet returned.
  std::shared_ptr<Skill> cur = currSkill_.lock();
  SkillAreaRender* r = render.get();
  if (IsShowing() && cur && r)
    if (const ISkillAreaDrawable* d = cur->AreaRenderer()) d->EndDrawArea(*cur, *r);
  currSkill_.reset();
  if (r) r->SetEnabled(false);
}

void SkillArea::Update() {
  if (!isContinuousShowing_) SetUpdateIdle(true);  // until shown for a while
  if (isContinuousShowing_ && context().time().time > continuousShowEndTime_) {
    isContinuousShowing_ = false;
    Hide();
  }
}

}  // namespace combat
