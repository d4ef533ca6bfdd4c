// Scene-node helpers over the match module's registries and the engine's UI conversions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/input/input.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/rect_transform.h"
#include "entity_fakes.h"
#include "foundation/contracts/skill_caster.h"
#include "foundation/helpers/debug_lines.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"

using namespace foundation;
using engine::Context;
using engine::LogType;
using engine::Vector2;
using engine::Vector3;
using S = SceneNodeExtension;

namespace {

// It is both a component and a caster, so the registry below can find it on a node with
// GetComponent. Each test sets dir to the value it expects back.
class Caster : public engine::Component, public ISkillCaster {
 public:
  Vector3 dir{1, 0, 0};
  Vector3 CastDir() const override { return dir; }
};

// SkillCaster.Find and NetObjectsManager.GetId.
struct Registries : ISkillCasterRegistry, INetObjectsManager {
  // The object registers its own address for both contracts, so it must stay alive while the
  // context may look them up. Tests can build it late to check the behaviour before and after.
  explicit Registries(Context& ctx) {
    engine::Provide<ISkillCasterRegistry>(ctx, this);
    engine::Provide<INetObjectsManager>(ctx, this);
  }
  ISkillCaster* Find(const engine::Node* n) const override { return n ? n->GetComponent<Caster>() : nullptr; }
  // The fixed 42 can't be mistaken for the -1 that stands for no id.
  int GetId(const engine::Node* n) const override { return n ? 42 : -1; }
};

// An empty type is enough, because GetCapsuleManager takes the component type as a template
// argument.
class CapsuleManager : public engine::Component {};

class Nodes : public ::testing::Test {
 protected:
  // The context must be declared before the scope that refers to it: members are built in this
  // order and destroyed in reverse, so the scope ends first.
  Context ctx{fakes::Quiet()};
  Context::Scope scope{ctx};
};

}  // namespace

TEST_F(Nodes, ExistenceLayersAndLife) {
  engine::Node* n = ctx.CreateNode("n");
  auto& c = n->AddComponent<engine::Component>();
  EXPECT_TRUE(S::IsNotDestroyed(n));
  EXPECT_TRUE(S::IsNotDestroyed(&c));
  // An inactive node counts as destroyed, and so do its components, until it is activated again.
  n->SetActive(false);
  EXPECT_TRUE(S::IsDestroyed(n));
  EXPECT_TRUE(S::IsDestroyed(&c));
  n->SetActive(true);
  // The Ref is taken while the component is alive, because the plain reference c must not be used
  // after the node is destroyed.
  engine::Ref<engine::Component> ref(&c);
  ctx.Destroy(n);
  EXPECT_TRUE(S::IsDestroyed(ref.get()));
  // The cast picks the node overload, since a bare nullptr would fit the component one as well.
  EXPECT_TRUE(S::IsDestroyed(static_cast<engine::Node*>(nullptr)));

  engine::Node* grass = ctx.CreateNode("grass");
  grass->SetLayer(ctx.layers().NameToLayer("Grass"));
  engine::Node* bullet = ctx.CreateNode("bullet");
  bullet->SetLayer(ctx.layers().NameToLayer("Bullet"));
  EXPECT_TRUE(S::IsGrass(grass));
  EXPECT_FALSE(S::IsGrass(bullet));
  EXPECT_TRUE(S::IsBullet(bullet));
  EXPECT_FALSE(S::IsBullet(nullptr));
  EXPECT_EQ(S::GetLayerMask(grass), 1 << ctx.layers().NameToLayer("Grass"));
  EXPECT_EQ(S::GetLayerMask(nullptr), 0);

  // A node without damage receiver is alive; its entity counts as dead in the entity rules.
  Entity& e = fakes::MakeEntity(ctx, "plain", 1);
  EXPECT_FALSE(S::IsDead(&e.node()));
  EXPECT_TRUE(S::IsAlive(&e.node()));
  engine::Node* rotated = ctx.CreateNode("r");
  rotated->SetEulerAngles({0, 90, 0});
  // A quarter turn about y carries the forward axis +z onto +x.
  EXPECT_EQ(S::GetDefaultCastDir(rotated), Vector3(1, 0, 0));
}

TEST_F(Nodes, CastDirViewIdAndCapsule) {
  engine::Node* n = ctx.CreateNode("caster");
  n->AddComponent<Caster>().dir = {0, 0, 2};
  engine::Node* plain = ctx.CreateNode("plain");
  // Without registries: logged zero vector, view id -1.
  EXPECT_EQ(S::CastDir(n), Vector3{});
  EXPECT_EQ(ctx.logger().Count(LogType::Error), 1);
  EXPECT_EQ(S::ViewId(n), -1);

  Registries regs(ctx);
  // The caster's vector comes back at its own length of 2, not normalised.
  EXPECT_EQ(S::CastDir(n), Vector3(0, 0, 2));
  EXPECT_EQ(S::CastDir(plain), Vector3{});
  EXPECT_EQ(ctx.logger().Last(), "No SkillCaster for plain");
  EXPECT_EQ(S::ViewId(n), 42);
  EXPECT_EQ(S::ViewId(nullptr), -1);

  fakes::Roles roles(ctx);
  Entity& role = fakes::MakeEntity(ctx, "role", 1, {.role = true});
  auto& cm = role.node().AddComponent<CapsuleManager>();
  // The component is already on the node, but the lookup also requires the role to be in the live
  // list, which is filled on the next line.
  EXPECT_EQ(S::GetCapsuleManager<CapsuleManager>(&role.node()), nullptr);  // not a live role yet
  roles.all.push_back(role.node().GetComponent<fakes::Role>());
  EXPECT_EQ(S::GetCapsuleManager<CapsuleManager>(&role.node()), &cm);
  EXPECT_EQ(S::GetCapsuleManager<CapsuleManager>(plain), nullptr);
}

TEST_F(Nodes, CanvasConversions) {
  engine::Node* canvasNode = ctx.CreateNode("Canvas");
  auto& canvas = canvasNode->AddComponent<engine::Canvas>();
  canvasNode->AddComponent<engine::RectTransform>();
  engine::Node* panel = ctx.CreateNode("Panel", canvasNode);
  auto& rt = panel->AddComponent<engine::RectTransform>();
  rt.SetSizeDelta({100, 100});
  panel->SetPosition({300, 200, 0});
  Vector2 local;
  // On this overlay canvas world units are screen pixels, so the local point is the offset from
  // the panel's position: 310 - 300 = 10 and 180 - 200 = -20.
  ASSERT_TRUE(Helper::ScreenPointToLocalPointInRectangle(rt, {310, 180}, canvas, local));
  EXPECT_NEAR(local.x, 10, 1e-3f);
  EXPECT_NEAR(local.y, -20, 1e-3f);
  EXPECT_NEAR(Helper::ScreenPosToRectPos(rt, Vector2{250, 250}, canvas).x, -50, 1e-3f);
  engine::PointerEventData e;
  e.position = {320, 230};
  Vector2 p = Helper::ScreenPosToRectPos(rt, e);
  EXPECT_NEAR(p.x, 20, 1e-3f);
  EXPECT_NEAR(p.y, 30, 1e-3f);
  ctx.Service<engine::Input>().MouseMove({40, 50});
  ctx.Step(0.016f);
  Vector3 w = Helper::ScreenToCanvasPos(canvas);  // an overlay: screen pixels
  EXPECT_EQ(w, Vector3(40, 50, 0));
}

TEST_F(Nodes, DebugRectsAndProjectFolder) {
  Helper::DrawRect({1, 2}, {3, 4}, engine::Color::red(), 1);
  auto& lines = ctx.Service<DebugLines>().lines;
  ASSERT_EQ(lines.size(), 4u);
  // A corner of (1, 2) and a size of (3, 4) reach x = 4 and z = 6 on the ground. The first corner
  // is repeated at the end so that line i runs from corner i to i + 1 and the fourth closes the
  // loop.
  const Vector3 corners[] = {{1, 0, 2}, {1, 0, 6}, {4, 0, 6}, {4, 0, 2}, {1, 0, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].from, corners[i]) << i;
    EXPECT_EQ(lines[i].to, corners[i + 1]) << i;
  }
  // The new lines are appended to the same list, so index 4 is the first edge of this rect. Its
  // lower corner is the centre minus half the size, -1 on both axes.
  Helper::DrawRectCenter({0, 0}, {2, 2}, engine::Color::red(), 1);
  EXPECT_EQ(lines[4].from, Vector3(-1, 0, -1));

  // The process id keeps test runs going on at the same time from sharing, and then deleting, one
  // folder.
  const std::string project = "mcproj" + std::to_string(::getpid());
  Context::Options o = fakes::Quiet("dirs");
  // The project name is expected to be the folder that holds the data directory, not the data
  // directory's own name.
  o.dataDir = (std::filesystem::temp_directory_path() / project / "Game_Data").string();
  std::filesystem::create_directories(o.dataDir);
  {
    // The block ends this context before its folder is removed below.
    Context named(o);
    Context::Scope s(named);
    EXPECT_EQ(Helper::GetProjectDirName(), project);
    Helper::HandheldVibrate();  // logged on a desktop, never fails
  }
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / project);
}
