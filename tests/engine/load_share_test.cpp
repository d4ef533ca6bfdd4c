// Clients of one process that share their loading get what each would have loaded alone: the same
// documents (read anew once a file changes, and a broken one reported by every client), the same
// navigation meshes, the same skeletons; and a client without a share loads as before.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/skeleton_data.h"
#include "engine/audio/audio.h"
#include "engine/core/context.h"
#include "engine/core/load_share.h"
#include "engine/nav/navigation_world.h"
#include "tests/support/quiet.h"
#include "tests/support/temp_dir.h"

namespace engine {
namespace {

void Write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

Context::Options With(std::shared_ptr<LoadShare> share, std::string name) {
  Context::Options o = testsupport::Quiet(std::move(name));
  o.loadShare = std::move(share);
  return o;
}

TEST(LoadShare, ClientsReadOneDocumentUntilTheFileChanges) {
  testsupport::TempDir dir("mc-load-share");
  const std::string file = (dir.path / "a.json").string();
  Write(file, R"({"n": 1})");
  auto share = std::make_shared<LoadShare>();
  Context a(With(share, "a")), b(With(share, "b")), alone(testsupport::Quiet("alone"));

  auto da = ReadJsonDocument(a, file);
  auto db = ReadJsonDocument(b, file);
  auto dc = ReadJsonDocument(alone, file);
  ASSERT_TRUE(da && db && dc);
  EXPECT_EQ(da, db) << "parsed once for both";
  EXPECT_NE(dc, da) << "a context without a share parses by itself";
  EXPECT_EQ(*dc, *da);
  EXPECT_EQ(share->hits(), 1u);

  // Written again (another size): read anew; the old document stays whole for whoever holds it.
  Write(file, R"({"n": 22})");
  auto again = ReadJsonDocument(b, file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("n"), 22);
  EXPECT_EQ(da->at("n"), 1);
  EXPECT_EQ(ReadJsonDocument(a, file), again);

  // Missing or broken: nothing, and every client that asks reports it.
  const std::string broken = (dir.path / "broken.json").string();
  Write(broken, R"({"n": )");
  for (const std::string& path : {broken, (dir.path / "absent.json").string()}) {
    SCOPED_TRACE(path);
    for (Context* c : {&a, &b}) {
      Context::Scope scope(*c);
      const int errors = c->logger().Count(LogType::Error);
      EXPECT_EQ(ReadJsonDocument(*c, path), nullptr);
      EXPECT_EQ(c->logger().Count(LogType::Error), errors + 1) << c->name();
    }
  }
  // Mended: read as soon as it is whole.
  Write(broken, R"({"n": 3})");
  auto mended = ReadJsonDocument(a, broken);
  ASSERT_TRUE(mended);
  EXPECT_EQ(mended->at("n"), 3);
}

// A caller that reports a missing file itself (config assets) learns of it from the same look at
// the file, with no report of the reader's; a broken file is still reported, alone or shared.
TEST(LoadShare, AMissingFileIsToldApartFromABrokenOne) {
  testsupport::TempDir dir("mc-load-share");
  Write(dir.path / "good.json", R"({"n": 1})");
  Write(dir.path / "broken.json", R"({"n": )");
  std::filesystem::create_directories(dir.path / "folder.json");
  struct Case {
    const char* file;
    bool missing, read;
    int errors;
  };
  const Case cases[] = {{"good.json", false, true, 0},
                        {"broken.json", false, false, 1},
                        {"absent.json", true, false, 0},
                        {"folder.json", true, false, 0}};
  auto share = std::make_shared<LoadShare>();
  Context shared(With(share, "shared")), alone(testsupport::Quiet("alone"));
  for (Context* c : {&shared, &alone}) {
    Context::Scope scope(*c);
    for (const Case& k : cases) {
      SCOPED_TRACE(c->name() + " " + k.file);
      const int errors = c->logger().Count(LogType::Error);
      bool missing = !k.missing;
      auto doc = ReadJsonDocument(*c, (dir.path / k.file).string(), &missing);
      EXPECT_EQ(missing, k.missing);
      EXPECT_EQ(doc != nullptr, k.read);
      EXPECT_EQ(c->logger().Count(LogType::Error), errors + k.errors);
    }
  }
}

// The corners of a few paths across a field with walls and a run-time obstacle, as text.
std::string Paths(NavigationWorld& nav) {
  std::string out;
  const Vector3 ends[][2] = {{{1, 0, 1}, {69, 0, 69}}, {{1, 0, 60}, {60, 0, 1}}, {{35, 0, 2}, {35, 0, 68}}};
  for (const auto& e : ends) {
    NavMeshPath path;
    out += nav.CalculatePath(e[0], e[1], NavMesh::AllAreas, path) ? "path" : "none";
    Vector3 corners[NavMeshPath::kMaxCorners];
    const int n = path.GetCornersNonAlloc(corners);
    for (int i = 0; i < n; ++i) out += " " + std::to_string(corners[i].x) + "," + std::to_string(corners[i].z);
    out += "\n";
  }
  return out;
}

std::string BuildAndWalk(Context& ctx) {
  Context::Scope scope(ctx);
  NavigationWorld& nav = ctx.Service<NavigationWorld>();
  NavGrid g;
  g.width = g.height = 72;
  std::vector<uint8_t> cells(72 * 72, 1);
  for (int z = 10; z < 62; ++z) cells[static_cast<size_t>(z) * 72 + 30] = 0;  // a wall with gaps at both ends
  g.walkable = cells;
  if (!nav.Build(g)) return "no mesh";
  std::string out = Paths(nav);
  // A block carved at run time rebuilds its tiles (from the share too), and again when it goes.
  const int id = nav.AddObstacle(NavObstacleShape::Box({50, 1, 35}, {6, 1, 6}));
  out += Paths(nav);
  nav.RemoveObstacle(id);
  out += Paths(nav);
  return out;
}

TEST(LoadShare, ClientsWalkTheSameMeshesWhetherTheyShareThemOrNot) {
  auto share = std::make_shared<LoadShare>();
  std::string alone;
  {
    Context c(testsupport::Quiet("alone"));
    alone = BuildAndWalk(c);
  }
  ASSERT_NE(alone, "no mesh");
  auto first = std::make_unique<Context>(With(share, "first"));
  EXPECT_EQ(BuildAndWalk(*first), alone);
  const size_t kept = share->size();
  EXPECT_GT(kept, 0u);
  const uint64_t hits = share->hits();
  // The first client gone, its meshes live on for the next, who builds no tile of its own: not
  // the whole field, nor the tiles the block changes.
  first.reset();
  Context second(With(share, "second"));
  EXPECT_EQ(BuildAndWalk(second), alone);
  EXPECT_EQ(share->size(), kept);
  EXPECT_GT(share->hits(), hits);
}

// A level of one fixed wall and one obstacle already live when it is built, walked, then walked
// again once that obstacle is gone (its counts must have come with the raster).
std::string BuildAroundAndWalk(Context& ctx, Vector3 live, Vector3 fixed) {
  Context::Scope scope(ctx);
  NavigationWorld& nav = ctx.Service<NavigationWorld>();
  NavGrid g;
  g.width = g.height = 72;
  std::vector<uint8_t> cells(72 * 72, 1);
  g.walkable = cells;
  const int id = nav.AddObstacle(NavObstacleShape::Box(live, {4, 1, 20}));
  const NavObstacleShape walls[] = {NavObstacleShape::Box(fixed, {20, 1, 3})};
  if (!nav.Build(g, {}, walls)) return "no mesh";
  std::string out = Paths(nav);
  nav.RemoveObstacle(id);
  out += Paths(nav);
  return out;
}

TEST(LoadShare, AClientBuildsItsOwnRasterUnlessEveryObstacleIsTheSame) {
  struct Level {
    Vector3 live, fixed;
  };
  const Level levels[] = {
      {{50, 1, 35}, {35, 1, 50}},
      {{20, 1, 35}, {35, 1, 50}},  // another obstacle live at the build
      {{50, 1, 35}, {35, 1, 20}},  // another fixed wall
      {{50, 1, 35}, {35, 1, 50}},  // the first again: from the share
  };
  std::vector<std::string> alone;
  for (const Level& l : levels) {
    Context c(testsupport::Quiet("alone"));
    alone.push_back(BuildAroundAndWalk(c, l.live, l.fixed));
    ASSERT_NE(alone.back(), "no mesh");
  }
  EXPECT_NE(alone[0], alone[1]);
  EXPECT_NE(alone[0], alone[2]);
  auto share = std::make_shared<LoadShare>();
  size_t kept = 0;
  for (size_t i = 0; i < std::size(levels); ++i) {
    SCOPED_TRACE(i);
    Context c(With(share, "client" + std::to_string(i)));
    EXPECT_EQ(BuildAroundAndWalk(c, levels[i].live, levels[i].fixed), alone[i]);
    if (i == 3) {
      EXPECT_EQ(share->size(), kept) << "the first level's raster and tiles were all kept";
    }
    kept = share->size();
  }
}

// Two clients of one level live side by side: what one carves after the build (its own obstacle
// counts) never shows in the other's rebuilt tiles, though both began from the shared raster.
TEST(LoadShare, ObstaclesOneClientCarvesStayOutOfTheOthersMesh) {
  NavGrid g;
  g.width = g.height = 72;
  std::vector<uint8_t> cells(72 * 72, 1);
  g.walkable = cells;
  const NavObstacleShape live = NavObstacleShape::Box({35, 1, 20}, {20, 1, 2});
  // Each client's own moves: a wall across the field for one, a block in the same tiles for the
  // other; then the wall moved, the block gone.
  enum class Op { Add, Move, Remove };
  struct Step {
    Op op;
    NavObstacleShape shape;
  };
  const Step wall[] = {{Op::Add, NavObstacleShape::Box({35, 1, 40}, {30, 1, 2})},
                       {Op::Move, NavObstacleShape::Box({35, 1, 50}, {30, 1, 2})}};
  const Step block[] = {{Op::Add, NavObstacleShape::Box({40, 1, 42}, {3, 1, 3})}, {Op::Remove, {}}};
  auto run = [&](NavigationWorld& nav, const Step& step, int& id, std::string& out) {
    if (step.op == Op::Add)
      id = nav.AddObstacle(step.shape);
    else if (step.op == Op::Move)
      nav.UpdateObstacle(id, step.shape);
    else
      nav.RemoveObstacle(id);
    out += Paths(nav);
  };
  // Alone, each sequence from a build of its own.
  std::string alone[2];
  for (int c = 0; c < 2; ++c) {
    Context ctx(testsupport::Quiet("alone"));
    Context::Scope scope(ctx);
    NavigationWorld& nav = ctx.Service<NavigationWorld>();
    nav.AddObstacle(live);
    ASSERT_TRUE(nav.Build(g));
    alone[c] = Paths(nav);
    int id = 0;
    for (const Step& step : c == 0 ? wall : block) run(nav, step, id, alone[c]);
  }
  ASSERT_NE(alone[0], alone[1]);
  // Shared, the steps interleaved: the second client's raster comes from the first's.
  auto share = std::make_shared<LoadShare>();
  Context a(With(share, "a")), b(With(share, "b"));
  Context* clients[] = {&a, &b};
  std::string got[2];
  int ids[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    Context::Scope scope(*clients[c]);
    NavigationWorld& nav = clients[c]->Service<NavigationWorld>();
    nav.AddObstacle(live);
    ASSERT_TRUE(nav.Build(g));
    got[c] = Paths(nav);
  }
  const uint64_t hits = share->hits();
  EXPECT_GT(hits, 0u);
  for (size_t i = 0; i < std::size(wall); ++i)
    for (int c = 0; c < 2; ++c) {
      Context::Scope scope(*clients[c]);
      run(clients[c]->Service<NavigationWorld>(), c == 0 ? wall[i] : block[i], ids[c], got[c]);
    }
  EXPECT_EQ(got[0], alone[0]);
  EXPECT_EQ(got[1], alone[1]);
  std::string walkedByB;
  {
    Context::Scope scope(b);
    walkedByB = Paths(b.Service<NavigationWorld>());
  }
  // A third client of the level, built after both carved, starts from the build's counts.
  Context late(With(share, "late"));
  {
    Context::Scope scope(late);
    NavigationWorld& nav = late.Service<NavigationWorld>();
    nav.AddObstacle(live);
    ASSERT_TRUE(nav.Build(g));
    EXPECT_GT(share->hits(), hits);
    std::string lateOut = Paths(nav);
    int id = 0;
    for (const Step& step : block) run(nav, step, id, lateOut);
    EXPECT_EQ(lateOut, alone[1]);
    // Its block carved once more, while the earlier clients' tiles by it stay linked as they were.
    nav.AddObstacle(block[0].shape);
    lateOut = Paths(nav);
  }
  Context::Scope scope(b);
  EXPECT_EQ(Paths(b.Service<NavigationWorld>()), walkedByB);
}

const char* kBone = R"({"name": "Stick", "bones": [{"name": "root"}, {"name": "tip", "parent": "root", "y": 1}],
                       "slots": [{"name": "tip", "bone": "tip"}]})";

TEST(LoadShare, ASkeletonIsMadeOnceAndABrokenOneReportedByEveryClient) {
  testsupport::TempDir dir("mc-load-share");
  Write(dir.path / "Stick.json", kBone);
  Write(dir.path / "Bent.json", R"({"name": "Bent", "bones": [{"name": "a", "parent": "nowhere"}]})");
  auto share = std::make_shared<LoadShare>();
  Context a(With(share, "a")), b(With(share, "b"));
  std::shared_ptr<const SkeletonData> found[2];
  Context* clients[] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    Context& c = *clients[i];
    Context::Scope scope(c);
    auto& lib = c.Service<SkeletonDataLibrary>();
    lib.SetSearchFolder(dir.path.string());
    found[i] = lib.Find("Stick");
    ASSERT_TRUE(found[i]);
    EXPECT_EQ(lib.Find("Stick"), found[i]);
    const int errors = c.logger().Count(LogType::Error);
    lib.Find("Bent");
    EXPECT_GT(c.logger().Count(LogType::Error), errors) << c.name() << " reports the broken skeleton itself";
  }
  EXPECT_EQ(found[0], found[1]);
  EXPECT_EQ(found[0]->name, "Stick");
  EXPECT_EQ(found[0]->bones.size(), 2u);

  // Without a share: made by itself, the same.
  Context alone(testsupport::Quiet("alone"));
  Context::Scope scope(alone);
  auto& lib = alone.Service<SkeletonDataLibrary>();
  lib.SetSearchFolder(dir.path.string());
  auto own = lib.Find("Stick");
  ASSERT_TRUE(own);
  EXPECT_NE(own, found[0]);
  EXPECT_EQ(own->bones.size(), found[0]->bones.size());
}

// Values of two kinds under keys that are equal, prefixes of one another, hold NUL bytes or are
// large: each is found under its own kind and key only, and the first kept under one stays.
struct Apple {
  int n = 0;
};
struct Pear {
  int n = 0;
};

TEST(LoadShare, AValueIsFoundUnderItsOwnKindAndKeyOnly) {
  LoadShare share;
  const std::string big(100000, 'v');
  const std::vector<std::string> keys = {"", "a", "ab", std::string("a\0", 2), std::string("a\0b", 3), "b", big,
                                         big + "w"};
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(share.Find<Apple>(keys[i]), nullptr) << i;
    share.Add<Apple>(keys[i], std::make_shared<const Apple>(Apple{static_cast<int>(i)}));
    EXPECT_EQ(share.Find<Pear>(keys[i]), nullptr) << i;
  }
  for (size_t i = 0; i < keys.size(); ++i) share.Add<Pear>(keys[i], std::make_shared<const Pear>(Pear{100 + static_cast<int>(i)}));
  for (size_t i = 0; i < keys.size(); ++i) {
    auto apple = share.Find<Apple>(keys[i]);
    auto pear = share.Find<Pear>(keys[i]);
    ASSERT_NE(apple, nullptr) << i;
    ASSERT_NE(pear, nullptr) << i;
    EXPECT_EQ(apple->n, static_cast<int>(i));
    EXPECT_EQ(pear->n, 100 + static_cast<int>(i));
    // A later value under a kept key gives the kept one back.
    EXPECT_EQ(share.Add<Apple>(keys[i], std::make_shared<const Apple>(Apple{-1})), apple) << i;
  }
  EXPECT_EQ(share.size(), 2 * keys.size());
  EXPECT_EQ(share.Find<Apple>("c"), nullptr);
  EXPECT_EQ(share.Find<Apple>(big.substr(1)), nullptr);
}


// The audio catalogue every client reads at start is parsed once for all that share their
// loading, and each holds the events a client alone reads from it; a broken one is reported by
// every client.
TEST(LoadShare, EveryClientHoldsTheCatalogueParsedOnce) {
  testsupport::TempDir dir("mc-load-share-audio");
  const std::string file = (dir.path / "events.json").string();
  Write(file, R"({ "fadeOut": 0.3, "buses": ["bus:/SFX"], "volumeGroups": { "vca:/SFX": 1 },
                   "events": { "event:/A": { "length": 0.4, "bus": "bus:/SFX", "volumeGroups": ["vca:/SFX"],
                                             "sound": "a.wav", "3d": true, "maxDistance": 30 },
                               "event:/B": { "loop": true, "properties": { "priority": 2 } } } })");
  auto share = std::make_shared<LoadShare>();
  Context a(With(share, "a")), b(With(share, "b")), alone(testsupport::Quiet("alone"));
  auto events = [&](Context& c) {
    AudioSystem& audio = c.Service<AudioSystem>();
    audio.SetDeviceOutputEnabled(false);
    EXPECT_TRUE(audio.LoadCatalogue(file)) << c.name();
    std::vector<std::string> out;
    for (const std::string& path : audio.EventPaths()) {
      const EventDescription* e = audio.GetEvent(path);
      if (!e) {
        ADD_FAILURE() << path;
        continue;
      }
      out.push_back(path + " " + std::to_string(e->looping) + " " + std::to_string(e->length) + " " + e->bus + " " +
                    e->sound + " " + std::to_string(e->is3D) + " " + std::to_string(e->maxDistance) + " " +
                    std::to_string(e->volumeGroups.size()) + " " + std::to_string(e->UserProperty("priority")));
    }
    return out;
  };
  const auto want = events(alone);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(events(a), want);
  const uint64_t hits = share->hits();
  EXPECT_EQ(events(b), want);
  EXPECT_EQ(share->hits(), hits + 1) << "the second client takes the first one's document";

  Write(file, R"({ "events": )");
  for (Context* c : {&a, &b}) {
    const int errors = c->logger().Count(LogType::Error);
    EXPECT_FALSE(c->Service<AudioSystem>().LoadCatalogue(file)) << c->name();
    EXPECT_EQ(c->logger().Count(LogType::Error), errors + 1) << c->name();
  }
}

}  // namespace
}  // namespace engine
