/*
 * Plans and runs the shrinking poison circle and poisons the roles outside it. BeginDecrease has
 * Setup draw every stage from a seed and turn waits and shrinks into absolute times, then starts
 * two routines. _Run walks through the stages and moves the current circle onto the next one,
 * while _CheckBuff reads the stage, centre and radius that _Run writes and gives or takes the
 * stage's buff. DrawCircle and PoisonCircleMask only show the result: the setters keep their own
 * copy of each value, so the schedule also runs without them.
 */
#include "world/poison/poison_circle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "engine/render/renderers.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/audio.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/helpers/geometry.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"

namespace world {

using engine::Vector2;
using engine::Vector3;

namespace {
// Used both ways: Load reads the data names through it, and PointTypeName turns a value back into
// its name for the log.
constexpr engine::EnumName<PoisonCircleInfo::PointType> kPointTypes[] = {
    {"Random", PoisonCircleInfo::PointType::Random},
    {"Fixed", PoisonCircleInfo::PointType::Fixed},
    {"Center", PoisonCircleInfo::PointType::Center}};

std::string_view PointTypeName(PoisonCircleInfo::PointType t) {
  for (const auto& n : kPointTypes)
    if (n.value == t) return n.name;
  return "?";
}
}  // namespace

// ---- PoisonCircleInfo ----

std::string PoisonCircleInfo::DecreseInfo::ToString() const {
  return engine::Format("ratio = {0}, pointType = {1}, rateToNextPoint = ({2}, {3})", ratio, PointTypeName(pointType),
                        minRateToNextPoint, maxRateToNextPoint);
}

// Lays out one circle per entry of decreseInfos, each placed relative to the one before. The draws
// come from the context's shared generator, which Setup seeds, so changing their number or order
// gives other circles for the same seed. The results point into decreseInfos and hold only as long
// as that list is unchanged.
std::vector<PoisonCircleInfo::CircleInfo> PoisonCircleInfo::GenCircles(const engine::Rect& rect,
                                                                       const std::vector<Vector3>& fixed) const {
  engine::Context* ctx = engine::Context::Current();
  engine::Random fallback;
  engine::Random& rnd = ctx ? ctx->random() : fallback;
  // A working copy, refilled on each call, from which the fixed stages take out the points they
  // use.
  fixedPoints = fixed;
  // Half the shorter side: a 200 by 120 map gives 60, and a ratio of 0.5 then makes a circle of
  // radius 30.
  const float R = std::min(rect.width, rect.height) * 0.5f;
  std::vector<CircleInfo> out;
  out.reserve(decreseInfos.size());
  for (const DecreseInfo& d : decreseInfos) {
    const CircleInfo* prev = out.empty() ? nullptr : &out.back();
    CircleInfo c;
    c.decreaseInfo = &d;
    c.radius = R * d.ratio;
    const float r = d.ratio * R;
    switch (d.pointType) {
      case PointType::Center: c.position = Vector3{0, 0, 0}; break;
      case PointType::Random:
        if (!prev) {
          Vector2 p = foundation::Geometry::RandomCirclePosInQuad(rect, r);
          // The rectangle's y is the world's z, and the height is set to 0.
          c.position = Vector3{p.x, 0, p.y};
        } else {
          // The step from the previous centre is measured in the new radius: with r = 30 and rates
          // from 0.2 to 0.5 it is 6 to 15 units long.
          const float k = rnd.Range(d.minRateToNextPoint, d.maxRateToNextPoint);
          const int a = rnd.Range(0, 360);
          const Vector2 from{prev->position.x, prev->position.z};
          std::vector<Vector2> ok;
          // Steps of 30 degrees repeat after 12, so the 32 rounds look at 12 directions from a
          // random start. The first eight come up three times and the other four twice, which
          // weights the draw below.
          for (int i = 0; i < 32; ++i) {
            const Vector2 p = from + foundation::SceneNodeExtension::Rotate(Vector2{r * k, 0}, static_cast<float>(a + 30 * i));
            // The whole circle has to lie inside the map, not just its centre. With r = 30 and a
            // right edge at 100, a centre at x = 80 would reach 110 and is left out.
            if (rect.xMin() <= p.x - r && rect.xMax() >= p.x + r && rect.yMin() <= p.y - r && rect.yMax() >= p.y + r)
              ok.push_back(p);
          }
          if (ok.empty()) {
            engine::log::ErrorF("Can not find valid circle pos to DecreseInfo: {0}", d.ToString());
            // Staying on the previous centre keeps the schedule going; only the radius changes in
            // this stage.
            c.position = prev->position;
          } else {
            // The size is passed as the upper bound, which relies on the integer Range leaving
            // that bound out.
            const Vector2 p = ok[static_cast<size_t>(rnd.Range(0, static_cast<int>(ok.size())))];
            c.position = Vector3{p.x, 0, p.y};
          }
        }
        break;
      case PointType::Fixed: {
        int index = -1;
        if (fixedPoints.empty()) {
          engine::log::ErrorF("FixedPoints is exhaust, DecreseInfo = {0}", d.ToString());
        } else if (!prev) {
          index = rnd.Range(0, static_cast<int>(fixedPoints.size()));
        } else {
          std::vector<int> candidates;
          for (size_t i = 0; i < fixedPoints.size(); ++i) {
            const float dist = Vector3::Distance(fixedPoints[i], prev->position);
            // Both ends count, and height is part of the distance. With r = 30 and rates 0.2 and
            // 0.5, points 6 to 15 units away qualify.
            if (r * d.minRateToNextPoint <= dist && dist <= r * d.maxRateToNextPoint) candidates.push_back(static_cast<int>(i));
          }
          if (candidates.empty())
            engine::log::ErrorF("No suitable fixed point, DecreaseInfo = {0}", d.ToString());
          else
            index = candidates[static_cast<size_t>(rnd.Range(0, static_cast<int>(candidates.size())))];
        }
        if (index >= 0) {
          c.position = fixedPoints[static_cast<size_t>(index)];
          // Taken out so that no later stage draws this entry again. The position is copied first,
          // as the index is stale from here on.
          fixedPoints.erase(fixedPoints.begin() + index);
        } else {
          // With no point to use, the circle stays where the previous one was, or at the origin
          // for the first stage.
          c.position = prev ? prev->position : Vector3{0, 0, 0};
        }
        break;
      }
      default:
        engine::log::ErrorF("Unknown poison circle point type {0}", static_cast<int>(d.pointType));
        c.position = Vector3{0, 0, 0};
    }
    out.push_back(c);
  }
  return out;
}

void PoisonCircleInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "decreseInfos", decreseInfos, [](const engine::Json& item, foundation::ConfigReader& rr, DecreseInfo& d) {
    rr.Read(item, "ratio", d.ratio);
    rr.Read(item, "decreaseTime", d.decreaseTime);
    rr.Read(item, "waitTime", d.waitTime);
    rr.ReadAsset(item, "buff", d.buff);
    rr.ReadEnum(item, "pointType", d.pointType, kPointTypes);
    rr.Read(item, "minRateToNextPoint", d.minRateToNextPoint);
    rr.Read(item, "maxRateToNextPoint", d.maxRateToNextPoint);
  });
}

// ---- DrawCircle ----

int DrawCircle::CalculatePointCount(float r) {
  // About one point per 1.5 units of circumference. Radius 10 gives 62.8 / 1.5 = 41.9, cut to 41
  // and raised to 42; radius 2 is lifted to the minimum of 10, and radius 30 is held at 100.
  const float n = r * 2 * std::numbers::pi_v<float> / 1.5f;
  // The cap comes before the cast, since converting a float beyond the range of int is undefined.
  // An infinite or NaN radius gets the minimum count.
  const int c = std::isfinite(n) ? static_cast<int>(std::min(n, 1e6f)) + 1 : 10;
  return std::clamp(c, 10, 100);
}

void DrawCircle::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "radius", radius); }

void DrawCircle::Start() { line_ = engine::Ref<engine::LineRenderer>(GetComponent<engine::LineRenderer>()); }

void DrawCircle::Update() {
  // A radius near zero is not drawn anew; the line keeps the outline it had.
  if (radius < 0.001f) return;
  const Vector3 pos = node().position();
  if (radius == lastRadius_ && pos == lastPosition_) return;
  // Stored before the line is asked, because WriteOutline runs later and reads these two fields,
  // not radius or the node.
  lastRadius_ = radius;
  lastPosition_ = pos;
  engine::LineRenderer* line = line_.get();
  if (!line) return;
  // The points are worked out only when the line is read or drawn: a headless client never
  // does for a circle that shrinks every frame. The line may still owe the last outline,
  // which the new one replaces whole.
  line->SetPositionsLater(*this, &DrawCircle::WriteOutline);
}

void DrawCircle::WriteOutline(const engine::Component& self, std::vector<Vector3>& points) {
  const auto& c = static_cast<const DrawCircle&>(self);
  const Vector3 pos = c.lastPosition_;
  const float radius = c.lastRadius_;
  const int n = CalculatePointCount(radius);
  // A shrinking circle is drawn mostly with the same point count: the table angles are worked
  // out once per count.
  if (c.unitCount_ != n) {
    c.unitCount_ = n;
    // One point more than the count closes the outline: with n = 10, point 0 lies at 36 degrees
    // and point 10 at 396, the same direction.
    c.unit_.resize(static_cast<size_t>(n) + 1);
    const float step = 2 * std::numbers::pi_v<float> / static_cast<float>(n);
    for (int k = 0; k <= n; ++k) {
      const float a = static_cast<float>(k + 1) * step;
      c.unit_[static_cast<size_t>(k)] = {foundation::Helper::Cos(a), foundation::Helper::Sin(a)};
    }
  }
  points.resize(c.unit_.size());
  for (size_t k = 0; k < c.unit_.size(); ++k) points[k] = pos + Vector3{radius * c.unit_[k].x, 0, radius * c.unit_[k].y};
}

void DrawCircle::OnDestroy() {
  // What the line owes is written while this circle still holds it.
  if (engine::LineRenderer* line = line_.get()) line->WritePendingPositions();
}

// ---- PoisonCircleMask ----

void PoisonCircleMask::SetRadius(float v) {
  // Without a reference radius there is nothing to scale by, and the division below would fail.
  if (initRadius == 0) return;
  // With initRadius 50 a radius of 25 gives a scale of 0.5. The third axis stays at 1.
  node().SetLocalScale(Vector3{v / initRadius, v / initRadius, 1});
}

void PoisonCircleMask::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "initRadius", initRadius); }

// ---- PoisonCircle ----

namespace {
// A stage's wait or shrink time as the timetable uses it: a negative or non-finite one is none.
float StageSeconds(float t) { return std::isfinite(t) && t > 0 ? t : 0; }
}  // namespace

PoisonCircle* PoisonCircle::Instance(engine::Context* ctx) { return engine::InstanceOf<PoisonCircle>(ctx); }

void PoisonCircle::Awake() { engine::ClaimInstance(this); }
void PoisonCircle::OnDestroy() { engine::ReleaseInstance(this); }

void PoisonCircle::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "currentCircle", drawCurrentCircle);
  scope.ReadComponentRef(f, "nextCircle", drawNextCircle);
  scope.ReadComponentRef(f, "mask", poisonCircleMask);
  scope.Read(f, "countDownSound", countDownSound);
}

// Looked up again on each call. It is null without a map or when the map names no config, and
// Setup then plans no stages.
const PoisonCircleInfo* PoisonCircle::Info() const {
  Map* map = Map::Instance(&context());
  if (!map || map->poisonCircleInfo.empty()) return nullptr;
  return context().Service<foundation::ConfigAssets>().Find<PoisonCircleInfo>(map->poisonCircleInfo);
}

int PoisonCircle::TotalDecreaseTimes() const {
  const PoisonCircleInfo* info = Info();
  return info ? static_cast<int>(info->decreseInfos.size()) : 0;
}

// With a drawn circle its node is the one that answers, and position_ stands in when there is
// none. SetPosition writes both, so the two agree. Radius and the active flags work the same way.
Vector3 PoisonCircle::Position() const {
  DrawCircle* c = drawCurrentCircle.get();
  return c ? c->node().position() : position_;
}

void PoisonCircle::SetPosition(Vector3 p) {
  position_ = p;
  if (DrawCircle* c = drawCurrentCircle.get()) c->node().SetPosition(p);
}

float PoisonCircle::Radius() const {
  DrawCircle* c = drawCurrentCircle.get();
  return c ? c->Radius() : radius_;
}

void PoisonCircle::SetRadius(float r) {
  radius_ = r;
  if (DrawCircle* c = drawCurrentCircle.get()) c->SetRadius(r);
  // The mask follows the current circle only; the next circle has no mask.
  if (PoisonCircleMask* m = poisonCircleMask.get()) m->SetRadius(r);
}

void PoisonCircle::SetNextPosition(Vector3 p) {
  nextPosition_ = p;
  if (DrawCircle* c = drawNextCircle.get()) c->node().SetPosition(p);
}

void PoisonCircle::SetNextRadius(float r) {
  nextRadius_ = r;
  if (DrawCircle* c = drawNextCircle.get()) c->SetRadius(r);
}

bool PoisonCircle::CurrentCircleActive() const {
  DrawCircle* c = drawCurrentCircle.get();
  return c ? c->node().activeSelf() : currentActive_;
}

void PoisonCircle::SetCurrentCircleActive(bool on) {
  currentActive_ = on;
  if (DrawCircle* c = drawCurrentCircle.get()) c->node().SetActive(on);
}

bool PoisonCircle::NextCircleActive() const {
  DrawCircle* c = drawNextCircle.get();
  return c ? c->node().activeSelf() : nextActive_;
}

void PoisonCircle::SetNextCircleActive(bool on) {
  nextActive_ = on;
  if (DrawCircle* c = drawNextCircle.get()) c->node().SetActive(on);
}

// Centred on the map's origin, at the height of this node.
Vector3 PoisonCircle::InitPosition() const { return Vector3{0, node().position().y, 0}; }

float PoisonCircle::InitRadius() const {
  Map* map = Map::Instance(&context());
  return map ? foundation::SceneNodeExtension::GetOutterCircleRadius(map->Rect) : 0;
}

float PoisonCircle::MaxRadius() const {
  Map* map = Map::Instance(&context());
  return map ? foundation::SceneNodeExtension::GetInnerCircleRadius(map->Rect) : 0;
}

// Tests the next circle when isSafeArea is set and the current one otherwise; it answers true
// without a circle, or while the current one is switched off. offset is a margin added to the
// distance: 26 units out with an offset of 5 makes 31, which fails against a radius of 30. A
// position exactly on the edge fails too.
bool PoisonCircle::IsSafe(engine::Context* ctx, Vector3 position, bool isSafeArea, float offset) {
  PoisonCircle* pc = Instance(ctx);
  if (!pc) return true;
  if (isSafeArea) return Vector3::Distance(position, pc->nextPosition_) + offset < pc->nextRadius_;
  if (!pc->CurrentCircleActive()) return true;
  return Vector3::Distance(position, pc->Position()) + offset < pc->Radius();
}

Vector3 PoisonCircle::GetPos(int decreaseId, bool isNext) const {
  const int n = static_cast<int>(nextCircles_.size());
  if (!engine::log::Assert(isStart_, "PoisonCircle.GetPos before the schedule began") ||
      !engine::log::Assert(decreaseId >= 0 && decreaseId < n, engine::Format("PoisonCircle.GetPos: stage {0} of {1}", decreaseId, n)))
    return Vector3{0, 0, 0};
  if (isNext) return nextCircles_[static_cast<size_t>(decreaseId)].position;
  // A stage starts from where the one before it ended: stage 2 gives the centre of circle 1, and
  // stage 0 the origin. With isNext the stage's own target is returned above.
  return decreaseId == 0 ? Vector3{0, 0, 0} : nextCircles_[static_cast<size_t>(decreaseId - 1)].position;
}

// Gives the moment, in context time, at which the stage begins to shrink, not a duration. Bad
// stages are reported and still answered from the nearest valid one.
float PoisonCircle::GetDecreaseTime(int decreaseId) const {
  const int n = static_cast<int>(starts_.size());
  if (!engine::log::Assert(isStart_, "PoisonCircle.GetDecreaseTime before the schedule began") || n == 0) return 0;
  if (decreaseId < 0) {
    engine::log::Assert(false, engine::Format("PoisonCircle.GetDecreaseTime: negative stage {0}", decreaseId));
    // Counts from the end: of 4 stages, -1 becomes 3, while -6 becomes -2 and is clamped to 0
    // below.
    decreaseId += n;
  }
  if (decreaseId < 0 || decreaseId >= n) {
    engine::log::Assert(false, engine::Format("PoisonCircle.GetDecreaseTime: stage {0} of {1}", decreaseId, n));
    decreaseId = std::clamp(decreaseId, 0, n - 1);
  }
  return starts_[static_cast<size_t>(decreaseId)];
}

void PoisonCircle::Setup(int seed, float timePassed) {
  engine::Context& ctx = context();
  const PoisonCircleInfo* info = Info();
  Map* map = Map::Instance(&ctx);
  // The shared generator is borrowed for the plan and put back afterwards, so seeding the circle
  // leaves the draws of other code as they were.
  const engine::Random::State saved = ctx.random().GetState();
  ctx.random().InitState(seed);
  nextCircles_ = info && map ? info->GenCircles(map->Rect, map->FixedPoisonCirclePoints) : std::vector<PoisonCircleInfo::CircleInfo>{};
  ctx.random().SetState(saved);
  starts_.clear();
  ends_.clear();
  // Goes back to when the schedule began. At time 100 with 20 s passed, t is 80; a wait of 30 and
  // a shrink of 10 give a start of 110 and an end of 120, from which the next stage counts on.
  float t = static_cast<float>(ctx.time().time) - (std::isfinite(timePassed) ? timePassed : 0);
  for (const auto& c : nextCircles_) {
    const float start = t + StageSeconds(c.decreaseInfo->waitTime);
    const float end = start + StageSeconds(c.decreaseInfo->decreaseTime);
    // starts_ and ends_ run parallel to nextCircles_, and _Run uses one index for all three.
    starts_.push_back(start);
    ends_.push_back(end);
    t = end;
  }
}

void PoisonCircle::BeginDecrease(float updateTime, int seed) {
  // Stop leaves this flag set, so a stopped circle does not begin again either.
  if (isStart_) {
    engine::log::Warning("PoisonCircle.BeginDecrease: the circle already started; ignored");
    return;
  }
  Setup(seed, updateTime);
  isStart_ = true;
  // Raised after the plan and the flag are set, so listeners can already call GetPos and
  // GetDecreaseTime, but before _Run has put the circle at its starting place.
  DecreaseBegun.Raise(updateTime, seed);
  StartRoutine(_Run());
  StartRoutine(_CheckBuff());
}

void PoisonCircle::Stop() {
  StopAllRoutines();
  // The warnings and the count-down already scheduled would otherwise still come.
  CancelInvoke();
  // The halted _Run can no longer clear this itself.
  isDecreasing_ = false;
}

engine::Routine PoisonCircle::_Run() {
  engine::Context& ctx = context();
  SetPosition(InitPosition());
  SetRadius(InitRadius());
  SetCurrentCircleActive(true);
  SetNextCircleActive(true);
  const int count = static_cast<int>(nextCircles_.size());
  for (int i = 0; i < count; ++i) {
    const auto& c = nextCircles_[static_cast<size_t>(i)];
    const float now = static_cast<float>(ctx.time().time);
    // Set at the start of the wait, so _CheckBuff applies this stage's buff before the shrink
    // begins. After the last stage it keeps the last index, and that buff goes on.
    currentDecreaseId_ = i;
    SetNextRadius(c.radius);
    SetNextPosition(c.position);
    nextDecreaseTime_ = now + c.decreaseInfo->waitTime;
    // In the last stage the next circle is hidden from the beginning, though its stored radius and
    // position still steer the shrink.
    if (i + 1 == count) SetNextCircleActive(false);
    const float start = starts_[static_cast<size_t>(i)], end = ends_[static_cast<size_t>(i)];
    Invoke("NotifyPoisonWillDecrease", start - now - NotifyTimeBeforeDecrease, [this] { NotifyPoisonWillDecrease(); });
    // Five seconds ahead, to match the five one-second steps of _PlayDecreaseCountDown.
    Invoke("NotifyDecreaseCountDown", start - now - 5, [this] { NotifyDecreaseCountDown(); });
    Invoke("NotifyPoisonDecrease", start - now, [this] { NotifyPoisonDecrease(); });
    co_await engine::WaitSeconds(start - now);
    const float b = static_cast<float>(ctx.time().time);
    // Radius and centre are kept from before the loop, because each frame overwrites the current
    // ones and the blend needs fixed end points.
    const float r0 = Radius();
    const Vector3 c0 = Position();
    isDecreasing_ = true;
    // A stage whose end has already passed skips the loop and takes its final circle below, so a
    // schedule begun with time passed catches up.
    while (static_cast<float>(ctx.time().time) < end) {
      co_await engine::WaitEndOfFrame();
      // A shrink of no time would divide by zero: a NaN radius ends the poison check for good.
      const float shrink = StageSeconds(c.decreaseInfo->decreaseTime);
      // f falls from 1 to 0. With a shrink of 10 s begun at 110, f is 0.6 at 114, and a circle
      // going from 60 to 30 then has a radius of 30 + 30 * 0.6 = 48.
      const float f = shrink > 0 ? 1 - (static_cast<float>(ctx.time().time) - b) / shrink : 0;
      SetRadius(nextRadius_ + (r0 - nextRadius_) * f);
      SetPosition(nextPosition_ + (c0 - nextPosition_) * f);
    }
    isDecreasing_ = false;
    // The last frame seldom falls exactly on the end, so the target is set outright. The next
    // stage starts from these values.
    SetRadius(nextRadius_);
    SetPosition(nextPosition_);
  }
}

// Polls at BuffCheckerInterval instead of using triggers, so a role crossing the edge is noticed
// at the next round. It first waits until _Run has switched the current circle on.
engine::Routine PoisonCircle::_CheckBuff() {
  engine::Context& ctx = context();
  while (!CurrentCircleActive()) co_await engine::WaitSeconds(BuffCheckerInterval);
  const combat::BuffInfo* last = nullptr;
  engine::Node* caster = nullptr;
  if (MapManager* map = MapManager::Instance(&ctx)) caster = &map->node();
  for (;;) {
    const PoisonCircleInfo* info = Info();
    // Ends the check for good. Written as a negation so that a NaN radius ends it as well as one
    // shrunk to 0.
    if (!info || currentDecreaseId_ >= static_cast<int>(info->decreseInfos.size()) || !(Radius() > 0)) co_return;
    const combat::BuffInfo* buff = info->decreseInfos[static_cast<size_t>(currentDecreaseId_)].buff;
    std::vector<match::Role*> roles = match::RoleManager::Of(ctx).AllRoles();
    // When the stage brings another buff, the former one is first taken from the living roles that
    // have it. Two stages sharing one buff pass without a change.
    if (buff != last) {
      if (last)
        for (match::Role* r : roles)
          if (combat::BuffManager* bm = r && !match::RoleExtersion::IsDead(r) ? r->buffManager() : nullptr; bm && bm->HasBuffByInfo(last))
            bm->RemoveOnce(last);
      last = buff;
    }
    // A stage without a buff poisons nobody.
    if (buff) {
      const Vector3 center = Position();
      const float radius = Radius();
      for (match::Role* r : roles) {
        if (!r || match::RoleExtersion::IsDead(r)) continue;
        combat::BuffManager* bm = r->buffManager();
        if (!bm) continue;
        const float d = Vector3::Distance(r->node().position(), center);
        // Keeps the buff from being added again each round. With a radius of 30 a role at 31 gets
        // it once, and back at 30 or nearer it loses it.
        const bool has = bm->HasBuffByInfo(buff);
        if (d > radius && !has)
          bm->Add(buff, caster);
        else if (d <= radius && has)
          bm->RemoveOnce(buff);
      }
    }
    co_await engine::WaitSeconds(BuffCheckerInterval);
  }
}

void PoisonCircle::NotifyPoisonWillDecrease() {
  auto* feed = engine::Provided<foundation::IMessageList>(&context());
  if (!feed) return;
  // Stages count from 0: of 4, stage 3 is the last and gets the warning that the circle is about
  // to reach its smallest size.
  if (currentDecreaseId_ + 1 == TotalDecreaseTimes())
    feed->Warning("注意：毒圈即将<color=yellow>缩到最小</color>！", 5);
  else
    feed->Warning("注意：下一轮<color=yellow>缩圈</color>即将开始！", 5);
}

// The timer takes a plain callback, so the routine is started from here; Stop ends it along with
// the others.
void PoisonCircle::NotifyDecreaseCountDown() { StartRoutine(_PlayDecreaseCountDown()); }

engine::Routine PoisonCircle::_PlayDecreaseCountDown() {
  for (int i = 0; i < 5; ++i) {
    foundation::SceneNodeExtension::Play(countDownSound, nullptr);
    co_await engine::WaitSeconds(1);
  }
}

void PoisonCircle::NotifyPoisonDecrease() {
  // Acts only as the last but one stage begins to shrink: of 4 stages that is stage 2. With a
  // single stage it does nothing.
  if (currentDecreaseId_ + 2 != TotalDecreaseTimes()) return;
  if (auto* music = engine::Provided<foundation::IMusicPlayer>(&context())) music->SetParameter("Musprogress", 1);
}

}  // namespace world
