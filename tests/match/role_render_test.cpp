// Role rendering: the skeletal and engine renderers' flags and materials, the two small effects,
// and a picture of two shipped role figures, one hidden, one highlighted with its shield.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/client_app.h"
#include "engine/core/context.h"
#include "engine/render/camera.h"
#include "engine/render/renderers.h"
#include "engine/window/window.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/role/engine_role_renderer.h"
#include "match/role/role_animator.h"
#include "match/role/role_effects.h"
#include "match/role/skeletal_role_animator.h"
#include "match/role/skeletal_role_renderer.h"
#include "tests/support/temp_dir.h"

namespace {

using engine::Color;
using T = match::RoleAnimator::Type;

// Checks the look of a role by setting one flag at a time and reading back alphas, shared
// materials, enabled states or rendered pixels. Tests on shipped figures go through a rig that
// loads the game data and builds each figure from the role template; the others put renderers on
// bare nodes in a quiet context. Flag changes are read back at once, while effects, deferred
// destruction and animations need stepped frames first. Most tests end by expecting no logged
// error.
engine::Context::Options Quiet() {
  engine::Context::Options o;
  o.consoleLog = false;
  return o;
}

// A client context with the shipped designer data, and role figures made from the template's
// "Body" node.
struct RenderRig {
  // Must stay declared before ctx: members are built in declaration order, and the initializer of
  // ctx already reads dir.path.
  testsupport::TempDir dir{"mc-role-render"};
  engine::Context ctx{[this] {
    auto o = Quiet();
    o.dataDir = dir.path.string();
    return o;
  }()};
  // Built after the context and so released before it, which keeps the scope from outliving what
  // it refers to.
  engine::Context::Scope scope{ctx};
  engine::Json body;
  RenderRig() {
    app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
    ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
    engine::Json templ;
    // EXPECT, since gtest's fatal assertions cannot be used in a constructor. A failed read is
    // recorded and construction goes on.
    EXPECT_TRUE(engine::ReadJsonFile(MC_SOURCE_DIR "/data/templates/Role.json", templ));
    // Without a child named "Body", body stays null; with several, the last one wins.
    for (auto& child : templ["children"])
      if (child["name"] == "Body") body = child;
  }
  // Wraps a copy of the body in a new root with the given name and moves that root, so the
  // returned node's parent is the role node. Returns null when the tree cannot be made or has no
  // "Body", hence the assertions in the callers.
  engine::Node* Figure(const char* name, engine::Vector3 at) {
    engine::Json tree = {{"name", name}, {"children", engine::Json::array({body})}};
    engine::LoadScope ls(ctx, "Role.json");
    engine::Node* n = ctx.InstantiateTree(tree, ls, nullptr);
    if (n) n->SetPosition(at);
    return n ? n->Find("Body") : nullptr;
  }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx.Step(1.0f / 60);
  }
};

TEST(SkeletalRoleRenderer, FlagsFadeHideAndHighlightTheFigure) {
  RenderRig rig;
  engine::Node* body = rig.Figure("A", {});
  ASSERT_TRUE(body);
  // Has no tie to the figure except the list it is put in below, so a change of its active state
  // must come from the renderer.
  engine::Node* extra = rig.ctx.CreateNode("NameTag");
  auto& r = *body->GetComponent<match::SkeletalRoleRenderer>();
  auto& fig = *body->GetComponent<engine::SkeletonAnimation>();
  r.objectsToHideWhileRenderInvisible.emplace_back(extra);
  // A material of its own lets the restore be checked by pointer identity.
  auto own = std::make_shared<engine::Material>();
  fig.SetSharedMaterial(own);
  ASSERT_TRUE(r.highLightMaterial) << "the template names a material of the library";

  r.SetIsVisible(false);
  EXPECT_FLOAT_EQ(fig.color().a, 0.5f);
  r.SetIsVisible(true);
  EXPECT_FLOAT_EQ(fig.color().a, 1);
  // Unlike SetIsVisible, which halves the alpha, this switches the figure off and takes the listed
  // nodes with it.
  r.SetIsRenderVisible(false);
  EXPECT_FALSE(fig.enabled());
  EXPECT_FALSE(extra->activeSelf());
  r.SetIsRenderVisible(true);
  EXPECT_TRUE(fig.enabled());
  EXPECT_TRUE(extra->activeSelf());
  // Highlighting twice keeps the first remembered material.
  r.SetIsHighlight(true);
  r.SetIsHighlight(true);
  EXPECT_EQ(fig.sharedMaterial(), r.highLightMaterial);
  // One call undoes both highlights: the flag is not counted. Had the second call remembered the
  // current material, the highlight would come back here instead of own.
  r.SetIsHighlight(false);
  EXPECT_EQ(fig.sharedMaterial(), own);
  r.SetIsShieldActive(true);
  EXPECT_TRUE(r.IsShieldActive());
  EXPECT_EQ(rig.ctx.logger().Count(engine::LogType::Error), 0) << rig.ctx.logger().Last();
}

TEST(EngineRoleRenderer, MaterialsFollowVisibilityAndHighlight) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  engine::Node* role = ctx.CreateNode("Role");
  engine::Node* a = ctx.CreateNode("A", role);
  // A grandchild of the role, so the collected renderers must include more than direct children.
  engine::Node* b = ctx.CreateNode("B", a);
  engine::Node* mark = ctx.CreateNode("Mark", role);
  mark->SetTag("Minimap");
  auto& ra = a->AddComponent<engine::SpriteRenderer>();
  auto& rb = b->AddComponent<engine::ShapeRenderer>();
  auto& line = role->AddComponent<engine::LineRenderer>();
  auto& rm = mark->AddComponent<engine::SpriteRenderer>();
  auto ownA = std::make_shared<engine::Material>(), ownB = std::make_shared<engine::Material>();
  ra.SetSharedMaterial(ownA);
  rb.SetSharedMaterial(ownB);
  // Added after the renderers, because its list is checked below before any frame is stepped.
  auto& r = role->AddComponent<match::EngineRoleRenderer>();
  r.transparentMaterial = std::make_shared<engine::Material>();
  r.highLightMaterial = std::make_shared<engine::Material>();
  ASSERT_EQ(r.renderers.size(), 2u) << "line renderers and minimap marks are left alone";

  // Showing a role that was never hidden must not spoil the remembered materials: ownA and ownB
  // are still expected back later.
  r.SetIsVisible(true);
  r.SetIsVisible(false);
  EXPECT_EQ(ra.sharedMaterial(), r.transparentMaterial);
  EXPECT_EQ(rb.sharedMaterial(), r.transparentMaterial);
  // Highlighting a hidden role and switching it off again keeps it hidden.
  r.SetIsHighlight(true);
  // The highlight wins over the transparent material while both flags apply.
  EXPECT_EQ(ra.sharedMaterial(), r.highLightMaterial);
  r.SetIsHighlight(false);
  EXPECT_EQ(ra.sharedMaterial(), r.transparentMaterial);
  EXPECT_EQ(rb.sharedMaterial(), r.transparentMaterial);
  r.SetIsVisible(true);
  EXPECT_EQ(ra.sharedMaterial(), ownA);
  EXPECT_EQ(rb.sharedMaterial(), ownB);
  // Same round trip from the visible state: it must end on the own material, not on the
  // transparent one.
  r.SetIsHighlight(true);
  r.SetIsHighlight(false);
  EXPECT_EQ(ra.sharedMaterial(), ownA);
  r.SetIsRenderVisible(true);
  r.SetIsRenderVisible(false);
  EXPECT_FALSE(ra.enabled());
  EXPECT_FALSE(rb.enabled());
  // Renderers left out of the list keep drawing even when the role is not rendered.
  EXPECT_TRUE(line.enabled());
  EXPECT_TRUE(rm.enabled());
}

TEST(RoleEffects, AutoHightlightFadesItsEntitysFigureWhileItLives) {
  RenderRig rig;
  engine::Node* body = rig.Figure("A", {});
  ASSERT_TRUE(body);
  // The effect and the entity sit on the root, while the figure it fades is on the child.
  engine::Node* role = body->parent();
  role->AddComponent<foundation::Entity>();
  auto& fig = *body->GetComponent<engine::SkeletonAnimation>();
  auto& fx = role->AddComponent<match::AutoHightlight>();
  rig.Step();
  EXPECT_FLOAT_EQ(fig.color().a, 0.5f);
  // The removal takes effect with the next frame, so the alpha is read after a step.
  rig.ctx.Destroy(&fx);
  rig.Step();
  EXPECT_FLOAT_EQ(fig.color().a, 1);
  // A node without an entity is left alone.
  engine::Node* plain = rig.ctx.CreateNode("Plain");
  plain->AddComponent<match::AutoHightlight>();
  rig.Step();
  // For the plain node, the absence of a logged error is the whole check.
  EXPECT_EQ(rig.ctx.logger().Count(engine::LogType::Error), 0);
}

TEST(RoleEffects, ShieldStrengthSwingsBetweenItsBoundsAndIsDrawn) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  engine::Node* n = ctx.CreateNode("Shield");
  auto& shape = n->AddComponent<engine::ShapeRenderer>();
  shape.color = {0.4f, 0.4f, 0.4f, 1};
  auto& fx = n->AddComponent<match::ShieldEffect>();
  const float dt = 1.0f / 50;
  auto step = [&](int frames) {
    for (int i = 0; i < frames; ++i) ctx.Step(dt);
  };
  step(1);  // start: takes the material
  ASSERT_TRUE(fx.shiledMaterial);
  step(25);  // 0.5 s up
  // The swing covers about 0.25 in 25 frames, or 0.01 a frame, so the tolerance allows for roughly
  // one frame of offset.
  EXPECT_NEAR(fx.strength, 1.25f, 0.011f);
  step(2);
  EXPECT_EQ(fx.changeDir, -1);
  step(25);
  // Wider than on the way up, because the turn fell somewhere within the two extra frames.
  EXPECT_NEAR(fx.strength, 1.0f, 0.03f);
  step(2);
  EXPECT_EQ(fx.changeDir, 1);
  // The pulse reaches the drawn colour.
  fx.shiledMaterial->SetFloat("_Strength", 1.25f);
  // The strength multiplies the colour: 0.4 * 1.25 = 0.5.
  EXPECT_NEAR(fx.shiledMaterial->Shade(shape.color).r, 0.5f, 1e-5);
}

// Two shipped figures in a picture: the hidden one drawn at half alpha, the highlighted one
// brighter and wearing its shield hat.
TEST(RoleRenderingPicture, HiddenAndHighlightedRolesShowInTheirPixels) {
  RenderRig rig;
  engine::InstallSoftwareRasterizer(rig.ctx);
  engine::Node* camNode = rig.ctx.CreateNode("Camera");
  camNode->SetPosition({0, 0.9f, -10});
  auto& cam = camNode->AddComponent<engine::Camera>();
  cam.orthographicSize = 1;
  // Over black, half alpha reads as half the colour, and an empty spot sums to almost zero.
  cam.backgroundColor = Color::black();
  auto tex = std::make_shared<engine::RenderTexture>(200, 200, "roles");
  cam.SetTargetTexture(tex);
  engine::Node* hidden = rig.Figure("Hidden", {-0.55f, 0, 0});
  engine::Node* lit = rig.Figure("Lit", {0.55f, 0, 0});
  ASSERT_TRUE(hidden && lit);
  rig.Step(2);
  // Scales viewport fractions to texels: 0.5 of a 200 wide texture is column 100. Nothing clamps
  // here, so sampled points must lie inside the view.
  auto pixel = [&](engine::Vector3 world) {
    engine::Vector3 v = cam.WorldToViewportPoint(world);
    return tex->GetPixel(static_cast<int>(v.x * tex->width()), static_cast<int>(v.y * tex->height()));
  };
  const engine::Vector3 hiddenBody{-0.55f, 0.75f, 0}, litBody{0.55f, 0.75f, 0}, litAboveHead{0.55f, 1.55f, 0};
  ASSERT_TRUE(cam.Render());
  ASSERT_TRUE(tex->hasPixels());
  const Color hiddenBefore = pixel(hiddenBody), litBefore = pixel(litBody), aboveBefore = pixel(litAboveHead);
  // Also proves that the sample hits the figure; on a black spot the later half-alpha comparison
  // would pass with 0 against 0.
  EXPECT_GT(hiddenBefore.b, 0.8f) << "the blue skin's body";
  EXPECT_LT(aboveBefore.r + aboveBefore.g + aboveBefore.b, 0.05f) << "nothing above the head yet";

  hidden->GetComponent<match::SkeletalRoleRenderer>()->SetIsVisible(false);
  lit->GetComponent<match::SkeletalRoleRenderer>()->SetIsHighlight(true);
  auto& litAnimator = *lit->GetComponent<match::SkeletalRoleAnimator>();
  // The shield is driven through the animator, not through the renderer's SetIsShieldActive, so
  // frames must pass before the next render.
  litAnimator.SetBool(T::IsEnergyShiledActived, true);
  litAnimator.Trigger(T::ActiveEnergyShield);
  rig.Step(2);
  ASSERT_TRUE(cam.Render());
  const Color hiddenAfter = pixel(hiddenBody), litAfter = pixel(litBody), aboveAfter = pixel(litAboveHead);
  // For example, a blue of 0.9 before must come out between 0.4 and 0.5.
  EXPECT_NEAR(hiddenAfter.b, hiddenBefore.b * 0.5f, 0.05f) << "half alpha over the black background";
  EXPECT_GT(litAfter.r, litBefore.r + 0.3f) << "the highlight brightens the body";
  EXPECT_GT(aboveAfter.g, 0.5f) << "the shield hat shows above the head";
  EXPECT_GT(aboveAfter.b, 0.5f);
  const std::string png = (rig.dir.path / "roles.png").string();
  // Checks that the picture can be written; its contents were judged by the pixels above.
  EXPECT_TRUE(engine::SaveRenderTexturePng(*tex, png));
  EXPECT_EQ(rig.ctx.logger().Count(engine::LogType::Error), 0) << rig.ctx.logger().Last();
}

}  // namespace
