#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_support.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/load_share.h"
#include "foundation/config/app_config.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/data_root.h"
#include "foundation/config/game_info.h"
#include "foundation/config/loading_config.h"

using foundation::AppConfig;
using foundation::ConfigAssets;
using foundation::GameInfo;
using foundation::LoadingConfig;

namespace {

// A designer data root of its own, with files written by the test.
struct Root {
  appfakes::TempAppDir dir;
  engine::Context ctx{appfakes::Options(dir.data())};
  engine::Context::Scope scope{ctx};
  std::string root = dir.data() + "/design";
  Root() {
    std::filesystem::create_directories(root + "/config");
    std::filesystem::create_directories(root + "/scenes");
    foundation::SetDesignerDataRoot(ctx, root);
  }
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(root + "/" + rel) << text;
  }
  int errors() { return ctx.logger().Count(engine::LogType::Error); }
  int warnings() { return ctx.logger().Count(engine::LogType::Warning); }
};

}  // namespace

TEST(ConfigAssets, TheSampleDataSetLoadsCleanly) {
  appfakes::TempAppDir dir;
  engine::Context ctx(appfakes::Options(dir.data()));
  engine::Context::Scope scope(ctx);
  appfakes::UseSampleData(ctx);
  auto& cat = ctx.Service<ConfigAssets>();
  const AppConfig* app = cat.Find<AppConfig>("config/AppConfig");
  const LoadingConfig* loading = cat.Find<LoadingConfig>("config/LoadingConfig");
  ASSERT_NE(app, nullptr);
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 0);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Warning), 0);
  EXPECT_EQ(app->sceneLogin, "Login");
  ASSERT_NE(app->singleModeGameInfo, nullptr);
  ASSERT_NE(app->teamModeGaemInfo, nullptr);
  EXPECT_EQ(app->singleModeGameInfo->playerPerTeam, 1);
  EXPECT_EQ(app->teamModeGaemInfo->title, "组队模式");
  EXPECT_EQ(app->Version(), "1.1");
  EXPECT_EQ(app->FullVersion(), "1.1.1");
  EXPECT_EQ(loading->SceneCount(), 2);
  EXPECT_EQ(loading->GetSceneName(1), "Maps/Map02");
  EXPECT_EQ(loading->GetSceneId("Maps/Map02"), 1);
  // Scenes and behaviour trees are read from beside the config assets.
  EXPECT_EQ(ctx.Service<engine::bt::TreeLibrary>().folder(), std::string(MC_SOURCE_DIR) + "/data/trees");
  // The same path gives the same asset.
  EXPECT_EQ(cat.Find<AppConfig>("config/AppConfig"), app);
  EXPECT_EQ(app->singleModeGameInfo, cat.Find<GameInfo>("config/GameInfo_Single"));
}

TEST(ConfigAssets, AbsentFieldsKeepTheDefaultsAndVersionsAreBuiltOnLoad) {
  Root r;
  r.Write("config/App.json", R"({ "versionMain": 1, "version": 2, "appVersion": 3 })");
  const AppConfig* app = r.ctx.Service<ConfigAssets>().Find<AppConfig>("config/App");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->VersionNumber(), 1002);
  EXPECT_EQ(app->Version(), "1.2");
  EXPECT_EQ(app->FullVersion(), "1.2.3");
  EXPECT_EQ(app->matchCountBeforeTeamModeOpen, 5);
  EXPECT_EQ(app->gateHost, "127.0.0.1");
  EXPECT_EQ(app->gatePort, 8888);
  EXPECT_EQ(app->localGatePort, 8888);
  EXPECT_EQ(app->sendRate, 20);
  EXPECT_EQ(app->sendRateOnSerialize, 10);
  EXPECT_EQ(app->maxPing, 250);
  EXPECT_FLOAT_EQ(app->disconnetTimeout, 5);
  EXPECT_TRUE(app->CommandArgs().empty());
  EXPECT_EQ(app->singleModeGameInfo, nullptr);

  GameInfo g;
  EXPECT_EQ(g.mapGenSeed, 1024);
  EXPECT_EQ(g.pcGenSeed, 1024);
  EXPECT_EQ(g.startDelaySeconds, 10);
  EXPECT_EQ(g.countDownSeconds, 5);
  EXPECT_EQ(g.maxPlayers, 8);
  EXPECT_EQ(g.maxLoadMapTime, 5);
  EXPECT_EQ(g.maxLoadRolesTime, 5);
  EXPECT_EQ(g.maxGameStartTime, 2);
  EXPECT_EQ(g.respawnInterval, 10);
  EXPECT_FLOAT_EQ(g.queryMatchingStatusInterval, 0.5f);
  EXPECT_FLOAT_EQ(g.timeoutInterval, 5);
  EXPECT_EQ(r.errors(), 0);
}

// Every field the asset reads counts as known, however many and however long their names; a
// name that only shares a start with a known one, or extends it, is unknown.
TEST(ConfigAssets, OnlyFieldsTheAssetDoesNotReadAreWarnedAsUnknown) {
  Root r;
  r.Write("config/App.json",
          R"({ "sceneLogin": "", "sceneMainUI": "", "sceneSelectSkin": "", "sceneRank": "", "sceneNetworkTest": "",
               "sceneSettings": "", "sceneSelectTeamId": "", "sceneTutorial": "", "sceneManual": "",
               "sceneWaitingRoom": "", "sceneAllObjects": "", "singleModeGameInfo": null, "teamModeGaemInfo": null,
               "matchCountBeforeTeamModeOpen": 2, "gateHost": "g", "localGateHost": "l", "gatePort": 1,
               "localGatePort": 2, "sendRate": 3, "sendRateOnSerialize": 4, "maxPing": 5, "disconnetTimeout": 6,
               "versionMain": 1, "version": 2, "appVersion": 3,
               "gatePor": 1, "sendRateOnSerializeX": 1, "": 0, "zzz": 0 })");
  appfakes::LogLines log(r.ctx);
  const AppConfig* app = r.ctx.Service<ConfigAssets>().Find<AppConfig>("config/App");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->sendRateOnSerialize, 4);
  EXPECT_EQ(app->matchCountBeforeTeamModeOpen, 2);
  EXPECT_EQ(r.errors(), 0);
  for (const char* unknown : {"'gatePor'", "'sendRateOnSerializeX'", "''", "'zzz'"})
    EXPECT_TRUE(log.Has(std::string("field ") + unknown + ": unknown field", engine::LogType::Warning)) << unknown;
  EXPECT_EQ(r.warnings(), 4);
}

TEST(ConfigAssets, BadDataIsReportedWithFileAndFieldAndFallsBackToDefaults) {
  Root r;
  appfakes::LogLines log(r.ctx);
  r.Write("config/Broken.json", R"({ "gatePort": 1, )");
  r.Write("config/Typed.json",
          R"({ "gatePort": "eighty", "versionMain": 300, "gateHost": "h", "sceneLogin": "NoSuchScene",
               "singleModeGameInfo": "config/Missing", "colour": 1, "extra": { "a": 1 } })");
  r.Write("config/Map.json", R"({ "slots": [ { "title": "A", "scene": "Nowhere", "size": 3 }, 5 ] })");
  auto& cat = r.ctx.Service<ConfigAssets>();

  const AppConfig& broken = cat.Get<AppConfig>("config/Broken");
  EXPECT_EQ(broken.gatePort, 8888);
  EXPECT_TRUE(log.Has("config/Broken.json", engine::LogType::Error));

  const AppConfig* typed = cat.Find<AppConfig>("config/Typed");
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->gatePort, 8888);
  EXPECT_EQ(typed->versionMain, 1);
  EXPECT_EQ(typed->gateHost, "h");
  EXPECT_EQ(typed->sceneLogin, "");
  EXPECT_EQ(typed->singleModeGameInfo, nullptr);
  EXPECT_TRUE(log.Has("field 'gatePort'", engine::LogType::Error));
  EXPECT_TRUE(log.Has("field 'versionMain'", engine::LogType::Error));
  EXPECT_TRUE(log.Has("field 'sceneLogin': unknown scene NoSuchScene", engine::LogType::Error));
  EXPECT_TRUE(log.Has("field 'singleModeGameInfo': unknown config asset config/Missing", engine::LogType::Error));
  EXPECT_TRUE(log.Has("Typed.json: node '', field 'colour': unknown field", engine::LogType::Warning));
  EXPECT_TRUE(log.Has("field 'extra': unknown field", engine::LogType::Warning));

  const LoadingConfig* map = cat.Find<LoadingConfig>("config/Map");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->SceneCount(), 1);
  EXPECT_EQ(map->GetSceneTitle(0), "A");
  EXPECT_EQ(map->GetSceneName(0), "");
  EXPECT_TRUE(log.Has("field 'slots[1]': expected an object", engine::LogType::Error));
  EXPECT_TRUE(log.Has("field 'slots[0].size': unknown field", engine::LogType::Warning));

  // Unknown fields are warned once per file and field, also when another context-wide read
  // meets the same file again.
  const int warnings = r.warnings();
  foundation::AppConfig again;
  engine::Json fields = engine::Json::parse(R"({ "colour": 2 })");
  cat.LoadFrom(again, fields, r.root + "/config/Typed.json");
  EXPECT_EQ(r.warnings(), warnings);

  // A missing file or the wrong type read as none.
  EXPECT_EQ(cat.Find<GameInfo>("config/Nothing"), nullptr);
  EXPECT_EQ(cat.Find<GameInfo>("config/Typed"), nullptr);
  EXPECT_EQ(cat.Get<GameInfo>("config/Nothing").maxPlayers, 8);
}

TEST(ConfigAssets, LoadingConfigLookupsRefuseUnknownScenesAndIds) {
  Root r;
  appfakes::LogLines log(r.ctx);
  LoadingConfig empty;
  EXPECT_EQ(empty.GetRandomSceneId(r.ctx.random()), 0);
  EXPECT_EQ(empty.GetSceneName(0), "");
  LoadingConfig two;
  two.slots = {{"A", "a", "ta"}, {"B", "b", "tb"}};
  EXPECT_EQ(two.GetSceneId("c"), -1);
  EXPECT_TRUE(log.Has("Can not find scene id for scene c", engine::LogType::Error));
  EXPECT_EQ(two.GetSceneThumbnail(1), "tb");
  EXPECT_EQ(two.GetSceneTitle(9), "A");
  EXPECT_EQ(two.CheckSceneId(-3), 0);
  bool seen[2] = {false, false};
  for (int i = 0; i < 50; ++i) seen[two.GetRandomSceneId(r.ctx.random())] = true;
  EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(ConfigAssets, ReferencesResolveToScenesTemplatesAndAssets) {
  Root r;
  r.Write("scenes/Here.json", R"({ "nodes": [] })");
  r.ctx.templates().Add("Templates/Role", [](engine::Node&) {});
  r.Write("config/G.json", R"({ "playerTemplate": "Templates/Role", "title": "t" })");
  r.Write("config/A.json", R"({ "sceneLogin": "Here", "singleModeGameInfo": "config/G", "teamModeGaemInfo": null })");
  const AppConfig* app = r.ctx.Service<ConfigAssets>().Find<AppConfig>("config/A");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->sceneLogin, "Here");
  ASSERT_NE(app->singleModeGameInfo, nullptr);
  EXPECT_EQ(app->singleModeGameInfo->playerTemplate, "Templates/Role");
  EXPECT_EQ(app->teamModeGaemInfo, nullptr);
  EXPECT_EQ(r.errors(), 0);
}

// A designer file's path is the root and the relative path as std::filesystem joins them: one
// separator between, none doubled, an absolute path standing alone, an empty root adding nothing.
TEST(ConfigAssets, ADesignerPathJoinsAsTheFileSystemDoes) {
  appfakes::TempAppDir dir;
  engine::Context ctx(appfakes::Options(dir.data()));
  engine::Context::Scope scope(ctx);
  const char* roots[] = {"data", "data/", "/srv/design", "/", "", "a//b/"};
  const char* relatives[] = {"config/AppConfig.json", "scenes", "", "/etc/other.json", "nav/../Map01.nav", "x/"};
  for (const char* root : roots) {
    foundation::SetDesignerDataRoot(ctx, root);
    for (const char* rel : relatives) {
      SCOPED_TRACE(std::string("root '") + root + "', relative '" + rel + "'");
      EXPECT_EQ(foundation::DesignerDataPath(ctx, rel), (std::filesystem::path(root) / rel).string());
    }
  }
}

// A config asset whose file is missing (or is no file) is reported once, by this reader's own
// words, and a present one read, whether the context shares its loading or not.
TEST(ConfigAssets, AMissingAssetIsReportedOnceSharedOrAlone) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    appfakes::TempAppDir dir;
    engine::Context::Options o = appfakes::Options(dir.data());
    if (shared) o.loadShare = std::make_shared<engine::LoadShare>();
    engine::Context ctx(o);
    engine::Context::Scope scope(ctx);
    const std::string root = dir.data() + "/design";
    std::filesystem::create_directories(root + "/config/Folder.json");
    std::ofstream(root + "/config/Here.json") << R"({"maxPlayers": 3})";
    foundation::SetDesignerDataRoot(ctx, root);
    appfakes::LogLines log(ctx);
    auto& cat = ctx.Service<ConfigAssets>();
    for (const char* absent : {"config/Nothing", "config/Folder"}) {
      SCOPED_TRACE(absent);
      const int errors = ctx.logger().Count(engine::LogType::Error);
      EXPECT_EQ(cat.Find<GameInfo>(absent), nullptr);
      EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), errors + 1);
      EXPECT_TRUE(log.Has(std::string("Config asset ") + absent + " not found", engine::LogType::Error));
    }
    const int errors = ctx.logger().Count(engine::LogType::Error);
    const GameInfo* here = cat.Find<GameInfo>("config/Here");
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(here->maxPlayers, 3);
    EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), errors);
  }
}

// The catalogue answers a path from its hashed index; the ordered listing (ForEachLoaded) is the
// plain answer. Over a seeded walk of first reads, repeated reads, missing paths, assets put in
// code over loaded ones and owners read again (their inline assets kept), every path gives the
// object the listing holds under it, the same one each time, and a missing path is reported once.
TEST(ConfigAssets, EveryPathGivesTheObjectTheListingHoldsOverAWalk) {
  Root r;
  auto& cat = r.ctx.Service<ConfigAssets>();
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back("config/g" + std::to_string(i));
    r.Write(paths.back() + ".json", "{ \"maxPlayers\": " + std::to_string(i) + " }");
  }
  paths.push_back("config/none0");
  paths.push_back("config/sub/none1");
  r.Write("config/A.json", R"({ "singleModeGameInfo": { "maxPlayers": 40 }, "teamModeGaemInfo": "config/g1" })");
  const std::string inlinePath = "config/A#singleModeGameInfo";

  std::map<std::string, const foundation::ConfigAsset*> expected;  // null: missing
  const foundation::GameInfo* inlineInfo = nullptr;
  auto listing = [&] {
    std::map<std::string, const foundation::ConfigAsset*> out;
    cat.ForEachLoaded([&](const foundation::ConfigAsset& a) { out[a.assetPath()] = &a; });
    return out;
  };
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    const auto listed = listing();
    for (const auto& [path, want] : expected) {
      SCOPED_TRACE(path);
      auto it = listed.find(path);
      EXPECT_EQ(it == listed.end() ? nullptr : it->second, want);
      if (path.rfind("config/g", 0) == 0 || path.find("none") != std::string::npos) {
        EXPECT_EQ(cat.Find<GameInfo>(path), want);
      } else if (path == "config/A") {
        EXPECT_EQ(cat.Find<AppConfig>(path), want);
      }
    }
    for (const auto& [path, a] : listed) EXPECT_TRUE(expected.count(path)) << path;
  };

  std::mt19937 rng(3);
  int missingAsked = 0;
  for (int step = 0; step < 300; ++step) {
    const std::string& path = paths[rng() % paths.size()];
    const std::string name = "step " + std::to_string(step) + " on " + path;
    switch (rng() % 4) {
      case 0:
      case 1: {
        const foundation::GameInfo* got = cat.Find<GameInfo>(path);
        if (!expected.count(path)) {
          expected[path] = got;
          if (!got) ++missingAsked;
        }
        EXPECT_EQ(got, expected[path]) << name;
        break;
      }
      case 2: {
        if (path.find("none") != std::string::npos) break;
        auto made = std::make_unique<GameInfo>();
        made->maxPlayers = static_cast<decltype(made->maxPlayers)>(100 + step % 100);
        expected[path] = &cat.Add(path, std::move(made));
        break;
      }
      case 3: {
        const AppConfig* app = cat.Find<AppConfig>("config/A");
        ASSERT_NE(app, nullptr);
        expected["config/A"] = app;
        ASSERT_NE(app->singleModeGameInfo, nullptr);
        if (!inlineInfo) inlineInfo = app->singleModeGameInfo;
        EXPECT_EQ(app->singleModeGameInfo, inlineInfo) << name;
        expected[inlinePath] = inlineInfo;
        if (!expected.count("config/g1")) expected["config/g1"] = app->teamModeGaemInfo;
        cat.LoadFrom(const_cast<AppConfig&>(*app),
                     engine::Json::parse("{ \"singleModeGameInfo\": { \"maxPlayers\": " + std::to_string(step % 100) +
                                         " }, \"teamModeGaemInfo\": \"config/g1\" }"),
                     r.root + "/config/A.json");
        EXPECT_EQ(app->singleModeGameInfo, inlineInfo) << name;
        EXPECT_EQ(inlineInfo->maxPlayers, step % 100) << name;
        EXPECT_EQ(app->teamModeGaemInfo, expected["config/g1"]) << name;
        break;
      }
    }
    check(name);
  }
  EXPECT_GT(missingAsked, 0);
  EXPECT_EQ(r.errors(), missingAsked);
}

namespace {

// A record's reads in order: a field read by name, a nested object or a list of records.
struct ReadPlan {
  struct Step {
    enum Kind { kField, kObject, kList } kind;
    std::string key;
    std::vector<ReadPlan> records;  // one for an object, one per item of a list
  };
  std::vector<Step> steps;
};

// Reads what its plan names, each name from a string that dies right after the call.
class PlannedAsset : public foundation::ConfigAsset {
 public:
  explicit PlannedAsset(const ReadPlan& plan) : plan_(plan) {}
  void Load(const engine::Json& f, foundation::ConfigReader& r) override { Follow(plan_, f, r); }

 private:
  static void Follow(const ReadPlan& plan, const engine::Json& f, foundation::ConfigReader& r) {
    for (const ReadPlan::Step& s : plan.steps) {
      std::string key = s.key;
      switch (s.kind) {
        case ReadPlan::Step::kField: r.Known(key.c_str()); break;
        case ReadPlan::Step::kObject:
          r.ReadObject(f, key.c_str(), [&s](const engine::Json& o, foundation::ConfigReader& rr) { Follow(s.records[0], o, rr); });
          break;
        case ReadPlan::Step::kList: {
          size_t i = 0;
          std::vector<int> out;
          r.ReadList(f, key.c_str(), out, [&](const engine::Json& item, foundation::ConfigReader& rr, int&) {
            Follow(s.records[i++], item, rr);
          });
          break;
        }
      }
      key.assign(key.size(), '#');  // a reader holding the caller's pointer would see this
    }
  }
  const ReadPlan& plan_;
};

// The plain answer: the fields a record does not read, reported as the record is left (nested
// records first, in reading order), once per field path.
void ExpectUnknown(const ReadPlan& plan, const engine::Json& f, const std::string& where, std::set<std::string>& warned,
                   std::vector<std::string>& out, size_t& nested) {
  std::set<std::string> known;
  for (const ReadPlan::Step& s : plan.steps) {
    known.insert(s.key);
    if (s.kind == ReadPlan::Step::kObject)
      ExpectUnknown(s.records[0], f[s.key], where.empty() ? s.key : where + "." + s.key, warned, out, nested);
    if (s.kind == ReadPlan::Step::kList)
      for (size_t i = 0; i < s.records.size(); ++i)
        ExpectUnknown(s.records[i], f[s.key][i], s.key + "[" + std::to_string(i) + "]", warned, out, nested);
  }
  for (auto it = f.begin(); it != f.end(); ++it) {
    if (known.count(it.key())) continue;
    const std::string field = where.empty() ? it.key() : where + "." + it.key();
    if (!warned.insert(field).second) continue;
    out.push_back(field);
    nested += !where.empty();
  }
}

// Names alike at the start, one the start of another, empty, long, with bytes above 127 (which
// sort after ASCII), and with the separators of field paths.
const char* const kFieldNames[] = {"",  "a",     "ab",  "abc",     "b",  "sendRateOnSerialize", "sendRateOnSerializeX",
                                   "Z", "zz",    "a.b", "x[0]",    "~",  "\xc3\xa9t\xc3\xa9",   "\xc3\xa9",
                                   "a long field name well past sixteen bytes"};

void MakeRecord(std::mt19937& rng, int depth, engine::Json& f, ReadPlan& plan) {
  f = engine::Json::object();
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  for (const char* name : kFieldNames) {
    if (chance(50)) f[name] = static_cast<int>(rng() % 10);
    if (chance(50)) plan.steps.push_back({ReadPlan::Step::kField, name, {}});
    if (chance(10)) plan.steps.push_back({ReadPlan::Step::kField, name, {}});  // read twice
  }
  if (depth < 3 && chance(60)) {
    // Nested records' names are also fields of their owner, unknown to it unless it reads them.
    const std::string key = chance(50) ? "a" : "obj";
    ReadPlan sub;
    MakeRecord(rng, depth + 1, f[key], sub);
    if (chance(80)) plan.steps.push_back({ReadPlan::Step::kObject, key, {std::move(sub)}});
  }
  if (depth < 3 && chance(40)) {
    const std::string key = chance(50) ? "b" : "list";
    f[key] = engine::Json::array();
    ReadPlan::Step step{ReadPlan::Step::kList, key, {}};
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
      engine::Json item;
      ReadPlan sub;
      MakeRecord(rng, depth + 1, item, sub);
      f[key].push_back(std::move(item));
      step.records.push_back(std::move(sub));
    }
    if (chance(80)) plan.steps.push_back(std::move(step));
  }
  std::shuffle(plan.steps.begin(), plan.steps.end(), rng);
}

}  // namespace

// Over a seeded walk of records nested in objects and lists, with fields read twice, read but
// absent, named alike or past ASCII, the reader warns of exactly the fields its asset did not
// read, in the order the plain recomputation gives, once per field path.
TEST(ConfigAssets, UnknownFieldsAreThoseARecordDidNotReadOverAWalk) {
  Root r;
  auto& cat = r.ctx.Service<ConfigAssets>();
  appfakes::LogLines log(r.ctx);
  std::mt19937 rng(5);
  const std::string tail = "': unknown field ignored";
  size_t warnedInAll = 0, warnedNested = 0;
  for (int round = 0; round < 200; ++round) {
    engine::Json f;
    ReadPlan plan;
    MakeRecord(rng, 0, f, plan);
    const std::string file = "Planned" + std::to_string(round) + ".json";
    std::set<std::string> warned;
    std::vector<std::string> expected;
    ExpectUnknown(plan, f, "", warned, expected, warnedNested);
    warnedInAll += expected.size();

    log.lines.clear();
    PlannedAsset asset(plan);
    cat.LoadFrom(asset, f, file);
    std::vector<std::string> got;
    for (const auto& [type, line] : log.lines) {
      if (type != engine::LogType::Warning || line.size() < tail.size() ||
          line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        continue;
      const size_t at = line.find("', field '");
      ASSERT_NE(at, std::string::npos) << line;
      got.push_back(line.substr(at + 10, line.size() - tail.size() - at - 10));
    }
    EXPECT_EQ(got, expected) << "round " << round << ": " << f.dump();
  }
  // The walk meets unknown fields at the top and inside nested records alike.
  EXPECT_GT(warnedNested, 200u);
  EXPECT_GT(warnedInAll - warnedNested, 200u);
}

namespace {

// An asset read from its fields alone, which tells a copy from an object that read its file.
class Tuning : public foundation::ConfigAsset {
 public:
  int level = 0;
  std::string title;
  std::vector<std::string> names;
  std::string scene;
  bool readHere = false;
  int onLoaded = 0;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override {
    readHere = true;
    r.Read(f, "level", level);
    r.Read(f, "title", title);
    r.Read(f, "names", names);
    r.ReadScene(f, "scene", scene);
  }
  void OnLoaded() override { ++onLoaded; }
  bool ReadsFieldsAlone() const override { return true; }
  std::unique_ptr<ConfigAsset> Clone() const override {
    auto copy = std::make_unique<Tuning>(*this);
    copy->readHere = false;
    copy->onLoaded = 0;
    return copy;
  }
};

}  // namespace

// Clients of one process take a copy of the first one's clean load of a file instead of reading
// it, and each gets the asset a client alone reads, its OnLoaded run and its reports made; a load
// that reports, or that looks beyond its fields, is read by every client. A file written since is
// read anew.
TEST(ConfigAssets, AnAssetReadFromItsFieldsAloneIsCopiedByTheOtherClientsOfTheProcess) {
  struct Case {
    const char* name;
    const char* text;
    bool copied;
  };
  const Case cases[] = {
      {"clean", R"({"level": 2, "title": "t", "names": ["a", "b"]})", true},
      {"an unknown field", R"({"level": 2, "extra": 1})", false},
      {"a field of the wrong type", R"({"level": "two", "title": "t"})", false},
      {"a scene", R"({"level": 2, "scene": ""})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appfakes::TempAppDir dir;
    const std::string root = dir.data() + "/design";
    std::filesystem::create_directories(root + "/config");
    std::ofstream(root + "/config/T.json") << c.text;
    auto share = std::make_shared<engine::LoadShare>();
    auto make = [&](bool shared) {
      engine::Context::Options o = appfakes::Options(dir.data());
      if (shared) o.loadShare = share;
      auto ctx = std::make_unique<engine::Context>(o);
      engine::Context::Scope scope(*ctx);
      foundation::SetDesignerDataRoot(*ctx, root);
      return ctx;
    };
    auto load = [](engine::Context& ctx) {
      engine::Context::Scope scope(ctx);
      return ctx.Service<ConfigAssets>().Find<Tuning>("config/T");
    };
    auto reports = [](engine::Context& ctx) {
      return std::make_pair(ctx.logger().Count(engine::LogType::Error), ctx.logger().Count(engine::LogType::Warning));
    };
    auto first = make(true), second = make(true), alone = make(false);
    const Tuning* mine = load(*alone);
    const Tuning* firsts = load(*first);
    const Tuning* seconds = load(*second);
    ASSERT_TRUE(mine && firsts && seconds);
    EXPECT_NE(seconds, firsts);
    for (const Tuning* t : {firsts, seconds}) {
      EXPECT_EQ(t->level, mine->level);
      EXPECT_EQ(t->title, mine->title);
      EXPECT_EQ(t->names, mine->names);
      EXPECT_EQ(t->scene, mine->scene);
      EXPECT_EQ(t->onLoaded, 1);
    }
    EXPECT_TRUE(firsts->readHere);
    EXPECT_EQ(seconds->readHere, !c.copied);
    EXPECT_EQ(reports(*first), reports(*alone));
    EXPECT_EQ(reports(*second), reports(*alone));

    std::ofstream(root + "/config/T.json") << R"({"level": 7, "title": "written since"})";
    auto third = make(true);
    const Tuning* thirds = load(*third);
    ASSERT_TRUE(thirds);
    EXPECT_TRUE(thirds->readHere);
    EXPECT_EQ(thirds->level, 7);
    EXPECT_EQ(thirds->title, "written since");
  }
}
