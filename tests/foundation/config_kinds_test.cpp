// Config assets of kinds chosen by data (inline or by path) and the registries by byte id.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app_support.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/id_registry.h"

using foundation::ConfigAssets;
using foundation::ConfigKinds;
using foundation::ConfigReader;
using foundation::IdRegistry;

namespace {

// A family of steps, like a skill's actions.
struct StepInfo : foundation::ConfigAsset {
  using ConfigFamily = StepInfo;
  // Counts the OnLoaded calls on this one object, so a test can tell an asset that is loaded once
  // and shared from one loaded again for each use.
  int loads = 0;
  void OnLoaded() override { ++loads; }
};
struct WaitStep : StepInfo {
  float time = 0.5f;
  void Load(const engine::Json& f, ConfigReader& r) override { r.Read(f, "time", time); }
};
struct SayStep : StepInfo {
  std::string text;
  void Load(const engine::Json& f, ConfigReader& r) override { r.Read(f, "text", text); }
};
// A step that holds another step through the family pointer, so an inline asset can itself own an
// inline asset of yet another kind.
struct CountStep : StepInfo {
  int count = 1;
  const StepInfo* then = nullptr;
  void Load(const engine::Json& f, ConfigReader& r) override {
    r.Read(f, "count", count);
    r.ReadAsset(f, "then", then);
  }
};
// Steps and finish take any kind of the StepInfo family, while pause is typed to WaitStep and so
// stays null when the data gives it another kind. Routine sets no family of its own, and its files
// carry no "kind".
struct Routine : foundation::ConfigAsset {
  std::vector<const StepInfo*> steps;
  const WaitStep* pause = nullptr;
  const StepInfo* finish = nullptr;
  void Load(const engine::Json& f, ConfigReader& r) override {
    r.ReadAssetList(f, "steps", steps);
    r.ReadAsset(f, "pause", pause);
    r.ReadAsset(f, "finish", finish);
  }
};

// Pickables: one byte-id registry over several kinds.
struct PickInfo : foundation::ConfigAsset {
  using ConfigFamily = PickInfo;
  // The second text names the family in the "No empty id for ..." line. The third is the line for
  // a failed Find, with the id put in place of {0}: Find(5) logs "Can not find
  // PickableObjectInfo(id = 5)".
  static constexpr foundation::IdFamily kIdFamily{"PickableObjectInfo", "PickableObjectInfo",
                                                  "Can not find PickableObjectInfo(id = {0})"};
  // Wider than a byte on purpose of the check: 258 arrives here as 258 and can be refused, where a
  // byte would already hold 2.
  int id = 0;
  std::string title;
  void Load(const engine::Json& f, ConfigReader& r) override {
    r.Read(f, "id", id);
    r.Read(f, "title", title);
  }
};
struct WeaponPick : PickInfo {};
struct ItemPick : PickInfo {
  std::vector<const PickInfo*> contents;  // inline pickables are registered too
  void Load(const engine::Json& f, ConfigReader& r) override {
    // The base reads id and title. Without this call an ItemPick would keep id 0 whatever its file
    // says.
    PickInfo::Load(f, r);
    r.ReadAssetList(f, "contents", contents);
  }
};
struct SkillInfo : foundation::ConfigAsset {
  static constexpr foundation::IdFamily kIdFamily{"SkillInfo", "skill", "找不到id:{0}对应的技能对象"};
  int id = 0;
  void Load(const engine::Json& f, ConfigReader& r) override { r.Read(f, "id", id); }
};

// A context over a temporary design folder. The member order matters: the context is built from
// dir, and scope and log from the context. Destruction runs backwards, so the scope closes before
// its context goes, and the context goes before the folder object.
struct Root {
  appfakes::TempAppDir dir;
  engine::Context ctx{appfakes::Options(dir.data())};
  engine::Context::Scope scope{ctx};
  appfakes::LogLines log{ctx};
  std::string root = dir.data() + "/design";
  // The folders are made first because an ofstream creates no missing directories. The names given
  // to Register are the values the files use for "kind", so they must be in place before a test
  // asks for its first asset.
  Root() {
    std::filesystem::create_directories(root + "/config/steps");
    std::filesystem::create_directories(root + "/config/picks/more");
    foundation::SetDesignerDataRoot(ctx, root);
    auto& kinds = ctx.Service<ConfigKinds>();
    kinds.Register<WaitStep>("Wait");
    kinds.Register<SayStep>("Say");
    kinds.Register<CountStep>("Count");
    kinds.Register<WeaponPick>("Weapon");
    kinds.Register<ItemPick>("Item");
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // following Find reads it. The folder of rel has to exist already.
  void Write(const std::string& rel, const std::string& text) { std::ofstream(root + "/" + rel) << text; }
  int errors() { return ctx.logger().Count(engine::LogType::Error); }
  ConfigAssets& cat() { return ctx.Service<ConfigAssets>(); }
};

}  // namespace

TEST(ConfigKinds, AListMixesInlineAndPathEntriesOfThreeKinds) {
  Root r;
  r.Write("config/steps/Hello.json", R"({ "kind": "Say", "text": "hello" })");
  // Entries 1 and 3 name the same file, and entry 2 nests an inline Say inside an inline Count.
  r.Write("config/Routine.json", R"({ "steps": [
      { "kind": "Wait", "time": 1.5 },
      "config/steps/Hello",
      { "kind": "Count", "count": 3, "then": { "kind": "Say", "text": "done" } },
      "config/steps/Hello" ] })");
  const Routine* routine = r.cat().Find<Routine>("config/Routine");
  ASSERT_NE(routine, nullptr);
  EXPECT_EQ(r.errors(), 0);
  ASSERT_EQ(routine->steps.size(), 4u);
  auto* wait = dynamic_cast<const WaitStep*>(routine->steps[0]);
  auto* hello = dynamic_cast<const SayStep*>(routine->steps[1]);
  auto* count = dynamic_cast<const CountStep*>(routine->steps[2]);
  // Stops the test here if a cast failed, since the lines below go through these pointers.
  ASSERT_TRUE(wait && hello && count);
  EXPECT_FLOAT_EQ(wait->time, 1.5f);
  EXPECT_EQ(hello->text, "hello");
  EXPECT_EQ(count->count, 3);
  ASSERT_NE(dynamic_cast<const SayStep*>(count->then), nullptr);
  // A static_cast is enough, as the dynamic_cast one line up has already proved the type.
  EXPECT_EQ(static_cast<const SayStep*>(count->then)->text, "done");
  // A path names one shared asset; inline assets are named after their place in the owner.
  EXPECT_EQ(routine->steps[3], hello);
  EXPECT_EQ(r.cat().Find<StepInfo>("config/steps/Hello"), hello);
  EXPECT_EQ(wait->assetPath(), "config/Routine#steps[0]");
  // Each nested field adds its own part to the name: entry 2 of steps, then the field "then"
  // inside it.
  EXPECT_EQ(count->then->assetPath(), "config/Routine#steps[2].then");
  // Two list entries and a direct Find all used this asset, yet OnLoaded ran a single time.
  EXPECT_EQ(hello->loads, 1);

  // Reading the owner again reads into the same inline objects, so holders stay valid.
  engine::Json again = engine::Json::parse(R"({ "steps": [ { "kind": "Wait", "time": 2 } ] })");
  // Find hands out const assets, so the cast is needed to read new data into the existing object.
  // The file on disk keeps its old text; the new JSON is passed in directly.
  r.cat().LoadFrom(const_cast<Routine&>(*routine), again, r.root + "/config/Routine.json");
  ASSERT_EQ(routine->steps.size(), 1u);
  // The list shrinks from four entries to one, and the pointer taken before the second read is
  // still entry 0, now with time 2 in place of 1.5.
  EXPECT_EQ(routine->steps[0], wait);
  EXPECT_FLOAT_EQ(wait->time, 2);
}

TEST(ConfigKinds, AnUnknownOrUnfittingKindIsReportedWithFileAndFieldAndLeftOut) {
  Root r;
  r.Write("config/steps/Odd.json", R"({ "kind": "Jump", "height": 2 })");
  r.Write("config/steps/Bare.json", R"({ "time": 1 })");
  // Of the eight entries only 0, 1 and 7 can be used. Each of the others fails in its own way, and
  // the errors name the position in the file, not in the loaded list.
  r.Write("config/Routine.json", R"({ "steps": [
      { "kind": "Wait", "time": 1, "speed": 4 },
      { "kind": "Say", "text": "a" },
      { "kind": "Jump" },
      "config/steps/Odd",
      { "kind": 7 },
      "config/steps/Bare",
      null,
      { "kind": "Count" } ],
    "pause": { "kind": "Say", "text": "not a wait" },
    "finish": 12 })");
  const Routine* routine = r.cat().Find<Routine>("config/Routine");
  ASSERT_NE(routine, nullptr);
  // The rest of the list loads, in order.
  ASSERT_EQ(routine->steps.size(), 3u);
  EXPECT_NE(dynamic_cast<const WaitStep*>(routine->steps[0]), nullptr);
  EXPECT_NE(dynamic_cast<const SayStep*>(routine->steps[1]), nullptr);
  // Entry 7 of the file lands at position 2, because entries 2 to 6 leave no null gaps behind.
  EXPECT_NE(dynamic_cast<const CountStep*>(routine->steps[2]), nullptr);
  EXPECT_EQ(routine->pause, nullptr);
  EXPECT_EQ(routine->finish, nullptr);

  const auto E = engine::LogType::Error;
  // The known kinds come sorted, not in the order of registration, and only from the family asked
  // for: Item is registered too and would stand between Count and Say.
  EXPECT_TRUE(r.log.Has("Routine.json: node '', field 'steps[2]': unknown kind Jump; known kinds: Count, Say, Wait", E));
  EXPECT_TRUE(r.log.Has("Odd.json: node '', field 'kind': unknown kind Jump", E));
  // A bad file behind a path is reported twice, once for the file itself and once for the field
  // that refers to it.
  EXPECT_TRUE(r.log.Has("field 'steps[3]': unknown config asset config/steps/Odd", E));
  EXPECT_TRUE(r.log.Has("field 'steps[4]': expected a kind name", E));
  // An abstract family needs a kind.
  EXPECT_TRUE(r.log.Has("Bare.json: node '', field 'kind': needs a \"kind\"", E));
  EXPECT_TRUE(r.log.Has("field 'steps[5]': unknown config asset config/steps/Bare", E));
  // A null entry is dropped like the broken ones but is only a warning.
  EXPECT_TRUE(r.log.Has("field 'steps[6]': an empty entry is left out", engine::LogType::Warning));
  // Say is a known kind, so the inline asset gets its name and kind; it is the WaitStep type of
  // the field that turns it away.
  EXPECT_TRUE(r.log.Has("field 'pause': config asset config/Routine#pause of kind Say is not of the type asked for", E));
  EXPECT_TRUE(r.log.Has("field 'finish': expected the path of a config asset or an inline object", E));
  // Fields of an inline asset are checked like a file's.
  EXPECT_TRUE(r.log.Has("node 'steps[0]', field 'steps[0].speed': unknown field", engine::LogType::Warning));
  // The file with the unknown kind stays unusable, and says so once.
  EXPECT_EQ(r.cat().Find<StepInfo>("config/steps/Odd"), nullptr);
}

TEST(IdRegistry, AFolderSweepRegistersEveryKindTheLastOfADuplicateIdAndRefusesNonByteIds) {
  Root r;
  // The letters in the file names fix the sweep order, which decides who keeps id 2: b_potion
  // loads first and c_copy replaces it.
  r.Write("config/picks/a_sword.json", R"({ "kind": "Weapon", "id": 1, "title": "sword" })");
  r.Write("config/picks/b_potion.json", R"({ "kind": "Item", "id": 2, "title": "potion",
                                             "contents": [ { "kind": "Item", "id": 9, "title": "pill" } ] })");
  r.Write("config/picks/c_copy.json", R"({ "kind": "Item", "id": 2, "title": "copy" })");
  r.Write("config/picks/d_huge.json", R"({ "kind": "Item", "id": 258, "title": "wraps to 2" })");
  r.Write("config/picks/more/e_zero.json", R"({ "kind": "Weapon", "id": 0, "title": "zero" })");
  r.Write("config/picks/more/f_high.json", R"({ "kind": "Weapon", "id": 200, "title": "high" })");
  r.Write("config/picks/more/g_odd.json", R"({ "kind": "Shield", "id": 5 })");
  auto& picks = r.ctx.Service<IdRegistry<PickInfo>>();
  // Seven files less g_odd. The count is of loaded files, not of registrations: d_huge is in it
  // although its id is refused, and the inline pill is not.
  EXPECT_EQ(picks.LoadFolder("config/picks"), 6);  // g_odd has an unknown kind

  const auto E = engine::LogType::Error;
  ASSERT_NE(picks.Peek(1), nullptr);
  EXPECT_NE(dynamic_cast<const WeaponPick*>(picks.Find(1)), nullptr);
  // The last loaded holder of an id keeps it; files are swept in path order.
  EXPECT_EQ(picks.Find(2)->title, "copy");
  EXPECT_TRUE(r.log.Has("Duplicate PickableObjectInfo id 2 name c_copy: replaces b_potion", E));
  // An id that is no byte would reach the peers as another id: refused.
  EXPECT_TRUE(r.log.Has("Invalid PickableObjectInfo id 258 name d_huge: not a byte id, not registered", E));
  // Cut to a byte, 258 would be 2 (258 - 256), so a title still reading "copy" shows that d_huge
  // did not take that place.
  EXPECT_EQ(picks.Find(2)->title, "copy");
  // Outside 1..127 but a byte: reported and registered all the same.
  EXPECT_TRUE(r.log.Has("Invalid PickableObjectInfo id 0 name e_zero", E));
  EXPECT_TRUE(r.log.Has("Invalid PickableObjectInfo id 200 name f_high", E));
  EXPECT_EQ(picks.Find(0)->title, "zero");
  EXPECT_EQ(picks.Find(200)->title, "high");
  // Inline pickables are registered like files.
  EXPECT_EQ(picks.Find(9)->title, "pill");
  // The ids held are 0, 1, 2, 9 and 200.
  EXPECT_EQ(picks.size(), 5);

  // Lookups of unregistered ids give none with the family's line.
  EXPECT_EQ(picks.Find(5), nullptr);
  EXPECT_TRUE(r.log.Has("Can not find PickableObjectInfo(id = 5)", E));
  EXPECT_EQ(picks.Find(-1), nullptr);
  // Id 2 is registered, so a lookup that cut 258 down to a byte would wrongly return "copy".
  EXPECT_EQ(picks.Find(258), nullptr);
  // Ids 1 and 2 are taken and 3 is the first gap; the higher 9 and 200 do not push it up.
  EXPECT_EQ(picks.EmptyId("new"), 3);

  // An asset replaced in the catalogue leaves the registry; the registry is the context's own.
  auto weapon = std::make_unique<WeaponPick>();
  weapon->id = 1;
  weapon->title = "axe";
  // The path is the one a_sword.json was loaded under, so this replaces that asset, and id 1 then
  // leads to the axe.
  r.cat().Add("config/picks/a_sword", std::move(weapon));
  EXPECT_EQ(picks.Find(1)->title, "axe");
  appfakes::TempAppDir otherDir;
  engine::Context other(appfakes::Options(otherDir.data()));
  EXPECT_EQ(other.Service<IdRegistry<PickInfo>>().Peek(1), nullptr);
}

TEST(IdRegistry, AssetsLoadedBeforeTheRegistryAreRegisteredAndEmptyIdsFollowTheTable) {
  Root r;
  r.Write("config/picks/early.json", R"({ "kind": "Weapon", "id": 7 })");
  // Loads the asset before anything has asked this context for the registry, which is first
  // requested on the next line and must still pick it up.
  ASSERT_NE(r.cat().Find<PickInfo>("config/picks/early"), nullptr);
  EXPECT_EQ(r.ctx.Service<IdRegistry<PickInfo>>().Find(7)->assetName(), "early");

  // With 125 ids taken the next is 126, but with 126 taken the answer is 0 and an error: EmptyId
  // does not give out 127, although that id counts as valid when registered.
  struct Case {
    int taken;  // ids 1..taken registered
    int empty;
    bool error;
  } cases[] = {{0, 1, false}, {125, 126, false}, {126, 0, true}};
  for (const Case& c : cases) {
    // Each case gets a fresh context, so ids registered for one case are not still taken in the
    // next.
    appfakes::TempAppDir d;
    engine::Context ctx(appfakes::Options(d.data()));
    engine::Context::Scope scope(ctx);
    appfakes::LogLines log(ctx);
    // Here the registry exists before the assets, so each Add below has to reach it as it happens,
    // the reverse of the "early" asset above.
    auto& skills = ctx.Service<IdRegistry<SkillInfo>>();
    for (int id = 1; id <= c.taken; ++id) {
      auto s = std::make_unique<SkillInfo>();
      s->id = id;
      // The id makes each path unique. Under one shared path every Add would replace the asset
      // before it and free its id.
      ctx.Service<ConfigAssets>().Add("config/skills/S" + std::to_string(id), std::move(s));
    }
    EXPECT_EQ(skills.EmptyId("Fire"), c.empty) << c.taken;
    EXPECT_EQ(log.Has("No empty id for skill Fire", engine::LogType::Error), c.error) << c.taken;
  }
}
