// World renderers, materials, sprites, particles, quality levels and culling groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/culling_group.h"
#include "engine/render/particle_effect.h"
#include "engine/render/quality.h"
#include "engine/render/render_system.h"
#include "engine/render/renderers.h"
#include "engine/render/sprite.h"

namespace engine {
namespace {

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

// A camera straight down the z axis over the origin: 72 pixels a unit on a 1280x720 screen.
class RenderTest : public ::testing::Test {
 protected:
  RenderTest() : ctx(Quiet()), scope(ctx) {
    ctx.device().SetScreenSize(1280, 720);
    Node* n = ctx.CreateNode("Cam");
    n->SetPosition({0, 0, -10});
    cam = &n->AddComponent<Camera>();
    cam->clearFlags = CameraClearFlags::Nothing;
  }
  const DrawList& Frame() { return ctx.Service<RenderSystem>().BuildFrame(); }
  std::vector<const DrawCommand*> Of(Component& c) { return ctx.Service<RenderSystem>().frame().CommandsOf(c.handle()); }
  Context ctx;
  Context::Scope scope;
  Camera* cam;
};

TEST_F(RenderTest, SortingCullingMaskAndMaterials) {
  Node* a = ctx.CreateNode("A");
  auto& ra = a->AddComponent<SpriteRenderer>();
  Node* b = ctx.CreateNode("B");
  b->SetPosition({0, 0, 5});  // farther: drawn first at equal sorting order
  auto& rb = b->AddComponent<SpriteRenderer>();
  Node* c = ctx.CreateNode("C");
  auto& rc = c->AddComponent<SpriteRenderer>();
  rc.sortingOrder = -1;
  Node* off = ctx.CreateNode("Off");
  off->SetPosition({100, 0, 0});  // outside the view
  auto& ro = off->AddComponent<SpriteRenderer>();
  const DrawList& f = Frame();
  auto order = [&](Component& x) {
    for (size_t i = 0; i < f.commands.size(); ++i)
      if (f.commands[i].source == x.handle()) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(order(rc), order(rb));
  EXPECT_LT(order(rb), order(ra));
  EXPECT_EQ(order(ro), -1);
  EXPECT_FALSE(ro.isVisible());
  EXPECT_TRUE(ra.isVisible());
  // Culling mask: a layer the camera leaves out.
  b->SetLayer(8);
  cam->cullingMask = ~(1 << 8);
  Frame();
  EXPECT_TRUE(Of(rb).empty());
  EXPECT_FALSE(rb.isVisible());
  // Shared material tints every user; material() gives one renderer its own copy.
  auto shared = ctx.Service<MaterialLibrary>().Add("Red", Material("Sprites/Default"));
  shared->color = Color::red();
  ra.SetSharedMaterial(shared);
  rc.SetSharedMaterial(shared);
  ra.material().color = Color::green();
  ra.material().SetShader("Transparent/Diffuse");
  EXPECT_EQ(shared->color, Color::red());
  EXPECT_EQ(rc.materialColor(), Color::red());
  EXPECT_EQ(ra.shaderName(), "Transparent/Diffuse");
  EXPECT_EQ(rc.shaderName(), "Sprites/Default");
  ra.material().SetFloat("_Strength", 1.25f);
  EXPECT_FLOAT_EQ(ra.material().GetFloat("_Strength"), 1.25f);
  const DrawList& f2 = Frame();
  auto cmd = Of(rc);
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(f2.vertices[f2.indices[cmd[0]->firstIndex]].color, Color::red());
  // A disabled renderer draws nothing.
  rc.SetEnabled(false);
  Frame();
  EXPECT_TRUE(Of(rc).empty());
}

// The material state that role renderers set is what the vertices carry: alpha, the highlight
// blend towards white and the "_Strength" multiplier, clamped.
TEST_F(RenderTest, MaterialAlphaHighlightAndStrengthAreDrawn) {
  Node* n = ctx.CreateNode("Tinted");
  auto& r = n->AddComponent<SpriteRenderer>();
  r.color = {0.5f, 0.2f, 0.0f, 1};
  auto colour = [&] {
    const DrawList& f = Frame();
    auto cmd = Of(r);
    return cmd.empty() ? Color::clear() : f.vertices[f.indices[cmd[0]->firstIndex]].color;
  };
  struct Case {
    const char* name;
    Color tint;
    float highlight, strength;
    Color drawn;
  };
  const Case cases[] = {
      {"plain", Color::white(), 0, 1, {0.5f, 0.2f, 0, 1}},
      {"half transparent", {1, 1, 1, 0.5f}, 0, 1, {0.5f, 0.2f, 0, 0.5f}},
      {"highlighted", Color::white(), 0.5f, 1, {0.75f, 0.6f, 0.5f, 1}},
      {"pulsed", Color::white(), 0, 1.25f, {0.625f, 0.25f, 0, 1}},
      {"pulsed past white", Color::white(), 0.5f, 1.5f, {1, 0.9f, 0.75f, 1}},
  };
  for (const Case& c : cases) {
    Material m;
    m.color = c.tint;
    m.SetFloat("_Highlight", c.highlight);
    m.SetFloat("_Strength", c.strength);
    r.SetSharedMaterial(std::make_shared<Material>(m));
    Color d = colour();
    EXPECT_NEAR(d.r, c.drawn.r, 1e-5) << c.name;
    EXPECT_NEAR(d.g, c.drawn.g, 1e-5) << c.name;
    EXPECT_NEAR(d.b, c.drawn.b, 1e-5) << c.name;
    EXPECT_NEAR(d.a, c.drawn.a, 1e-5) << c.name;
  }
}

TEST_F(RenderTest, SpriteSizeFlipAndLibrary) {
  // A PNG header of 64x32 is enough for the size.
  std::string png = (std::filesystem::path(ctx.dataDir()) / "s.png").string();
  {
    std::ofstream o(png, std::ios::binary);
    const unsigned char hdr[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                 0,    0,   0,   64,  0,    0,    0,    32};
    o.write(reinterpret_cast<const char*>(hdr), sizeof hdr);
  }
  LoadScope ls(ctx, "sprites.json");
  auto& lib = ctx.Service<SpriteLibrary>();
  EXPECT_EQ(lib.Load(Json::parse(R"({"wall": "s.png", "part": {"file": "s.png", "rect": [0, 0, 16, 16]},
                                     "missing": "none.png"})"),
                     ls, ctx.dataDir()),
            3);
  EXPECT_EQ(lib.Find("wall")->size(), Vector2(64, 32));
  EXPECT_EQ(lib.Find("part")->size(), Vector2(16, 16));
  EXPECT_EQ(lib.Find("missing")->size(), Vector2(0, 0));
  Node* n = ctx.CreateNode("S");
  auto& s = n->AddComponent<SpriteRenderer>();
  s.sprite = "wall";
  s.size = {2, 1};
  s.flipX = true;
  const DrawList& f = Frame();
  auto cmds = Of(s);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0]->texture, "wall");
  EXPECT_EQ(f.BoundsOf(*cmds[0]), Rect(640 - 72, 360 - 36, 144, 72));
  // Flipped: the first corner (lower left) shows the sprite's right edge.
  EXPECT_EQ(f.vertices[f.indices[cmds[0]->firstIndex]].uv, Vector2(1, 0));
  // An unknown sprite draws as flat colour, until the library has it; a sprite replaced by a
  // name without a picture draws flat again.
  s.sprite = "nothing";
  Frame();
  EXPECT_EQ(Of(s)[0]->texture, "");
  SpriteInfo late;
  late.id = "nothing";
  late.rect = Rect(0, 0, 1, 1);
  late.pixels = std::make_shared<std::vector<uint8_t>>(4, 255);
  lib.Add(late);
  Frame();
  EXPECT_EQ(Of(s)[0]->texture, "nothing");
  late.pixels.reset();
  lib.Add(late);
  Frame();
  EXPECT_EQ(Of(s)[0]->texture, "");
  s.sprite = "wall";
  Frame();
  EXPECT_EQ(Of(s)[0]->texture, "wall");
}

TEST_F(RenderTest, ATiledSpriteRepeatsItsPictureAcrossItsSize) {
  SpriteInfo si;
  si.id = "tile";
  si.rect = Rect(0, 0, 2, 2);
  si.pixels = std::make_shared<std::vector<uint8_t>>(16, 255);
  ctx.Service<SpriteLibrary>().Add(si);
  auto& s = ctx.CreateNode("Ground")->AddComponent<SpriteRenderer>();
  s.sprite = "tile";
  s.size = {5, 2};
  s.tileSize = {2, 2};
  const DrawList& f = Frame();
  // Three tiles in a row: two whole ones, the last cut to half of the picture; together they
  // cover what the untiled sprite covers.
  size_t quads = 0;
  Rect all;
  bool first = true;
  float cutU = 0;
  for (const DrawCommand* c : Of(s)) {
    EXPECT_EQ(c->texture, "tile");
    quads += c->indexCount / 6;
    Rect b = f.BoundsOf(*c);
    if (!first) {
      const float x0 = std::min(all.xMin(), b.xMin()), y0 = std::min(all.yMin(), b.yMin());
      b = Rect(x0, y0, std::max(all.xMax(), b.xMax()) - x0, std::max(all.yMax(), b.yMax()) - y0);
    }
    all = b;
    first = false;
    for (uint32_t k = 0; k < c->indexCount; ++k) {
      float u = f.vertices[f.indices[c->firstIndex + k]].uv.x;
      if (u > 0.4f && u < 0.6f) cutU = u;
    }
  }
  EXPECT_EQ(quads, 3u);
  EXPECT_NEAR(all.x, 640 - 180, 0.01f);
  EXPECT_NEAR(all.y, 360 - 72, 0.01f);
  EXPECT_NEAR(all.width, 360, 0.01f);
  EXPECT_NEAR(all.height, 144, 0.01f);
  EXPECT_FLOAT_EQ(cutU, 0.5f);
  // The tiles share their corners: each tile starts where the one before it ended.
  const auto tiles = Of(s);
  ASSERT_EQ(tiles.size(), 1u);
  for (uint32_t q = 1; q < 3; ++q) {
    const uint32_t* prev = &f.indices[tiles[0]->firstIndex + 6 * (q - 1)];
    const uint32_t* cur = &f.indices[tiles[0]->firstIndex + 6 * q];
    EXPECT_EQ(f.vertices[cur[0]].pos, f.vertices[prev[1]].pos) << q;  // lower left, lower right
    EXPECT_EQ(f.vertices[cur[5]].pos, f.vertices[prev[2]].pos) << q;  // upper left, upper right
  }
  // Without a picture the tiles are one flat quad.
  s.sprite = "nothing";
  Frame();
  ASSERT_EQ(Of(s).size(), 1u);
  EXPECT_EQ(Of(s)[0]->indexCount, 6u);
}

TEST_F(RenderTest, LinesAndTrails) {
  Node* n = ctx.CreateNode("Line");
  n->SetPosition({1, 0, 0});
  auto& line = n->AddComponent<LineRenderer>();
  line.SetPositionCount(3);
  line.SetPosition(0, {0, 0, 0});
  line.SetPosition(1, {1, 0, 0});
  line.SetPosition(2, {1, 1, 0});
  line.SetWidth(0.5f, 0.5f);
  line.SetColors(Color::red(), Color::blue());
  int errors = ctx.logger().Count(LogType::Error);
  line.SetPosition(3, {});
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 1);
  const DrawList& f = Frame();
  auto cmds = Of(line);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0]->indexCount, 12u);  // two segments
  // World space: the first segment runs from the origin; half a unit wide is 36 pixels.
  Rect b = f.BoundsOf(*cmds[0]);
  EXPECT_NEAR(b.xMin(), 640, 1e-2f);
  EXPECT_NEAR(b.xMax(), 640 + 72 + 18, 1e-2f);
  EXPECT_NEAR(b.yMin(), 360 - 18, 1e-2f);
  EXPECT_EQ(f.vertices[f.indices[cmds[0]->firstIndex]].color, Color::red());
  // Local space: the points move with the node.
  line.useWorldSpace = false;
  Frame();
  EXPECT_NEAR(ctx.Service<RenderSystem>().frame().BoundsOf(*Of(line)[0]).xMin(), 640 + 72, 1e-2f);

  Node* t = ctx.CreateNode("Trail");
  auto& trail = t->AddComponent<TrailRenderer>();
  trail.time = 0.5f;
  trail.minVertexDistance = 0.1f;
  ctx.Step(0.1f);
  for (int i = 1; i <= 4; ++i) {
    t->SetPosition({0.05f * i, 0, 0});  // 0.05 per frame: every other frame leaves a point
    ctx.Step(0.1f);
  }
  EXPECT_EQ(trail.positionCount(), 3);
  EXPECT_EQ(trail.GetPosition(0), Vector3(0.2f, 0, 0));
  for (int i = 0; i < 6; ++i) ctx.Step(0.1f);  // standing still: the points age out
  EXPECT_EQ(trail.positionCount(), 1);
}

// Circles of several segment counts in one list, each on the exact points of its own count
// (the unit circle kept between circles must follow the count), filled as a fan or outlined.
TEST(DrawListTest, CirclesOfMixedSegmentCountsKeepTheirOwnPoints) {
  DrawList list;
  struct Case {
    Vector2 c;
    float r;
    int segments;
    bool filled;
  };
  const Case cases[] = {{{10, 20}, 3, 8, true}, {{-4, 1}, 0.5f, 12, true}, {{0, 0}, 2, 8, true},
                        {{5, 5}, 1, 6, false}, {{7, -3}, 4, 0, true}};
  for (const Case& k : cases) {
    const size_t v0 = list.vertices.size(), i0 = list.indices.size();
    list.AddCircle(k.c, k.r, Color::red(), k.filled, 1, k.segments);
    const int n = k.segments > 0 ? k.segments : std::clamp(static_cast<int>(k.r * 0.75f) + 12, 12, 64);
    auto expected = [&](int i) {
      float a = 2.0f * mathf::kPi * (i % n) / n;
      return Vector2{k.c.x + k.r * std::cos(a), k.c.y + k.r * std::sin(a)};
    };
    if (k.filled) {
      ASSERT_EQ(list.vertices.size() - v0, static_cast<size_t>(n));
      ASSERT_EQ(list.indices.size() - i0, static_cast<size_t>(3 * (n - 2)));
      for (int i = 0; i < n; ++i) EXPECT_EQ(list.vertices[v0 + i].pos, expected(i)) << n << " segments, point " << i;
      for (int t = 0; t < n - 2; ++t) {
        EXPECT_EQ(list.indices[i0 + 3 * t], v0);
        EXPECT_EQ(list.indices[i0 + 3 * t + 2], v0 + t + 2);
      }
    } else {
      // One quad a segment, each running from one point of the circle to the next.
      ASSERT_EQ(list.vertices.size() - v0, static_cast<size_t>(4 * n));
      for (int i = 0; i < n; ++i) {
        Vector2 from = (list.vertices[v0 + 4 * i].pos + list.vertices[v0 + 4 * i + 3].pos) * 0.5f;
        Vector2 to = (list.vertices[v0 + 4 * i + 1].pos + list.vertices[v0 + 4 * i + 2].pos) * 0.5f;
        EXPECT_NEAR(from.x, expected(i).x, 1e-4f);
        EXPECT_NEAR(from.y, expected(i).y, 1e-4f);
        EXPECT_NEAR(to.x, expected(i + 1).x, 1e-4f);
        EXPECT_NEAR(to.y, expected(i + 1).y, 1e-4f);
      }
    }
  }
  // All of it one flat-colour command.
  EXPECT_EQ(list.commands.size(), 1u);
  EXPECT_EQ(list.commands[0].indexCount, list.indices.size());
}

// Discs added in one go come out as the same points, fans and colours as the same circles added
// one by one, for the particles' eight segments and another count; a disc of no size draws nothing.
TEST(DrawListTest, DiscsMatchTheirCirclesOneByOne) {
  const DrawDisc discs[] = {{{10, 20}, 3, Color::red()},
                            {{-4, 1}, 0, Color::green()},
                            {{0.5f, 7}, 1.25f, Color{0.2f, 0.4f, 0.6f, 0.5f}},
                            {{300, -2}, 40, Color::blue()}};
  for (int segments : {8, 5}) {
    DrawList one, many;
    one.AddRect(Rect(0, 0, 4, 4), Color::white());  // the discs follow other geometry
    many.AddRect(Rect(0, 0, 4, 4), Color::white());
    for (const DrawDisc& d : discs) one.AddCircle(d.center, d.radius, d.color, true, 1, segments);
    many.AddDiscs(discs, segments);
    ASSERT_EQ(many.vertices.size(), one.vertices.size()) << segments;
    ASSERT_EQ(many.indices, one.indices) << segments;
    for (size_t i = 0; i < one.vertices.size(); ++i) {
      EXPECT_EQ(many.vertices[i].pos, one.vertices[i].pos) << segments << " segments, vertex " << i;
      EXPECT_EQ(many.vertices[i].color, one.vertices[i].color) << segments << " segments, vertex " << i;
    }
    ASSERT_EQ(many.commands.size(), 1u);
    EXPECT_EQ(many.commands[0].indexCount, many.indices.size());
  }
  DrawList none;
  none.AddDiscs(std::span<const DrawDisc>(discs + 1, 1), 8);
  EXPECT_TRUE(none.commands.empty());
  EXPECT_TRUE(none.vertices.empty());
}

// Quads added in one go are the same points, sprite coordinates, fan and command as the same
// quads added one by one, joining the command before them when it has their sprite.
TEST(DrawListTest, QuadsMatchTheirQuadsOneByOne) {
  const DrawQuad quads[] = {{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {0, 0}, {1, 1}},
                            {{{4, 0}, {6, 0}, {6, 4}, {4, 4}}, {0, 0}, {0.5f, 1}},
                            {{{1, 9}, {2, 8}, {3, 9}, {2, 10}}, {1, 0}, {0, 1}}};
  for (const char* before : {"tile", "other"}) {
    DrawList one, many;
    one.AddRect(Rect(-5, -5, 2, 2), Color::white(), before);
    many.AddRect(Rect(-5, -5, 2, 2), Color::white(), before);
    for (const DrawQuad& q : quads) one.AddQuad(q.p, Color::red(), "tile", q.uvMin, q.uvMax);
    many.AddQuads(quads, Color::red(), "tile");
    ASSERT_EQ(many.vertices.size(), one.vertices.size()) << before;
    EXPECT_EQ(many.indices, one.indices) << before;
    for (size_t i = 0; i < one.vertices.size(); ++i) {
      EXPECT_EQ(many.vertices[i].pos, one.vertices[i].pos) << before << ", vertex " << i;
      EXPECT_EQ(many.vertices[i].uv, one.vertices[i].uv) << before << ", vertex " << i;
      EXPECT_EQ(many.vertices[i].color, one.vertices[i].color) << before << ", vertex " << i;
    }
    ASSERT_EQ(many.commands.size(), one.commands.size()) << before;
    for (size_t c = 0; c < one.commands.size(); ++c) {
      EXPECT_EQ(many.commands[c].texture, one.commands[c].texture);
      EXPECT_EQ(many.commands[c].firstIndex, one.commands[c].firstIndex);
      EXPECT_EQ(many.commands[c].indexCount, one.commands[c].indexCount);
    }
  }
  DrawList none;
  none.AddQuads({}, Color::red(), "tile");
  EXPECT_TRUE(none.commands.empty());
}

TEST_F(RenderTest, ParticleEffectLifetime) {
  Node* n = ctx.CreateNode("Fx");
  auto& fx = n->AddComponent<ParticleEffect>();  // plays when enabled
  fx.duration = 1;
  fx.startLifetime = 0.5f;
  fx.emissionRate = 10;
  EXPECT_TRUE(fx.isPlaying());
  ctx.Step(0.02f);
  for (int i = 0; i < 25; ++i) fx.Simulate(0.02f);  // 0.5 s
  EXPECT_GT(fx.particleCount(), 2);
  EXPECT_TRUE(fx.isEmitting());
  for (int i = 0; i < 30; ++i) fx.Simulate(0.02f);  // past the duration: emission stops
  EXPECT_FALSE(fx.isEmitting());
  EXPECT_TRUE(fx.isPlaying());  // particles still alive
  for (int i = 0; i < 30; ++i) fx.Simulate(0.02f);
  EXPECT_FALSE(fx.isPlaying());
  EXPECT_TRUE(fx.isStopped());
  EXPECT_EQ(fx.particleCount(), 0);
  fx.Play();
  fx.Simulate(0.3f);
  EXPECT_GT(fx.particleCount(), 0);
  fx.Stop(true);
  EXPECT_FALSE(fx.isPlaying());
  EXPECT_EQ(fx.particleCount(), 0);
  // The same effect runs the same way every time.
  Node* m = ctx.CreateNode("Fx2");
  auto& a = m->AddComponent<ParticleEffect>();
  a.loop = true;
  for (int i = 0; i < 100; ++i) a.Simulate(0.05f);
  EXPECT_TRUE(a.isEmitting());
  EXPECT_LE(a.particleCount(), a.maxParticles);
}

TEST(QualityTest, LevelsByName) {
  Context ctx(Quiet());
  auto& q = ctx.Service<QualitySettings>();
  EXPECT_EQ(q.names().size(), 6u);
  EXPECT_EQ(q.levelName(), "High");
  int changes = 0;
  q.levelChanged.Subscribe([&](int) { ++changes; });
  EXPECT_TRUE(q.SetQualityLevel(q.IndexOf("Low")));
  EXPECT_EQ(q.GetQualityLevel(), 1);
  EXPECT_TRUE(q.SetQualityLevel(1));  // the same level: no notice
  EXPECT_FALSE(q.SetQualityLevel(9));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(q.IndexOf("Nope"), -1);
  EXPECT_FALSE(q.SetNames({}));
  EXPECT_TRUE(q.SetNames({"Low", "High"}));
  EXPECT_EQ(q.GetQualityLevel(), 1);
  q.SetTargetFrameRate(30);
  EXPECT_EQ(q.targetFrameRate(), 30);
  q.SetTargetFrameRate(0);
  EXPECT_EQ(q.targetFrameRate(), -1);
  auto& screen = ctx.Service<Screen>();
  screen.SetResolution(960, 540, true);
  EXPECT_EQ(ctx.device().screenWidth(), 960);
  EXPECT_TRUE(screen.fullScreen());
  screen.SetResolution(0, 540, true);
  EXPECT_EQ(screen.width(), 960);
}

TEST_F(RenderTest, CullingGroupReportsChangesOnly) {
  cam->orthographicSize = 5;  // the view spans about ±8.9 by ±5 around the origin
  BoundingSphere spheres[4] = {{{0, 0, 0}, 1}, {{20, 0, 0}, 1}, {{9.5f, 0, 0}, 1}, {{0, 0, 0}, 1}};
  CullingGroup group(ctx);
  group.SetBoundingSpheres(spheres, 4);
  group.SetBoundingSphereCount(3);
  group.SetTargetCamera(cam);
  std::vector<std::pair<int, bool>> events;
  group.onStateChanged = [&](const CullingGroupEvent& e) {
    EXPECT_NE(e.isVisible, e.wasVisible);
    events.emplace_back(e.index, e.isVisible);
  };
  ctx.Step(0.016f);
  // New spheres start invisible: only the visible ones report.
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{0, true}, {2, true}}));
  events.clear();
  ctx.Step(0.016f);
  EXPECT_TRUE(events.empty());
  // The array is read in place: moving a sphere is seen at the next evaluation.
  spheres[0].position = {30, 0, 0};
  spheres[1].position = {0, 2, 0};
  cam->node().SetPosition({0.5f, 0, -10});  // the camera moved in late update
  ctx.Step(0.016f);
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}}));
  int visible[4];
  EXPECT_EQ(group.QueryIndices(true, visible, 4), 2);
  EXPECT_EQ(visible[0], 1);
  EXPECT_EQ(visible[1], 2);
  EXPECT_EQ(group.QueryIndices(false, visible, 4), 1);
  EXPECT_EQ(visible[0], 0);
  // A sphere beyond the count is not looked at until the count grows.
  events.clear();
  group.SetBoundingSphereCount(4);
  ctx.Step(0.016f);
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{3, true}}));
  int errors = ctx.logger().Count(LogType::Error);
  group.SetBoundingSphereCount(9);
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 1);
  EXPECT_EQ(group.boundingSphereCount(), 4);
  // Disposed: silent.
  events.clear();
  group.Dispose();
  spheres[1].position = {50, 0, 0};
  ctx.Step(0.016f);
  EXPECT_TRUE(events.empty());
}

// The group retests a sphere only when the camera travelled far enough to change its answer: over
// camera walks (creeping, jumping, turning, zooming, switching projection) and moving spheres its
// answers and reports stay those of the plain test made every frame.
TEST_F(RenderTest, CullingGroupAnswersAsThePlainTestOverMoves) {
  std::mt19937 rng(7);
  auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  constexpr int kCount = 300;
  std::vector<BoundingSphere> spheres(kCount);
  for (auto& s : spheres) s = {{uniform(-14, 14), uniform(-9, 9), uniform(-3, 3)}, uniform(0.05f, 1.5f)};
  CullingGroup group(ctx);
  group.SetBoundingSpheres(spheres.data(), kCount);
  group.SetBoundingSphereCount(kCount);
  group.SetTargetCamera(cam);
  std::vector<uint8_t> plain(kCount, 0);
  int changes = 0, mismatches = 0;
  group.onStateChanged = [&](const CullingGroupEvent& e) {
    // Reported exactly when the plain answer flipped since the last frame.
    if (e.wasVisible != static_cast<bool>(plain[static_cast<size_t>(e.index)])) ++mismatches;
    ++changes;
  };
  auto matchesPlain = [&](int frame) {
    const CameraView view = cam->View();
    for (int i = 0; i < group.boundingSphereCount(); ++i) {
      const BoundingSphere& s = spheres[static_cast<size_t>(i)];
      const bool want = view.SphereVisible(s.position, s.radius);
      if (group.IsVisible(i) != want) {
        ADD_FAILURE() << "frame " << frame << " sphere " << i << " reads " << group.IsVisible(i);
        return false;
      }
      plain[static_cast<size_t>(i)] = want;
    }
    return true;
  };
  Node& camNode = cam->node();
  for (int frame = 0; frame < 1500; ++frame) {
    const int phase = frame / 250;  // ortho creep, ortho jumps, turned, perspective, zooming, all
    float step = phase == 1 ? 3.0f : 0.06f;
    if (phase == 5 && frame % 7 == 0) step = 2.0f;
    if (frame % 5 == 0) step = 0;  // the camera stands
    const bool spheresRest = (frame / 10) % 3 == 0;
    // Depth walks too (within the clip range around the spheres), which counts in perspective.
    Vector3 p = camNode.position() + Vector3(uniform(-step, step), uniform(-step, step), uniform(-step, step));
    p.z = std::clamp(p.z, -12.0f, -8.0f);
    camNode.SetPosition(p);
    if (phase == 2 || (phase == 5 && frame % 11 == 0))
      camNode.SetRotation(Quaternion::Euler(uniform(-8, 8), uniform(-8, 8), uniform(-30, 30)));
    cam->orthographic = phase != 3 && !(phase == 5 && frame % 2 == 0);
    cam->fieldOfView = 40;
    cam->nearClipPlane = phase >= 3 ? 6.0f : 0.3f;
    cam->farClipPlane = phase >= 3 ? 14.0f : 1000.0f;
    if (phase >= 4 && frame % 3 == 0) cam->orthographicSize = uniform(3, 7);
    // Freed indices come back with new spheres, which start invisible.
    if (frame % 40 == 39)
      for (int i = group.boundingSphereCount(); i < kCount; ++i) {
        spheres[static_cast<size_t>(i)] = {{uniform(-14, 14), uniform(-9, 9), uniform(-3, 3)}, uniform(0.05f, 1.5f)};
        plain[static_cast<size_t>(i)] = 0;
      }
    if (frame % 40 == 39) group.SetBoundingSphereCount(kCount);
    // Now and then the owner frees an index, as the map's culling does when an item goes: the last
    // sphere moves in and takes its state along.
    if (frame % 3 == 1) {
      const int last = group.boundingSphereCount() - 1, freed = static_cast<int>(rng() % static_cast<unsigned>(last + 1));
      spheres[static_cast<size_t>(freed)] = spheres[static_cast<size_t>(last)];
      plain[static_cast<size_t>(freed)] = plain[static_cast<size_t>(last)];
      group.MoveState(last, freed);
      group.SetBoundingSphereCount(last);
    }
    // Some spheres move, one grows or shrinks.
    for (int k = 0; k < (spheresRest ? 0 : 4); ++k) {
      auto& s = spheres[static_cast<size_t>(rng() % static_cast<unsigned>(group.boundingSphereCount()))];
      s.position = s.position + Vector3(uniform(-0.5f, 0.5f), uniform(-0.5f, 0.5f), 0);
      if (k == 0) s.radius = uniform(0.05f, 1.5f);
    }
    ctx.Step(0.016f);
    if (!matchesPlain(frame)) return;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(changes, 1000) << "the walk crosses the view's edges often";
  // An owner moving a sphere into a freed index moves what the group knew of it too.
  group.onStateChanged = [&](const CullingGroupEvent& e) {
    if (e.wasVisible != static_cast<bool>(plain[static_cast<size_t>(e.index)])) ++mismatches;
  };
  for (int i = 0; i < group.boundingSphereCount(); ++i)
    if (group.IsVisible(i) != group.IsVisible(0)) {
      spheres[0] = spheres[static_cast<size_t>(i)];
      group.MoveState(i, 0);
      plain[0] = plain[static_cast<size_t>(i)];
      break;
    }
  ctx.Step(0.016f);
  matchesPlain(1500);
  EXPECT_EQ(mismatches, 0);
}

// A camera drifting steadily: one sphere coming in from the edge keeps the group testing while
// another, tested frames ago, nears its own edge; each frame reads as the plain test.
TEST_F(RenderTest, CullingGroupFollowsADriftingCamera) {
  cam->orthographicSize = 5;
  cam->SetAspect(0.5f);  // ±2.5 by ±5
  BoundingSphere spheres[2] = {{{1, 0, 0}, 0.5f}, {{-2.9f, 0, 0}, 0.5f}};
  CullingGroup group(ctx);
  group.SetBoundingSpheres(spheres, 2);
  group.SetBoundingSphereCount(2);
  group.SetTargetCamera(cam);
  for (int k = 0; k <= 10; ++k) {
    cam->node().SetPosition({-0.5f * k, 0, -10});
    ctx.Step(0.016f);
    const CameraView view = cam->View();
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(group.IsVisible(i), view.SphereVisible(spheres[i].position, spheres[i].radius)) << k << " " << i;
  }
  EXPECT_FALSE(group.IsVisible(0));
  EXPECT_TRUE(group.IsVisible(1));
}

// An owner that frees an index from the callback (the last sphere moves in with its state): the
// moved sphere is judged afresh, not by what the group knew of it from an older camera position.
TEST_F(RenderTest, CullingGroupJudgesASphereMovedInFromItsCallback) {
  cam->orthographicSize = 5;
  cam->SetAspect(0.5f);  // ±2.5 by ±5
  BoundingSphere spheres[3] = {{{-2.9f, 0, 0}, 0.5f}, {{0, 0, 0}, 0.1f}, {{-1.5f, 0, 0}, 0.5f}};
  CullingGroup group(ctx);
  group.SetBoundingSpheres(spheres, 3);
  group.SetBoundingSphereCount(3);
  group.SetTargetCamera(cam);
  bool freeOnHide = false;
  group.onStateChanged = [&](const CullingGroupEvent& e) {
    if (!freeOnHide || e.isVisible || e.index != 0) return;
    spheres[0] = spheres[2];
    group.MoveState(2, 0);
    group.SetBoundingSphereCount(2);
  };
  const float xs[] = {0, 0.5f, 1.7f};
  for (float x : xs) {
    freeOnHide = x > 0;
    cam->node().SetPosition({x, 0, -10});
    ctx.Step(0.016f);
  }
  const CameraView view = cam->View();
  ASSERT_EQ(group.boundingSphereCount(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(group.IsVisible(i), view.SphereVisible(spheres[i].position, spheres[i].radius)) << i;
}

// A callback that moves a sphere the pass has not reached yet (one deep in the view, with room to
// spare): the pass judges it afresh, although every sphere was as last seen when the pass began.
TEST_F(RenderTest, CullingGroupJudgesASphereTheCallbackMovedAhead) {
  cam->orthographicSize = 5;
  cam->SetAspect(0.5f);  // ±2.5 by ±5
  BoundingSphere spheres[2] = {{{-2.9f, 0, 0}, 0.5f}, {{0, 0, 0}, 0.1f}};
  CullingGroup group(ctx);
  group.SetBoundingSpheres(spheres, 2);
  group.SetBoundingSphereCount(2);
  group.SetTargetCamera(cam);
  group.onStateChanged = [&](const CullingGroupEvent& e) {
    if (e.index == 0 && !e.isVisible) spheres[1].position = {10, 0, 0};
  };
  for (float x : {0.0f, 0.5f}) {
    cam->node().SetPosition({x, 0, -10});
    ctx.Step(0.016f);
  }
  const CameraView view = cam->View();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(view.SphereVisible(spheres[i].position, spheres[i].radius)) << i;
    EXPECT_FALSE(group.IsVisible(i)) << i;
  }
}

// A callback that moves the camera, or destroys it, in the middle of a pass: the pass judges the
// spheres after it by the view it began with, and the next evaluation by the camera's new view.
TEST_F(RenderTest, CullingGroupJudgesAPassByTheViewItBeganWith) {
  cam->orthographicSize = 5;
  cam->SetAspect(0.5f);  // ±2.5 by ±5
  // Both near an edge, so that a step of the camera has both looked at again; the middle one deep in.
  BoundingSphere spheres[3] = {{{-2.9f, 0, 0}, 0.5f}, {{0, 0, 0}, 0.1f}, {{2.6f, 0, 0}, 0.5f}};
  CullingGroup group(ctx);
  group.SetBoundingSpheres(spheres, 3);
  group.SetBoundingSphereCount(3);
  group.SetTargetCamera(cam);
  std::vector<std::pair<int, bool>> events;
  enum { kNothing, kMoveAway, kDestroy } onHide = kNothing;
  group.onStateChanged = [&](const CullingGroupEvent& e) {
    events.emplace_back(e.index, e.isVisible);
    if (e.index != 0 || e.isVisible) return;
    if (onHide == kMoveAway) {
      // And reads the view, as an owner placing what it shows would.
      cam->node().SetPosition({100, 0, -10});
      EXPECT_FALSE(cam->View().SphereVisible(spheres[2].position, spheres[2].radius));
    }
    if (onHide == kDestroy) ctx.DestroyImmediate(&cam->node());
  };
  ctx.Step(0.016f);
  ASSERT_EQ(events, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}}));
  for (auto how : {kMoveAway, kDestroy}) {
    SCOPED_TRACE(how == kMoveAway ? "moved away" : "destroyed");
    events.clear();
    onHide = how;
    cam->node().SetPosition({0.5f, 0, -10});  // the first sphere leaves, the last stays in
    ctx.Step(0.016f);
    EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{0, false}}));
    EXPECT_TRUE(group.IsVisible(2)) << "judged by the view the pass began with";
    if (how == kDestroy) break;
    events.clear();
    onHide = kNothing;
    ctx.Step(0.016f);
    EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}})) << "the camera's new view";
    cam->node().SetPosition({0, 0, -10});
    events.clear();
    ctx.Step(0.016f);
    ASSERT_EQ(events, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}}));
  }
  events.clear();
  ctx.Step(0.016f);
  EXPECT_TRUE(events.empty()) << "no camera, no evaluation";
}

// No sphere for a while as the camera walks, turns and changes projection, then spheres again:
// they are judged as the plain test judges them, from the first evaluation on.
TEST_F(RenderTest, CullingGroupJudgesSpheresThatComeAfterNone) {
  std::mt19937 rng(3);
  auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  constexpr int kCount = 40;
  std::vector<BoundingSphere> spheres(kCount);
  CullingGroup group(ctx);
  group.SetBoundingSpheres(spheres.data(), kCount);
  group.SetTargetCamera(cam);
  int events = 0;
  group.onStateChanged = [&](const CullingGroupEvent&) { ++events; };
  for (int round = 0; round < 6; ++round) {
    group.SetBoundingSphereCount(0);
    for (int frame = 0; frame < 5; ++frame) {
      cam->node().SetPosition(cam->node().position() + Vector3(uniform(-2, 2), uniform(-2, 2), 0));
      if (round % 2) cam->node().SetRotation(Quaternion::Euler(0, 0, uniform(-30, 30)));
      cam->orthographic = round % 3 != 2;
      cam->orthographicSize = uniform(3, 7);
      ctx.Step(0.016f);
    }
    for (auto& s : spheres) s = {{uniform(-14, 14), uniform(-9, 9), uniform(-3, 3)}, uniform(0.05f, 1.5f)};
    group.SetBoundingSphereCount(kCount);
    for (int frame = 0; frame < 3; ++frame) {
      if (frame) cam->node().SetPosition(cam->node().position() + Vector3(uniform(-0.3f, 0.3f), 0, 0));
      ctx.Step(0.016f);
      const CameraView view = cam->View();
      for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(group.IsVisible(i), view.SphereVisible(spheres[i].position, spheres[i].radius))
            << "round " << round << " frame " << frame << " sphere " << i;
    }
  }
  EXPECT_GT(events, 40);
}

// A group whose owner tells its writes against one that compares its spheres each evaluation, each
// over its own copy of the same array: the same walk of camera moves and turns, spheres written
// (now and then with the bytes they had, untold), indices freed and counts changed, and callbacks
// that rewrite a sphere ahead; both report the same changes in the same order, as the plain test.
TEST_F(RenderTest, CullingGroupToldOfWritesReportsAsOneThatComparesEachTime) {
  std::mt19937 rng(31);
  auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  constexpr int kCount = 120;
  std::vector<BoundingSphere> arrays[2];
  arrays[0].resize(kCount);
  for (auto& s : arrays[0]) s = {{uniform(-14, 14), uniform(-9, 9), uniform(-3, 3)}, uniform(0.05f, 1.5f)};
  arrays[1] = arrays[0];
  std::unique_ptr<CullingGroup> groups[2];
  std::vector<CullingGroupEvent> logs[2];
  for (int g = 0; g < 2; ++g) {
    groups[g] = std::make_unique<CullingGroup>(ctx);
    groups[g]->SetBoundingSpheres(arrays[g].data(), kCount);
    groups[g]->SetBoundingSphereCount(kCount);
    groups[g]->SetTargetCamera(cam);
    // Each rewrites its own array alike: a sphere coming into view pushes one ahead of it out.
    groups[g]->onStateChanged = [&, g](const CullingGroupEvent& e) {
      logs[g].push_back(e);
      CullingGroup& self = *groups[g];
      if (e.isVisible && e.index % 7 == 3 && e.index + 5 < self.boundingSphereCount()) {
        arrays[g][static_cast<size_t>(e.index + 5)].position.x += 40;
        if (g == 0) self.SpheresWritten();
      }
    };
  }
  groups[0]->TellsWrites();
  Node& camNode = cam->node();
  int changes = 0;
  for (int frame = 0; frame < 1200; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const int phase = frame / 300;  // ortho creep, jumps, turns, perspective with zoom
    const float step = frame % 4 == 0 ? 0 : (phase == 1 ? 3.0f : 0.08f);
    Vector3 p = camNode.position() + Vector3(uniform(-step, step), uniform(-step, step), 0);
    camNode.SetPosition(p);
    if (phase == 2 && frame % 3 == 0) camNode.SetRotation(Quaternion::Euler(0, 0, uniform(-30, 30)));
    cam->orthographic = phase != 3;
    cam->fieldOfView = 40;
    if (phase == 3 && frame % 5 == 0) cam->fieldOfView = uniform(30, 50);
    const int n = groups[0]->boundingSphereCount();
    switch (rng() % 6) {
      case 0:
      case 1: {  // a few spheres move
        for (int k = 0; k < 3; ++k) {
          const size_t i = rng() % static_cast<unsigned>(n);
          const BoundingSphere s{arrays[0][i].position + Vector3(uniform(-0.6f, 0.6f), uniform(-0.6f, 0.6f), 0),
                                 k == 0 ? uniform(0.05f, 1.5f) : arrays[0][i].radius};
          arrays[0][i] = arrays[1][i] = s;
        }
        groups[0]->SpheresWritten();
        break;
      }
      case 2: {  // the same bytes written again, untold
        const size_t i = rng() % static_cast<unsigned>(n);
        arrays[0][i] = arrays[1][i];
        break;
      }
      case 3:
        if (n > 1) {  // the last moves into a freed index
          const int freed = static_cast<int>(rng() % static_cast<unsigned>(n - 1));
          for (int g = 0; g < 2; ++g) {
            arrays[g][static_cast<size_t>(freed)] = arrays[g][static_cast<size_t>(n - 1)];
            if (g == 0) groups[g]->SpheresWritten();
            groups[g]->MoveState(n - 1, freed);
            groups[g]->SetBoundingSphereCount(n - 1);
          }
        }
        break;
      case 4:
        if (n < kCount) {  // an index comes back with a new sphere
          const BoundingSphere s{{uniform(-14, 14), uniform(-9, 9), uniform(-3, 3)}, uniform(0.05f, 1.5f)};
          for (int g = 0; g < 2; ++g) {
            arrays[g][static_cast<size_t>(n)] = s;
            if (g == 0) groups[g]->SpheresWritten();
            groups[g]->SetBoundingSphereCount(n + 1);
          }
        }
        break;
      default: break;
    }
    logs[0].clear();
    logs[1].clear();
    ctx.Step(0.016f);
    ASSERT_EQ(logs[0].size(), logs[1].size());
    for (size_t k = 0; k < logs[0].size(); ++k) {
      ASSERT_EQ(logs[0][k].index, logs[1][k].index) << k;
      ASSERT_EQ(logs[0][k].isVisible, logs[1][k].isVisible) << k;
      ASSERT_EQ(logs[0][k].wasVisible, logs[1][k].wasVisible) << k;
    }
    changes += static_cast<int>(logs[0].size());
    ASSERT_EQ(std::memcmp(arrays[0].data(), arrays[1].data(), sizeof(BoundingSphere) * kCount), 0);
    const CameraView& view = cam->View();
    for (int i = 0; i < groups[0]->boundingSphereCount(); ++i) {
      const BoundingSphere& s = arrays[0][static_cast<size_t>(i)];
      ASSERT_EQ(groups[0]->IsVisible(i), view.SphereVisible(s.position, s.radius)) << i;
      ASSERT_EQ(groups[1]->IsVisible(i), groups[0]->IsVisible(i)) << i;
    }
  }
  EXPECT_GT(changes, 500) << "the walk crosses the view's edges often";
}

// The budget a test gives is never more than the camera's true distance to a flip.
TEST(CullingBudget, NeverBeyondTheFlip) {
  CameraView view;
  view.position = {0, 0, -10};
  view.halfHeight = 5;
  view.aspect = 16.0f / 9;
  view.Prepare();
  float budget = 0;
  // Centred in an orthographic view 8.9 by 5: the nearest edge is 5 - 1 units up or down.
  EXPECT_TRUE(SphereVisibleWithin(view, {0, 0, 0}, 1, budget));
  EXPECT_LE(budget, 6.0f);
  EXPECT_GT(budget, 5.9f);
  // Just beyond the right edge: any step may bring it in.
  EXPECT_FALSE(SphereVisibleWithin(view, {8.9f * 1.0f + 1.0001f, 0, 0}, 1, budget));
  EXPECT_LT(budget, 0.01f);
  // Perspective: the half width grows with depth, so a step along the view axis counts more.
  view.orthographic = false;
  view.halfHeight = 0.5f;
  view.nearClip = 0.3f;
  view.farClip = 100;
  EXPECT_TRUE(SphereVisibleWithin(view, {0, 0, 0}, 1, budget));
  // Walking up and forward at once brings the top edge down fastest: no walk shorter than the
  // budget, in any of these directions, flips the answer.
  const Vector3 ways[] = {{0, 0.894f, 0.447f}, {0, -0.894f, 0.447f}, {0.75f, 0, 0.66f}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}};
  for (Vector3 way : ways)
    for (int k = 0; k <= 50; ++k) {
      CameraView moved = view;
      moved.position = view.position + way * (budget * k / 50);
      EXPECT_TRUE(moved.SphereVisible({0, 0, 0}, 1)) << k;
    }
}

}  // namespace
}  // namespace engine
