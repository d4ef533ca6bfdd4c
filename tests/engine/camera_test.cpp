#include "engine/render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/render_system.h"

namespace engine {
namespace {

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

class CameraTest : public ::testing::Test {
 protected:
  CameraTest() : ctx(Quiet()), scope(ctx) {
    ctx.device().SetScreenSize(1280, 720);
    Node* n = ctx.CreateNode("cam");
    // 45 degrees down over the origin, 10 up and 10 back.
    n->SetPosition({0, 10, -10});
    n->SetEulerAngles({45, 0, 0});
    cam = &n->AddComponent<Camera>();
    cam->orthographicSize = 5;
  }
  Context ctx;
  Context::Scope scope;
  Camera* cam;
};

TEST_F(CameraTest, TiltedOrthographicProjection) {
  EXPECT_EQ(cam->pixelWidth(), 1280);
  EXPECT_EQ(cam->pixelHeight(), 720);
  EXPECT_NEAR(cam->aspect(), 1280.0f / 720.0f, 1e-5f);
  // The origin lies on the view's axis, 10·√2 in front.
  ExpectNear(cam->WorldToScreenPoint({0, 0, 0}), {640, 360, 14.1421f});
  // 72 pixels per unit (720 / 2·5) across; a ground step in z shows foreshortened by sin 45.
  ExpectNear(cam->WorldToScreenPoint({1, 0, 0}), {712, 360, 14.1421f});
  ExpectNear(cam->WorldToScreenPoint({0, 0, 1}), {640, 360 + 72 * 0.70710678f, 14.1421f + 0.70710678f});
  ExpectNear(cam->WorldToViewportPoint({0, 0, 0}), {0.5f, 0.5f, 14.1421f});
  // Round trips through screen and viewport points.
  for (Vector3 w : {Vector3(3, 0, 2), Vector3(-4, 1, -1), Vector3(0.5f, 2, 7)}) {
    ExpectNear(cam->ScreenToWorldPoint(cam->WorldToScreenPoint(w)), w);
    ExpectNear(cam->ViewportToWorldPoint(cam->WorldToViewportPoint(w)), w);
  }
  EXPECT_NEAR(cam->WorldUnitsPerPixel(), 10.0f / 720.0f, 1e-6f);
}

// The view is kept between asks: each thing it is made from, changed, gives the view a fresh
// camera would give.
TEST_F(CameraTest, KeptViewFollowsEveryInput) {
  Node* rig = ctx.CreateNode("rig");
  cam->node().SetParent(rig);
  auto fresh = [&] {
    // Another camera on a node at the same pose, with the same settings.
    Node* n = ctx.CreateNode("probe");
    n->SetPosition(cam->node().position());
    n->SetRotation(cam->node().rotation());
    Camera& c = n->AddComponent<Camera>();
    c.orthographic = cam->orthographic;
    c.orthographicSize = cam->orthographicSize;
    c.fieldOfView = cam->fieldOfView;
    c.nearClipPlane = cam->nearClipPlane;
    c.farClipPlane = cam->farClipPlane;
    c.rect = cam->rect;
    CameraView v = c.View();
    ctx.DestroyImmediate(n);
    return v;
  };
  auto same = [&](const char* what) {
    CameraView kept = cam->View(), want = fresh();
    ExpectNear(kept.position, want.position);
    ExpectNear(kept.ToViewport({1, 0, 2}), want.ToViewport({1, 0, 2}));
    EXPECT_FLOAT_EQ(kept.halfHeight, want.halfHeight) << what;
    EXPECT_FLOAT_EQ(kept.aspect, want.aspect) << what;
    EXPECT_FLOAT_EQ(kept.pixelRect.width, want.pixelRect.width) << what;
    EXPECT_FLOAT_EQ(kept.nearClip, want.nearClip) << what;
    EXPECT_FLOAT_EQ(kept.farClip, want.farClip) << what;
    EXPECT_EQ(kept.orthographic, want.orthographic) << what;
  };
  same("first ask");
  same("asked again");
  rig->SetPosition({3, 0, 1});
  same("the parent moved");
  rig->SetEulerAngles({0, 30, 0});
  same("the parent turned");
  cam->orthographicSize = 8;
  same("size");
  cam->nearClipPlane = 1;
  cam->farClipPlane = 50;
  same("clip planes");
  cam->rect = {0, 0, 0.5f, 1};
  same("viewport");
  ctx.device().SetScreenSize(800, 800);
  same("screen");
  cam->orthographic = false;
  cam->fieldOfView = 40;
  same("perspective");
  cam->SetAspect(2);
  EXPECT_FLOAT_EQ(cam->View().aspect, 2);
  cam->ResetAspect();
  EXPECT_FLOAT_EQ(cam->View().aspect, 0.5f);
}

// A moved camera keeps the parts of its view that only its turn or only its inputs decide: over
// a seeded walk of moves, turns (to -0 and NaN too), projection, viewport and screen changes, on a
// parented camera, every field must hold the bits a plain build from the current pose gives.
TEST_F(CameraTest, KeptViewPartsMatchAFreshBuildBitForBitOverAWalk) {
  Node* rig = ctx.CreateNode("rig");
  cam->node().SetParent(rig);
  auto fresh = [&] {
    CameraView v;
    v.position = cam->node().position();
    v.rotation = cam->node().rotation();
    v.inverse = Quaternion::Inverse(v.rotation);
    v.Prepare();
    v.orthographic = cam->orthographic;
    v.halfHeight = cam->orthographic ? cam->orthographicSize : std::tan(cam->fieldOfView * mathf::kDeg2Rad * 0.5f);
    v.pixelRect = cam->pixelRect();
    v.aspect = cam->aspect();
    v.nearClip = cam->nearClipPlane;
    v.farClip = cam->farClipPlane;
    return v;
  };
  auto bits = [](const auto& x) {
    std::vector<unsigned char> b(sizeof x);
    std::memcpy(b.data(), &x, sizeof x);
    return b;
  };
  auto expectSame = [&](int step, const char* what) {
    const CameraView& k = cam->View();
    const CameraView w = fresh();
    SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
    EXPECT_EQ(bits(k.position), bits(w.position));
    EXPECT_EQ(bits(k.rotation), bits(w.rotation));
    EXPECT_EQ(bits(k.inverse), bits(w.inverse));
    EXPECT_EQ(bits(k.m), bits(w.m));
    EXPECT_EQ(k.orthographic, w.orthographic);
    EXPECT_EQ(bits(k.halfHeight), bits(w.halfHeight));
    EXPECT_EQ(bits(k.aspect), bits(w.aspect));
    EXPECT_EQ(bits(k.nearClip), bits(w.nearClip));
    EXPECT_EQ(bits(k.farClip), bits(w.farClip));
    EXPECT_EQ(bits(k.pixelRect), bits(w.pixelRect));
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(3);
  auto pick = [&](std::initializer_list<float> xs) { return xs.begin()[rng() % xs.size()]; };
  auto any = [&] { return std::uniform_real_distribution<float>(-20, 20)(rng); };
  expectSame(0, "first ask");
  for (int step = 1; step <= 600; ++step) {
    const char* what = "";
    switch (rng() % 12) {
      case 0: case 1: case 2:
        what = "the rig moved";
        rig->SetPosition({any(), pick({0.0f, -0.0f, 1.5f, nan}), any()});
        break;
      case 3:
        what = "the camera moved under the rig";
        cam->node().SetLocalPosition({pick({0.0f, -0.0f, 2}), any(), pick({-10, -0.0f})});
        break;
      case 4:
        what = "the rig turned";
        if (rng() % 2)
          rig->SetEulerAngles({0, pick({0.0f, 30, 90, any()}), 0});
        else  // a turn about y with -0 about x: the camera's world turn gets -0s where +0s were
          rig->SetLocalRotation(Quaternion(-0.0f, pick({0.5f, 0.25f}), 0, 0.75f));
        break;
      case 5:
        what = "the camera turned, by a hair, to -0 and NaN too";
        cam->node().SetLocalRotation(
            Quaternion(pick({0.0f, -0.0f, 1e-4f, 2e-4f, 0.3f, nan}), 0, pick({0.0f, -0.0f}), 1));
        break;
      case 6:
        what = "size or field of view";
        cam->orthographicSize = pick({5, 8, -0.0f, nan});
        cam->fieldOfView = pick({60, 40, 0.0f, -0.0f, nan});
        break;
      case 7:
        what = "projection kind";
        cam->orthographic = !cam->orthographic;
        break;
      case 8:
        what = "clip planes";
        cam->nearClipPlane = pick({0.3f, 1, -0.0f});
        cam->farClipPlane = pick({1000, 50, nan});
        break;
      case 9:
        what = "viewport";
        cam->rect = {pick({0, -0.0f, 0.5f}), 0, pick({1, 0.5f, nan}), pick({1, 0})};
        break;
      case 10:
        what = "screen or aspect";
        if (rng() % 2)
          ctx.device().SetScreenSize(pick({1280, 800}), pick({720, 800}));
        else if (rng() % 2)
          cam->SetAspect(pick({2, 0.5f}));
        else
          cam->ResetAspect();
        break;
      default:
        what = "nothing changed";
        break;
    }
    expectSame(step, what);
    if (rng() % 3 == 0) {
      // Moved again in the same frame after the view was asked for.
      rig->SetPosition({any(), 0, any()});
      expectSame(step, "moved again");
    }
  }
}

TEST_F(CameraTest, ScreenRaysMeetTheGroundUnderThePixel) {
  Plane ground(Vector3::up(), Vector3::zero());
  for (Vector3 w : {Vector3(0, 0, 0), Vector3(3, 0, 2), Vector3(-6, 0, -3)}) {
    Vector3 s = cam->WorldToScreenPoint(w);
    Ray r = cam->ScreenPointToRay({s.x, s.y});
    ExpectNear(r.direction, {0, -0.70710678f, 0.70710678f});
    float d;
    ASSERT_TRUE(ground.Raycast(r, d));
    ExpectNear(r.GetPoint(d), w);
    // The ray starts on the near plane.
    EXPECT_NEAR(cam->WorldToViewportPoint(r.origin).z, cam->nearClipPlane, 1e-3f);
  }
}

TEST_F(CameraTest, ViewportRectAndExplicitAspect) {
  cam->rect = Rect(0.5f, 0, 0.5f, 1);
  EXPECT_EQ(cam->pixelWidth(), 640);
  ExpectNear(cam->WorldToScreenPoint({0, 0, 0}), {960, 360, 14.1421f});
  // The view is narrower: a unit across still spans 72 pixels (the height decides).
  ExpectNear(cam->WorldToScreenPoint({1, 0, 0}), {1032, 360, 14.1421f});
  cam->SetAspect(2.0f);
  // Aspect 2 over 640 pixels: half width 10 units, 32 pixels per unit across.
  ExpectNear(cam->WorldToScreenPoint({1, 0, 0}), {992, 360, 14.1421f});
  cam->ResetAspect();
  // A resized screen moves everything.
  ctx.device().SetScreenSize(800, 600);
  cam->rect = Rect(0, 0, 1, 1);
  ExpectNear(cam->WorldToScreenPoint({0, 0, 0}), {400, 300, 14.1421f});
  EXPECT_NEAR(cam->aspect(), 800.0f / 600.0f, 1e-5f);
}

TEST_F(CameraTest, PerspectiveRoundTrip) {
  cam->orthographic = false;
  cam->fieldOfView = 60;
  for (Vector3 w : {Vector3(3, 0, 2), Vector3(-4, 1, -1)}) {
    Vector3 s = cam->WorldToScreenPoint(w);
    ExpectNear(cam->ScreenToWorldPoint(s), w);
    Ray r = cam->ScreenPointToRay({s.x, s.y});
    float d;
    Plane p(Vector3::up(), Vector3(0, w.y, 0));
    ASSERT_TRUE(p.Raycast(r, d));
    ExpectNear(r.GetPoint(d), w, 2e-3f);
  }
}

TEST_F(CameraTest, RenderIntoTexture) {
  // Without a target: a logged error and nothing rendered.
  int errors = ctx.logger().Count(LogType::Error);
  EXPECT_FALSE(cam->Render());
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 1);
  auto tex = std::make_shared<RenderTexture>(256, 128, "snapshot");
  cam->SetTargetTexture(tex);
  EXPECT_EQ(cam->pixelWidth(), 256);  // the target's size, not the screen's
  ASSERT_TRUE(cam->Render());
  EXPECT_EQ(tex->renderCount(), 1);
  EXPECT_EQ(tex->drawList().width, 256);
  // The background fills the target.
  ASSERT_FALSE(tex->drawList().commands.empty());
  EXPECT_EQ(tex->drawList().BoundsOf(tex->drawList().commands[0]), Rect(0, 0, 256, 128));
  // A camera with a target is not part of the screen's frame.
  const DrawList& frame = ctx.Service<RenderSystem>().BuildFrame();
  EXPECT_TRUE(frame.CommandsOf(cam->handle()).empty());
}

TEST_F(CameraTest, MainCameraPrefersTheTag) {
  Node* other = ctx.CreateNode("other");
  auto& c2 = other->AddComponent<Camera>();
  EXPECT_EQ(Camera::main(), cam);
  other->SetTag("MainCamera");
  EXPECT_EQ(Camera::main(), &c2);
  c2.SetEnabled(false);
  EXPECT_EQ(Camera::main(), cam);
  EXPECT_EQ(Camera::allCameras().size(), 1u);
}

}  // namespace
}  // namespace engine
