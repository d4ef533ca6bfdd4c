// The queries of Helper that rest on the engine's physics, camera, UI and input layers.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/rect_transform.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/helpers/debug_lines.h"
#include "foundation/helpers/helper.h"

namespace foundation {

using engine::Collider;
using engine::Vector2;
using engine::Vector3;

namespace {

// The context's shared query buffers and the cached ground mask.
struct HelperBuffers {
  // Each cast overwrites these hits, so only the entries below the count it returned are current,
  // and colliders must be copied out before the next cast.
  std::array<engine::RaycastHit, Helper::kRaycastBufferSize> raycastResult;
  std::array<Collider*, Helper::kOverlapBufferSize> colliders{};
  int groundMask = 0;  // 0: not computed yet
};

// Queries that get no node, rect or canvas work on the current context. It may be null, so callers
// check it before use.
engine::Context* Ctx() { return engine::Context::Current(); }

// A linear search keeps the list free of duplicates and in the order of first hit. This suits
// short lists; null colliders are dropped.
void AddDistinct(std::vector<Collider*>& result, Collider* c) {
  if (c && std::find(result.begin(), result.end(), c) == result.end()) result.push_back(c);
}

// Ray cast into the shared buffer; appends the new colliders.
void Cast(engine::Context& ctx, std::vector<Collider*>& result, Vector3 from, Vector3 unitDir, float length,
          int layerMask) {
  auto& buf = ctx.Service<HelperBuffers>();
  int n = ctx.Service<engine::PhysicsWorld>().RaycastAll(engine::Ray(from, unitDir), buf.raycastResult, length,
                                                        layerMask);
  for (int i = 0; i < n; ++i) AddDistinct(result, buf.raycastResult[static_cast<size_t>(i)].collider);
}

}  // namespace

int Helper::GroundMask() {
  engine::Context* ctx = Ctx();
  if (!ctx) return 0;
  auto& buf = ctx->Service<HelperBuffers>();
  // Since 0 means not computed, a lookup that yields 0 is repeated on the next call instead of
  // being cached.
  if (buf.groundMask == 0) buf.groundMask = ctx->layers().GetMask({"Ground"});
  return buf.groundMask;
}

// A single hit is compared with go by its node. Two or more hits return true without being looked
// at, which relies on go carrying at most one collider in the mask.
bool Helper::IsInObject(const engine::Node* go, float radius, int layerMask) {
  if (!go) return false;
  engine::Context& ctx = go->context();
  auto& buf = ctx.Service<HelperBuffers>();
  int n = ctx.Service<engine::PhysicsWorld>().OverlapSphere(go->position(), radius, buf.colliders, layerMask);
  if (n == 0) return false;
  if (n == 1) return &buf.colliders[0]->node() != go;
  return true;
}

void Helper::RaycastOnce(std::vector<Collider*>& result, Vector3 from, Vector3 dir, float radius, int layerMask) {
  engine::Context* ctx = Ctx();
  Vector3 unit = dir.normalized();
  // Normalising makes radius the true ray length whatever the length of dir. A zero direction
  // points nowhere, so result stays as it was.
  if (!ctx || unit == Vector3{}) return;
  Cast(*ctx, result, from, unit, radius, layerMask);
}

// Splits the fan into n equal steps, which takes n + 1 rays to include both edges. For 90 degrees
// k is about 4.93, k / 0.3 is about 16.4, so n is 16, the step 5.625 degrees and the count 17.
int Helper::OverlapFanRays(float degree, float& stepDegrees) {
  float k = degree * 0.054831136f;  // pi^2 / 180
  // The negated test also sends a NaN or negative degree here. A fan of 5 degrees has k of about
  // 0.27 and gets just its two edge rays. Past this point k / 0.3 is at least 1, so n cannot be 0
  // in the division below.
  if (!(k >= OverlapFanDeltaLength)) {
    stepDegrees = degree;
    return 2;
  }
  // Very wide fans are bounded: one ray per 0.3 of k up to a full turn's worth.
  int n = static_cast<int>(std::fmin(k / OverlapFanDeltaLength, 4096.0f));
  stepDegrees = degree / static_cast<float>(n);
  return n + 1;
}

void Helper::OverlapFan(std::vector<Collider*>& result, Vector3 center, Vector3 dir, float radius, float degree,
                        int layerMask) {
  engine::Context* ctx = Ctx();
  Vector3 unit = dir.normalized();
  // An infinite degree would still get a bounded ray count, but its step would be infinite and the
  // turns NaN, so it is refused here.
  if (!ctx || unit == Vector3{} || !std::isfinite(degree)) return;
  float step;
  int rays = OverlapFanRays(degree, step);
  for (int i = 0; i < rays; ++i) {
    // Centres the fan on dir: with 90 degrees and 17 rays, i = 0 gives -45, i = 8 gives 0 and i =
    // 16 gives 45.
    float turn = step * static_cast<float>(i) - degree / 2;
    // The turn is about the vertical axis, so a sloping dir keeps its slope. Rotation also keeps
    // the unit length, which center + ray * radius below depends on.
    Vector3 ray = engine::Quaternion::Euler(0, turn, 0) * unit;
    Cast(*ctx, result, center, ray, radius, layerMask);
    // And back from the far end, for colliders that the outward ray started inside.
    Cast(*ctx, result, center + ray * radius, -ray, radius, layerMask);
  }
}

Vector3 Helper::ScreenToGroundPoint(Vector2 screenPos) {
  engine::Context* ctx = Ctx();
  auto* cm = ctx ? engine::Provided<ICameraManager>(ctx) : nullptr;
  engine::Camera* cam = cm ? cm->bindCamera() : nullptr;
  // The marker is infinite in x, y and z, so callers must test for it before doing arithmetic with
  // the result.
  if (!cam) return InValidPos;
  engine::RaycastHit hit;
  // The ray is cut off at twice Height(). One that starts that high above flat ground reaches it
  // up to 60 degrees from straight down, as 1 / cos 60 is 2; a flatter one ends in InValidPos.
  if (ctx->Service<engine::PhysicsWorld>().Raycast(cam->ScreenPointToRay(screenPos), hit, 2 * cm->Height(),
                                                   GroundMask()))
    return hit.point;
  return InValidPos;
}

// The mouse counts here even with no button held, unlike in GetNearestTouchPosInRect, so merely
// hovering over the rect gives true.
bool Helper::IsTouchInRectangle(const engine::RectTransform& rt) {
  auto& input = rt.context().Service<engine::Input>();
  Vector3 m = input.mousePosition();
  if (engine::RectTransformUtility::RectangleContainsScreenPoint(rt, {m.x, m.y}, nullptr)) return true;
  for (const engine::Touch& t : input.touches())
    if (engine::RectTransformUtility::RectangleContainsScreenPoint(rt, t.position, nullptr)) return true;
  return false;
}

bool Helper::GetNearestTouchPosInRect(const engine::RectTransform& rt, const engine::Camera* camera, Vector2 from,
                                      Vector2& result) {
  auto& input = rt.context().Service<engine::Input>();
  result = from;
  // The largest float doubles as the mark for "no pointer found yet"; the return value tests for
  // it.
  const float none = std::numeric_limits<float>::max();
  float best = none;
  Vector2 local;
  if (input.GetMouseButton(0)) {
    Vector3 m = input.mousePosition();
    if (engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(rt, {m.x, m.y}, camera, local)) {
      result = local;
      best = Vector2::Distance(local, from);
    }
  }
  for (const engine::Touch& t : input.touches()) {
    // A pointer that does not meet the rect's plane has no local position and is passed over.
    if (!engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(rt, t.position, camera, local)) continue;
    float d = Vector2::Distance(local, from);
    // The strict comparison lets the earlier candidate win a tie, with the mouse ahead of the
    // touches. With from at (0, 0), a mouse at local (30, 40) is 50 away and loses to a touch at
    // (6, 8), which is 10 away.
    if (d < best) {
      best = d;
      result = local;
    }
  }
  return best != none;
}

Vector2 Helper::ScreenPosToRectPos(const engine::RectTransform& parent, Vector2 screenPos,
                                   const engine::Camera* camera) {
  Vector2 local;
  // The success flag is dropped, so a caller cannot tell from the result that the plane was
  // missed.
  engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(parent, screenPos, camera, local);
  return local;
}

bool Helper::ScreenPointToLocalPointInRectangle(const engine::RectTransform& parent, Vector2 screenPos,
                                                engine::Canvas& canvas, Vector2& pos) {
  // The render mode decides before the camera is asked for, so a camera set on an overlay canvas
  // has no influence.
  const engine::Camera* cam =
      canvas.renderMode == engine::Canvas::RenderMode::ScreenSpaceOverlay ? nullptr : canvas.eventCamera();
  return engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(parent, screenPos, cam, pos);
}

Vector2 Helper::ScreenPosToRectPos(const engine::RectTransform& parent, Vector2 screenPos, engine::Canvas& canvas) {
  Vector2 pos;
  ScreenPointToLocalPointInRectangle(parent, screenPos, canvas, pos);
  return pos;
}

Vector2 Helper::ScreenPosToRectPos(const engine::RectTransform& parent, const engine::PointerEventData& e) {
  return ScreenPosToRectPos(parent, e.position, e.enterEventCamera.get());
}

Vector3 Helper::ScreenToCanvasPos(engine::Canvas& canvas) {
  engine::Canvas* root = canvas.rootCanvas();
  if (!root) root = &canvas;
  Vector3 m = canvas.context().Service<engine::Input>().mousePosition();
  // The root's render mode and camera count, not those of the nested canvas passed in.
  engine::Camera* cam = root->renderMode == engine::Canvas::RenderMode::ScreenSpaceOverlay ? nullptr : root->worldCamera();
  if (!cam) return {m.x, m.y, 0};  // an overlay's world units are screen pixels
  // The z given here is the depth in front of the camera, which puts the point on the canvas
  // plane.
  return cam->ScreenToWorldPoint({m.x, m.y, root->planeDistance});
}

void Helper::SetColor(engine::Node* obj, engine::Color color) {
  auto* r = obj ? obj->GetComponent<engine::Renderer>() : nullptr;
  if (!r) return;
  engine::Material& m = r->material();
  // The transparent shader lets the alpha of color show. Nothing restores the former shader or
  // colour.
  m.SetShader("Transparent/Diffuse");
  m.color = color;
}

// At the limit the line added first makes room, so the newest lines are the ones kept.
void DebugLines::Add(const Line& l) {
  if (lines.size() >= kMaxLines) lines.erase(lines.begin());
  lines.push_back(l);
}

void Helper::DrawLine(Vector3 from, Vector3 dir, float length, engine::Color color, float duration) {
  engine::Context* ctx = Ctx();
  if (!ctx) return;
  auto& d = ctx->Service<DebugLines>();
  double now = ctx->time().time;
  // Expired lines go first so that they cannot push out live ones at the limit. The strict test
  // keeps a line of duration 0 until the time has moved on.
  std::erase_if(d.lines, [&](const DebugLines::Line& l) { return l.until < now; });
  // The length is applied to dir as given, so dir must be a unit vector for length to be in world
  // units.
  d.Add({from, from + dir * length, color, now + duration});
}

void Helper::DrawRect(Vector2 pos, Vector2 size, engine::Color color, float duration) {
  // The first corner is repeated to close the loop of four edges, and size.y runs along world z.
  // Position (1, 2) with size (3, 4) spans x 1 to 4 and z 2 to 6.
  const Vector3 c[5] = {{pos.x, 0, pos.y},
                        {pos.x, 0, pos.y + size.y},
                        {pos.x + size.x, 0, pos.y + size.y},
                        {pos.x + size.x, 0, pos.y},
                        {pos.x, 0, pos.y}};
  for (int i = 0; i < 4; ++i) {
    Vector3 d = c[i + 1] - c[i];
    DrawLine(c[i], d.normalized(), d.magnitude(), color, duration);
  }
}

void Helper::DrawRectCenter(Vector2 center, Vector2 size, engine::Color color, float duration) {
  // DrawRect starts from the minimum corner: center (5, 5) with size (4, 2) becomes (3, 4).
  DrawRect(center - size * 0.5f, size, color, duration);
}

bool Externsions::Contains(const engine::BoxCollider& box, Vector3 point) { return engine::BoxContains(box, point); }

}  // namespace foundation
