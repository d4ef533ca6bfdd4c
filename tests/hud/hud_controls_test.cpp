// HUD parts on a bare context: the local-role binding contract with its repairs, the cool-down
// overlay, the letterbox of the camera fixer, the camera's ground rectangle, the minimap camera's
// rest, its poison overlay and overlay camera under zoom, the see-through sight line, the map
// snapshot, and the health bars of map pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <memory>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/physics/collider.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/render_system.h"
#include "engine/render/renderers.h"
#include "engine/render/sprite.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/camera/camera_companions.h"
#include "hud/camera/camera_manager.h"
#include "hud/controls/weapon_controls.h"
#include "hud/world_ui/scene_item_head_ui.h"
#include "tests/support/quiet.h"
#include "tests/world/world_fixture.h"
#include "world/map/map.h"
#include "world/poison/poison_circle.h"
#include "world/poison/poison_circle_info.h"

namespace {

using engine::Context;

// Counts its calls and holds one subscription per Bind, as the sticks do.
struct Probe : hud::LocalRoleBindable {
  engine::Event<>* source = nullptr;
  std::vector<std::string>* log = nullptr;
  int fired = 0;
  void Bind(engine::Node* obj) override {
    log->push_back(node().name() + ":bind:" + (IsBind() ? "bound" : "unbound"));
    if (source) Hold(source->Subscribe([this] { ++fired; }));
  }
  void UnBind() override {
    log->push_back(node().name() + ":unbind:" + (IsBind() ? "bound" : "unbound"));
    DropBound();
  }
};

TEST(HudBinding, BindablesFollowTheLocalRoleAndNeverHoldTwoSubscriptions) {
  Context ctx(testsupport::Quiet("binding"));
  Context::Scope scope(ctx);
  auto& lrc = hud::LocalRoleController::Of(ctx);
  std::vector<std::string> log;
  engine::Event<> release;
  auto make = [&](const char* name) {
    auto& p = ctx.CreateNode(name)->AddComponent<Probe>();
    p.log = &log;
    p.source = &release;
    return &p;
  };
  Probe* a = make("a");
  Probe* b = make("b");
  engine::Node* role = ctx.CreateNode("role");
  lrc.Bind(role);
  EXPECT_EQ(log, (std::vector<std::string>{"a:bind:bound", "b:bind:bound"}));
  log.clear();

  // Made while bound: not bound now, but unbound when the role goes.
  Probe* late = make("late");
  lrc.Unbind();
  EXPECT_EQ(log, (std::vector<std::string>{"a:unbind:unbound", "b:unbind:unbound", "late:unbind:unbound"}));
  log.clear();

  // A second Bind while bound unbinds everyone first: one release fires each probe once.
  lrc.Bind(role);
  lrc.Bind(role);
  release.Raise();
  EXPECT_EQ(a->fired, 1);
  EXPECT_EQ(late->fired, 1);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Assert), 1);

  // A destroyed bindable leaves the list and lets go of what it held, without UnBind.
  log.clear();
  ctx.Destroy(&b->node());
  ctx.Step(0.016f);
  release.Raise();
  EXPECT_EQ(lrc.count(), 2);
  EXPECT_TRUE(log.empty());
  lrc.Unbind();
  lrc.Unbind();  // nothing bound: logged, harmless
  release.Raise();
  EXPECT_EQ(a->fired, 2);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Assert), 2);
}

TEST(HudControls, TheCoolDownOverlayFillsDownAndFinishesOnce) {
  Context ctx(testsupport::Quiet("cd"));
  Context::Scope scope(ctx);
  auto& cd = ctx.CreateNode("CD")->AddComponent<hud::CDIndicator>();
  int finished = 0;
  engine::ScopedConnection c = cd.CDFinished.Subscribe([&] { ++finished; });
  EXPECT_FLOAT_EQ(cd.CDPercent(), 0);
  cd.StartCD();
  for (int i = 0; i < 120; ++i) ctx.Step(1.0f / 60);
  EXPECT_NEAR(cd.CDPercent(), 0.6f, 0.01f);
  for (int i = 0; i < 200; ++i) ctx.Step(1.0f / 60);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(cd.isActive());
}

TEST(HudCamera, TheFixerLetterboxesToSixteenByNine) {
  struct Case {
    int w, h;
    engine::Rect viewport;
  };
  const Case cases[] = {
      {1600, 900, {0, 0, 1, 1}},
      {1024, 768, {0, 0.125f, 1, 0.75f}},           // 4:3: bars above and below
      {2520, 1080, {0.1190476f, 0, 0.7619048f, 1}},  // 21:9: bars left and right
      {800, 0, {0, 0, 1, 1}},                        // no height: skipped, kept
  };
  for (const Case& k : cases) {
    Context ctx(testsupport::Quiet("fixer"));
    Context::Scope scope(ctx);
    ctx.device().SetScreenSize(k.w, k.h);
    engine::Node* n = ctx.CreateNode("Cam");
    auto& cam = n->AddComponent<engine::Camera>();
    n->AddComponent<hud::CameraFixer>();
    ctx.Step(0.016f);
    EXPECT_NEAR(cam.rect.x, k.viewport.x, 1e-4f) << k.w << "x" << k.h;
    EXPECT_NEAR(cam.rect.y, k.viewport.y, 1e-4f) << k.w << "x" << k.h;
    EXPECT_NEAR(cam.rect.width, k.viewport.width, 1e-4f) << k.w << "x" << k.h;
    EXPECT_NEAR(cam.rect.height, k.viewport.height, 1e-4f) << k.w << "x" << k.h;
  }
}

TEST(HudCamera, TheGroundRectangleGrowsWithTheViewScaleAroundOnePoint) {
  Context ctx(testsupport::Quiet("rect"));
  Context::Scope scope(ctx);
  engine::Node* rig = ctx.CreateNode("Rig");
  engine::Node* camNode = ctx.CreateNode("Camera", rig);
  camNode->SetRotation(engine::Quaternion::Euler(60, 0, 0));
  camNode->AddComponent<engine::Camera>().orthographicSize = 8;
  rig->SetActive(false);
  auto& cm = rig->AddComponent<hud::CameraManager>();
  cm.bindCameraNode = engine::Ref<engine::Node>(camNode);
  rig->SetActive(true);
  engine::Rect one = cm.GetGroundRectByBindPosition({10, 0, 10}, 1);
  engine::Rect two = cm.GetGroundRectByBindPosition({10, 0, 10}, 2);
  EXPECT_NEAR(two.width, 2 * one.width, 1e-3f);
  EXPECT_NEAR(two.height, 2 * one.height, 1e-3f);
  EXPECT_NEAR(two.center().x, one.center().x, 1e-3f);
  EXPECT_NEAR(two.center().y, one.center().y, 1e-3f);
}

constexpr float kDt = 1.0f / 60;

// A match camera rig as the data builds it: the tilted camera on a child, the poison overlay on
// another, and a second camera kept at the rig's zoom.
struct Rig {
  hud::CameraManager* cm = nullptr;
  engine::Node* overlay = nullptr;
  engine::Camera* second = nullptr;
  explicit Rig(engine::Context& ctx) {
    engine::Node* rig = ctx.CreateNode("Rig");
    rig->SetActive(false);
    engine::Node* camNode = ctx.CreateNode("Camera", rig);
    camNode->SetRotation(engine::Quaternion::Euler(60, 0, 0));
    camNode->AddComponent<engine::Camera>().orthographicSize = 8;
    overlay = ctx.CreateNode("Overlay", rig);
    overlay->SetLocalScale({2, 2, 2});
    cm = &rig->AddComponent<hud::CameraManager>();
    cm->bindCameraNode = engine::Ref<engine::Node>(camNode);
    cm->pcOverlay = engine::Ref<engine::Node>(overlay);
    rig->SetActive(true);
    engine::Node* o = ctx.CreateNode("OverlayCamera");
    second = &o->AddComponent<engine::Camera>();
    second->orthographicSize = 3;
    o->AddComponent<hud::OverlayCamera>().bindCamera = engine::Ref<engine::Camera>(second);
  }
};

// The minimap camera's step made afresh every frame, as it was before it rested.
struct TrailAsBefore : engine::Component {
  engine::Vector3 distance{0, 50, 0};
  float smoothTime = 0.1f;
  engine::Vector3 velocity;
  void LateUpdate() override {
    hud::CameraManager* cm = hud::CameraManager::Instance();
    engine::Node* b = cm ? cm->Binder() : nullptr;
    if (!b) return;
    node().SetPosition(engine::Vector3::SmoothDamp(node().position(), b->position() + distance, velocity, smoothTime,
                                                   context().time().deltaTime));
  }
};

// Over a seeded walk of changes, each followed by a quiet stretch (often long enough for the
// camera to come to rest and stop stepping): binders that step along the ground or only up (the
// rig does not follow that), are swapped for one that stands over the same ground with the same
// pose stamp, vanish or are destroyed; a rig moved under the camera; the camera moved or switched
// off by code; frames of other lengths and changed settings. After every frame the minimap camera
// stands, bit for bit, where a twin making the step afresh every frame stands.
TEST(HudCamera, TheMinimapCameraRestsOnlyWhereAFreshStepWouldChangeNothing) {
  Context ctx(testsupport::Quiet("minimap-camera"));
  Context::Scope scope(ctx);
  Rig rig(ctx);
  engine::Node* rigNode = &rig.cm->node();
  // Two binders over the same ground at other heights, made and read alike: equal pose stamps.
  engine::Node* low = ctx.CreateNode("Low");
  engine::Node* high = ctx.CreateNode("High");
  low->SetPosition({3, 0, 4});
  high->SetPosition({3, 2, 4});
  ASSERT_EQ(low->poseStamp(), high->poseStamp());
  engine::Node* b = ctx.CreateNode("Other");
  b->SetPosition({-6, 0, 2});
  auto& cam = ctx.CreateNode("MinimapCamera", rigNode)->AddComponent<hud::MinimapCamera>();
  auto& twin = ctx.CreateNode("Twin", rigNode)->AddComponent<TrailAsBefore>();
  rig.cm->Bind(low, true);
  for (int i = 0; i < 600; ++i) ctx.Step(kDt);
  auto same = [](engine::Vector3 x, engine::Vector3 y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  std::mt19937 rng(20261221);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const float dts[] = {kDt, kDt, kDt, 2 * kDt, 0};
  float dt = kDt;
  int still = 0, frame = 0;
  uint32_t lastStamp = 0;
  // Each input changed once from rest, then the seeded walk.
  const int scripted[] = {2, 1, 9, 10, 11, 7, 6, 12};
  for (int change = 0; change < 160; ++change) {
    const bool fromRest = change < static_cast<int>(std::size(scripted));
    // A camera switched off or left without a binder gets them back before long.
    if (!cam.enabled() && pick(2)) {
      cam.SetEnabled(true);
      twin.SetEnabled(true);
    }
    if (!rig.cm->Binder() && pick(2)) rig.cm->SetBinder(low);
    engine::Node* binder = rig.cm->Binder();
    switch (fromRest ? scripted[change] : pick(13)) {
      case 0: if (binder) binder->SetPosition(binder->position() + engine::Vector3(0.5f, 0, -0.25f)); break;
      case 1: if (binder) binder->SetPosition(binder->position() + engine::Vector3(0, 0.5f, 0)); break;
      case 2: rig.cm->SetBinder(binder == low ? high : low); break;
      case 3: rig.cm->SetBinder(binder == b ? low : b); break;
      case 4: rig.cm->SetBinder(nullptr); break;
      case 5:
        // The binder goes while the camera may rest on it; another takes its place.
        if (binder == b) {
          ctx.DestroyImmediate(b);
          b = ctx.CreateNode("Other");
          b->SetPosition({-6, 0, 2});
          rig.cm->SetBinder(b);
        }
        break;
      case 6: rigNode->SetPosition(rigNode->position() + engine::Vector3(0, 0, 0.5f)); break;
      case 7: {
        const engine::Vector3 p = cam.node().localPosition() + engine::Vector3(1, 0, 0);
        cam.node().SetLocalPosition(p);
        twin.node().SetLocalPosition(p);
        break;
      }
      case 8:
        cam.SetEnabled(false);
        twin.SetEnabled(false);
        break;
      case 9: cam.distance = twin.distance = cam.distance.y == 50 ? engine::Vector3(0, 40, -0.0f) : engine::Vector3(0, 50, 0); break;
      case 10: cam.smoothTime = twin.smoothTime = cam.smoothTime == 0.1f ? 0.3f : 0.1f; break;
      case 11: dt = fromRest ? 2 * kDt : dts[pick(static_cast<int>(std::size(dts)))]; break;
      // The binder set again to where it stands: marked, not moved.
      default: if (binder) binder->SetPosition(binder->position()); break;
    }
    const int quiet[] = {1, 3, 20, 400};
    for (int n = fromRest ? 600 : quiet[pick(4)]; n > 0; --n, ++frame) {
      SCOPED_TRACE("change " + std::to_string(change) + ", frame " + std::to_string(frame));
      ctx.Step(dt);
      ASSERT_TRUE(same(cam.node().localPosition(), twin.node().localPosition()))
          << cam.node().localPosition().y << "," << cam.node().localPosition().z << " vs "
          << twin.node().localPosition().y << "," << twin.node().localPosition().z;
      if (frame % 7 == 0) {
        ASSERT_TRUE(same(cam.node().position(), twin.node().position()));
      }
      still += cam.node().poseStamp() == lastStamp && cam.enabled() && rig.cm->Binder();
      lastStamp = cam.node().poseStamp();
    }
  }
  EXPECT_GT(still, frame / 3) << "the camera came to rest over its binder";
}

TEST(HudCamera, ThePoisonOverlayShowsWhileACircleRunsAndScalesWithTheZoom) {
  worldtest::World w(60);
  auto info = std::make_unique<world::PoisonCircleInfo>();
  info->decreseInfos = {{0.5f, 2, 20, nullptr, world::PoisonCircleInfo::PointType::Center, 0, 0}};
  w.ctx.Service<foundation::ConfigAssets>().Add("test/Poison", std::move(info));
  auto* circle = &w.map->node().AddComponent<world::PoisonCircle>();
  auto& level = w.ctx.CreateNode("Level")->AddComponent<world::Map>();
  level.width = level.height = 60;
  level.poisonCircleInfo = "test/Poison";
  level.UpdateForCheckMap();
  Rig rig(w.ctx);

  // Nothing started: hidden. Size at its target: the overlay's scale is left alone.
  rig.overlay->SetLocalScale({5, 5, 5});
  w.ctx.Step(kDt);
  EXPECT_FALSE(rig.overlay->activeSelf());
  EXPECT_EQ(rig.overlay->localScale(), engine::Vector3(5, 5, 5));
  EXPECT_EQ(rig.second->orthographicSize, 8);

  circle->BeginDecrease(0, 1);
  w.ctx.Step(kDt);
  EXPECT_TRUE(rig.overlay->activeSelf());

  // Zooming out to twice the view: the overlay grows from its scale at creation with the zoom,
  // and the second camera keeps the rig's size every frame.
  rig.cm->SetTargetScale(2);
  for (int i = 0; i < 10; ++i) w.ctx.Step(kDt);
  float mid = rig.cm->Scale();
  EXPECT_GT(mid, 1.1f);
  EXPECT_LT(mid, 1.95f);
  EXPECT_NEAR(rig.overlay->localScale().x, 2 * mid, 1e-4f);
  EXPECT_EQ(rig.second->orthographicSize, rig.cm->Size());
  for (int i = 0; i < 120; ++i) w.ctx.Step(kDt);
  EXPECT_NEAR(rig.cm->Scale(), 2, 1e-3f);
  EXPECT_NEAR(rig.overlay->localScale().z, 4, 1e-2f);
  EXPECT_EQ(rig.second->orthographicSize, rig.cm->Size());

  // The circle gone: hidden again.
  w.ctx.Destroy(circle);
  w.ctx.Step(kDt);
  w.ctx.Step(kDt);
  EXPECT_FALSE(rig.overlay->activeSelf());
}

TEST(HudCamera, WhatHidesTheSightLineIsSeeThroughUntilTheRayLeavesIt) {
  Context ctx(testsupport::Quiet("clear"));
  Context::Scope scope(ctx);
  // A wall with two sprites 3 units above the sight point, and a bare collider under it.
  engine::Node* wall = ctx.CreateNode("Wall");
  wall->SetPosition({0, 3, 0});
  wall->AddComponent<engine::BoxCollider>().SetSize({2, 1, 2});
  auto& sprite = wall->AddComponent<engine::SpriteRenderer>();
  sprite.material().color = {0.2f, 0.4f, 0.6f, 1};
  auto& decal = ctx.CreateNode("Decal", wall)->AddComponent<engine::SpriteRenderer>();
  engine::Node* bare = ctx.CreateNode("Bare");
  bare->SetPosition({0, 1.5f, 0});
  bare->AddComponent<engine::BoxCollider>().SetSize({2, 0.5f, 2});
  auto& sight = ctx.CreateNode("Sight")->AddComponent<hud::ClearSight>();
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) ctx.Step(kDt);
  };

  // Headless, no frame shows it: nothing is switched.
  sight.layers = ~0;
  frames(3);
  EXPECT_FALSE(wall->GetComponent<hud::AutoTransparent>()) << "a client that draws no frame";
  EXPECT_EQ(sprite.material().shader(), "Sprites/Default");
  ctx.Service<engine::RenderSystem>().SetAutoBuild(true);  // as a window does

  sight.layers = 0;
  frames(3);
  EXPECT_FALSE(wall->GetComponent<hud::AutoTransparent>()) << "no layers: the ray hits nothing";

  sight.layers = ~0;
  frames(2);
  auto* t = wall->GetComponent<hud::AutoTransparent>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Alpha(), 0);
  EXPECT_EQ(sprite.material().shader(), "Transparent/Diffuse");
  EXPECT_EQ(sprite.material().color, engine::Color(0.2f, 0.4f, 0.6f, 0));
  EXPECT_EQ(decal.material().shader(), "Transparent/Diffuse");
  EXPECT_FALSE(bare->GetComponent<hud::AutoTransparent>()) << "a collider without a renderer stays";

  frames(30);
  EXPECT_EQ(wall->GetComponent<hud::AutoTransparent>(), t) << "renewed while the ray hits it";

  // Out of the ray: back 0.05 s after the last hit, with its own shader and colour.
  wall->SetPosition({10, 3, 0});
  frames(2);
  EXPECT_EQ(sprite.material().shader(), "Transparent/Diffuse");
  frames(3);
  EXPECT_FALSE(wall->GetComponent<hud::AutoTransparent>());
  EXPECT_EQ(sprite.material().shader(), "Sprites/Default");
  EXPECT_EQ(sprite.material().color, engine::Color(0.2f, 0.4f, 0.6f, 1));
  EXPECT_EQ(decal.material().color, engine::Color::white());

  // Beyond DistanceToPlayer: not hit.
  wall->SetPosition({0, 3, 0});
  sight.DistanceToPlayer = 2;
  frames(3);
  EXPECT_FALSE(wall->GetComponent<hud::AutoTransparent>());
}

// A sprite piece under a snapshot camera looking straight down at it, into `target`.
struct SnapshotRig {
  engine::Camera* cam = nullptr;
  hud::SnapshotCamera* snap = nullptr;
  SnapshotRig(engine::Context& ctx, std::shared_ptr<engine::RenderTexture> target, const std::string& sprite) {
    ctx.CreateNode("Piece")->AddComponent<engine::SpriteRenderer>();
    engine::Node* n = ctx.CreateNode("Snapshot");
    n->SetActive(false);
    n->SetPosition({0, 10, 0});
    n->SetRotation(engine::Quaternion::Euler(90, 0, 0));
    cam = &n->AddComponent<engine::Camera>();
    cam->SetTargetTexture(std::move(target));
    snap = &n->AddComponent<hud::SnapshotCamera>();
    snap->pictureSprite = sprite;
    n->SetActive(true);
  }
};

TEST(HudCamera, TheMapSnapshotIsTakenOnceTheLevelHasLoaded) {
  for (bool withLevel : {false, true}) {
    Context ctx(testsupport::Quiet("snapshot"));
    Context::Scope scope(ctx);
    ctx.Service<engine::RenderSystem>().SetAutoBuild(true);  // as a window does
    world::Map* level = withLevel ? &ctx.CreateNode("Level")->AddComponent<world::Map>() : nullptr;
    SnapshotRig rig(ctx, std::make_shared<engine::RenderTexture>(64, 64), "");
    engine::Camera& cam = *rig.cam;
    hud::SnapshotCamera& snap = *rig.snap;
    ctx.Step(kDt);
    EXPECT_EQ(cam.eventMask, 0);
    if (level) {
      EXPECT_EQ(snap.taken(), 0) << "waits for the level";
      EXPECT_TRUE(cam.enabled());
      level->FireLoadingFinishedEvent();
    }
    EXPECT_EQ(snap.taken(), 1) << withLevel;
    EXPECT_FALSE(cam.enabled());
    EXPECT_EQ(cam.targetTexture(), nullptr);
    ASSERT_TRUE(snap.picture());
    EXPECT_EQ(snap.picture()->renderCount(), 1);
    EXPECT_GT(snap.picture()->drawList().triangleCount(), 0u) << "the piece under the camera is in the picture";
    ctx.Step(kDt);
    EXPECT_EQ(snap.picture()->renderCount(), 1);
  }
}

// Headless, the picture would get no pixels and nothing could show it: the camera only goes off.
// A rasteriser without a window makes pixels, so the picture is taken and offered there.
TEST(HudCamera, TheMapSnapshotIsDrawnOnlyWhereItGetsPixels) {
  for (bool rasteriser : {false, true}) {
    Context ctx(testsupport::Quiet("snapshot"));
    Context::Scope scope(ctx);
    auto& rs = ctx.Service<engine::RenderSystem>();
    if (rasteriser)
      rs.SetRasterizer([](const engine::DrawList&, engine::RenderTexture& t) {
        t.pixels().assign(static_cast<size_t>(t.width()) * t.height(), 0x336699ffu);
        return true;
      });
    world::Map& level = ctx.CreateNode("Level")->AddComponent<world::Map>();
    auto picture = std::make_shared<engine::RenderTexture>(16, 16);
    SnapshotRig rig(ctx, picture, "MapPicture");
    engine::Camera& cam = *rig.cam;
    hud::SnapshotCamera& snap = *rig.snap;
    ctx.Step(kDt);
    level.FireLoadingFinishedEvent();
    rs.BuildFrame();  // a frame asked for draws no picture with it
    ctx.Step(kDt);
    EXPECT_FALSE(cam.enabled()) << rasteriser;
    EXPECT_EQ(cam.targetTexture(), nullptr);
    EXPECT_EQ(snap.picture(), picture);
    EXPECT_EQ(snap.taken(), rasteriser ? 1 : 0);
    EXPECT_EQ(picture->renderCount(), rasteriser ? 1 : 0);
    EXPECT_EQ(ctx.Service<engine::SpriteLibrary>().Find("MapPicture") != nullptr, rasteriser) << "offered to images";
  }
}

// A destroyable piece of 100 hit points that builds up in 4 s, with its bar as the data makes it.
struct Piece {
  world::DigableSceneObject* piece = nullptr;
  hud::SceneItemHeadUI* bar = nullptr;
  engine::Node* fill = nullptr;
  Piece(worldtest::World& w, const world::DigableSceneObjectInfo* kind) {
    engine::Node* root = w.ctx.CreateNode("Box");
    root->SetActive(false);
    root->AddComponent<foundation::Entity>();
    piece = &root->AddComponent<world::DigableSceneObject>();
    piece->sceneItemInfo = kind;
    engine::Node* head = w.ctx.CreateNode("HeadUI", root);
    engine::Node* health = w.ctx.CreateNode("Health", head);
    fill = w.ctx.CreateNode("Fill", health);
    fill->SetLocalScale({1.5f, 1, 1});
    bar = &head->AddComponent<hud::SceneItemHeadUI>();
    bar->health = engine::Ref<engine::Node>(health);
    bar->healthSpriteRender = engine::Ref<engine::SpriteRenderer>(&fill->AddComponent<engine::SpriteRenderer>());
    root->SetActive(true);
  }
};

TEST(HudWorldUI, APieceBarShowsAfterDamageAndWhileItBuildsAndHidesWhenItsTimeIsUp) {
  worldtest::World w(60);
  auto& manager = w.ctx.CreateNode("Bars")->AddComponent<hud::SceneItemHeadUIManager>();
  auto kind = std::make_unique<world::DigableSceneObjectInfo>();
  kind->id = 7;
  kind->maxHP = 100;
  kind->buildTime = 4;
  kind->buildInitHPPercent = 0.2f;
  kind->xGridCount = kind->yGridCount = 2;
  const world::DigableSceneObjectInfo* k = &w.ctx.Service<foundation::ConfigAssets>().Add("test/Box", std::move(kind));
  auto seconds = [&](double until) {
    while (w.ctx.time().time < until - 1e-6) w.ctx.Step(0.05f);
  };

  {
    Piece p(w, k);
    EXPECT_FALSE(p.bar->isShown());
    EXPECT_EQ(manager.count(), 0u);
    // Damaged at 10 and 12: shown at 60 % and then 50 %, hidden once 17 has passed.
    seconds(10);
    p.piece->MapTakeDamage(nullptr, 40);
    EXPECT_TRUE(p.bar->isShown());
    EXPECT_NEAR(p.fill->localScale().x, 1.5f * 0.6f, 1e-5f);
    EXPECT_EQ(manager.count(), 1u);
    seconds(12);
    p.piece->MapTakeDamage(nullptr, 10);
    EXPECT_NEAR(p.fill->localScale().x, 1.5f * 0.5f, 1e-5f);
    EXPECT_EQ(manager.count(), 1u) << "in the list once";
    seconds(16.95);
    EXPECT_TRUE(p.bar->isShown());
    seconds(17.05);
    EXPECT_FALSE(p.bar->isShown());
    EXPECT_EQ(manager.count(), 0u);
    w.ctx.Destroy(&p.piece->node());
    w.ctx.Step(0.05f);
  }
  {
    // Built at 20 (done at 24): the bar grows with the building and stays until 25; damage at
    // 22 keeps it until 27, the later of the two.
    Piece p(w, k);
    seconds(20);
    p.piece->StartBuild(nullptr);
    EXPECT_TRUE(p.bar->isShown());
    EXPECT_NEAR(p.fill->localScale().x, 1.5f * 0.2f, 1e-5f);
    seconds(22);
    EXPECT_GT(p.fill->localScale().x, 1.5f * 0.5f) << "grows while it builds";
    p.piece->MapTakeDamage(nullptr, 5);
    EXPECT_NEAR(p.bar->HpHideTime(), 27, 1e-3);
    seconds(26);
    EXPECT_TRUE(p.bar->isShown());
    seconds(27.1);
    EXPECT_FALSE(p.bar->isShown());
    // Disabled while shown: it leaves the list.
    p.piece->MapTakeDamage(nullptr, 5);
    EXPECT_EQ(manager.count(), 1u);
    p.piece->node().SetActive(false);
    EXPECT_EQ(manager.count(), 0u);
  }
}

}  // namespace
