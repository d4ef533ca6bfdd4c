/*
 * Checks that game settings survive the trip from typed setter to stored text and back, and that
 * bad, empty or missing texts end in defaults. A setter writes text under a "MyGame." key; a
 * getter parses the text kept in memory or, on first use, the stored one. Because a text once read
 * is kept, tests that need the stored value open another Store on the same directory. Passwords
 * take a longer path through a sealing step with its own key file, and the digest helper is
 * compared with OpenSSL.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app_support.h"
#include "engine/core/format.h"
#include "engine/core/prefs.h"
#include "foundation/settings/game_states.h"
#include "foundation/settings/protected_text.h"
#include "foundation/settings/text_values.h"

using foundation::GameStates;
using foundation::LoadingMode;

namespace {

// One run of the application on a data directory; a second Store on the same directory plays the
// next run. The context is declared before the scope that uses it, and gs points at a component
// the context owns, so it is valid only as long as the Store.
struct Store {
  engine::Context ctx;
  engine::Context::Scope scope{ctx};
  GameStates* gs = nullptr;
  explicit Store(const std::string& dataDir) : ctx(appfakes::Options(dataDir)) {
    // The sample data goes in before the component is added, so the configs are there from the
    // moment it starts.
    appfakes::UseSampleData(ctx);
    gs = &ctx.CreateNode("GameStates")->AddComponent<GameStates>();
  }
};

}  // namespace

TEST(GameStates, TypedValuesRoundTripThroughTheDeviceStoreUnderPrefixedKeys) {
  appfakes::TempAppDir dir;
  {
    // Save is not called in this block, so the values must reach the next Store through the
    // setters and the closing of this one.
    Store s(dir.data());
    s.gs->SetUsername("bob");
    s.gs->SetIsTeamMode(true);
    s.gs->SetIsLoginByDevice(false);
    s.gs->SetUserId(-42);
    s.gs->SetSkinName("Player07");
    s.gs->SetLoadingMode(LoadingMode::Random);
    s.gs->SetVolumeMUS(0.75f);
    s.gs->SetVolumeVO(1.0f);
    s.gs->SetLastGateHost("");
    // This pins the text format: flags are written as True and False, floats without padding (1,
    // not 1.0), and the loading mode as its number. Changing any of these would leave existing
    // stores unreadable or read differently.
    EXPECT_EQ(s.ctx.prefs().GetString("MyGame.isTeamMode"), "True");
    EXPECT_EQ(s.ctx.prefs().GetString("MyGame.isLoginByDevice"), "False");
    EXPECT_EQ(s.ctx.prefs().GetString("MyGame.userId"), "-42");
    EXPECT_EQ(s.ctx.prefs().GetString("MyGame.volumeMUS"), "0.75");
    EXPECT_EQ(s.ctx.prefs().GetString("MyGame.volumeVO"), "1");
    EXPECT_EQ(s.ctx.prefs().GetString("MyGame.loadingMode"), "0");
    // An empty text is a stored value too; only HasKey can tell it from a key that was never
    // written.
    EXPECT_TRUE(s.ctx.prefs().HasKey("MyGame.lastGateHost"));
  }
  // This Store has read nothing yet, so the values below come from the directory and not from what
  // the first one kept in memory.
  Store again(dir.data());
  GameStates& gs = *again.gs;
  EXPECT_EQ(gs.Username(), "bob");
  EXPECT_TRUE(gs.IsTeamMode());
  EXPECT_FALSE(gs.IsLoginByDevice());
  EXPECT_EQ(gs.UserId(), -42);
  EXPECT_EQ(gs.SkinName(), "Player07");
  EXPECT_EQ(gs.LoadingMode(), LoadingMode::Random);
  EXPECT_FLOAT_EQ(gs.VolumeMUS(), 0.75f);
  EXPECT_EQ(gs.LastGateHost(), "");
  // Never-stored keys give their defaults.
  EXPECT_TRUE(gs.IsFixedJoystick());
  EXPECT_FALSE(gs.IsDeviceRegisted());
  EXPECT_FLOAT_EQ(gs.VolumeSFX(), 1.0f);
  EXPECT_EQ(gs.LoadSceneId(), 0);
  EXPECT_EQ(again.ctx.logger().Count(engine::LogType::Error), 0);
}

TEST(GameStates, FlagsReadInAnyLetterCaseWithBlanksAround) {
  appfakes::TempAppDir dir;
  Store s(dir.data());
  struct Case {
    const char* stored;
    bool value;
  } cases[] = {{"True", true}, {"TRUE", true}, {" tRuE\t", true}, {"false", false}, {"FALSE ", false}};
  for (const Case& c : cases) {
    // The first read fixes a key's text for the life of a GameStates, so each case needs a new
    // one; writing underneath a used one would have no effect.
    Store fresh(dir.data());
    fresh.ctx.prefs().SetString("MyGame.isOfflineMode", c.stored);
    EXPECT_EQ(fresh.gs->IsOfflineMode(), c.value) << c.stored;
  }
}

// A flag read against the plain reading (the text LoadVar gives, parsed, its default when
// unparsable with one error) over a seeded walk of saves, texts stored underneath (read only
// until the key's text is kept), first reads with either default and a key never stored.
TEST(GameStates, FlagsReadAsTheirLoadedTextsParsedOverASeededWalk) {
  // Both stores take the same steps in separate directories. Store a answers through Flag, while b
  // loads the text and parses it here, which serves as the reference.
  appfakes::TempAppDir dirA, dirB;
  Store a(dirA.data()), b(dirB.data());
  const char* keys[] = {"isOfflineMode", "isTeamMode", "isMuteSound", "neverStored"};
  const char* texts[] = {"True", "False", "true", "false", " TRUE ", "fAlse\n", "yes", "1", "Tru", "falsey", ""};
  // Each store's errors into its own log.
  auto In = [](Store& s, auto&& f) {
    // Two contexts are alive and b's scope was opened last, so without this one the errors from a
    // would be counted in b's log.
    engine::Context::Scope scope(s.ctx);
    f();
  };
  // The seed is fixed, so a failing step number points to the same step on the next run.
  std::mt19937 rng(11);
  int plainErrors = 0;
  for (int step = 0; step < 600; ++step) {
    const std::string key = keys[rng() % 4];
    const std::string text = texts[rng() % std::size(texts)];
    // One draw in four saves, one writes underneath, and the other two read, so about half of the
    // 600 steps compare an answer.
    switch (rng() % 4) {
      case 0:
        // This key must stay unstored, or the walk would lose the case where the default is all
        // there is to read.
        if (key == "neverStored") break;
        // An error raised by SaveVar itself, for example on an empty text, goes into both logs and
        // so cancels out in the final comparison.
        In(a, [&] { a.gs->SaveVar(key, text); });
        In(b, [&] { b.gs->SaveVar(key, text); });
        break;
      case 1:
        if (key == "neverStored") break;
        // This changes the store but not the texts already kept, so it matters only for keys that
        // neither side has read or saved yet.
        a.ctx.prefs().SetString("MyGame." + key, text);
        b.ctx.prefs().SetString("MyGame." + key, text);
        break;
      default: {
        const bool def = rng() % 2 == 0;
        std::string loaded;
        // The default is handed over as text and is kept like a stored one. If neverStored is
        // first read with true, a later read with false still gives "true", and Flag has to follow
        // that.
        In(b, [&] { loaded = b.gs->LoadVar(key, def ? "true" : "false"); });
        bool plain = def;
        // LoadVar returns the raw text without judging it, so a text that does not parse is
        // counted here; Flag is expected to log one error for each such read.
        if (!foundation::ParseFlag(loaded, plain)) {
          plain = def;
          ++plainErrors;
        }
        // It starts as the wrong answer, so the comparison can pass only if the call below really
        // set it.
        bool fast = !plain;
        In(a, [&] { fast = a.gs->Flag(key, def); });
        ASSERT_EQ(fast, plain) << "step " << step << ": " << key << " = \"" << loaded << '"';
      }
    }
  }
  // Without at least one unparsable text the error comparison below would show nothing about that
  // path.
  EXPECT_GT(plainErrors, 0);
  EXPECT_EQ(a.ctx.logger().Count(engine::LogType::Error), b.ctx.logger().Count(engine::LogType::Error) + plainErrors);
}

TEST(GameStates, UnparsableStoredTextsReadAsTheirDefaultsWithAnError) {
  appfakes::TempAppDir dir;
  Store s(dir.data());
  auto& prefs = s.ctx.prefs();
  // The default here is true, so the check tells a real fallback from a parser that turns every
  // unknown text into false.
  prefs.SetString("MyGame.isFixedJoystick", "yes");  // default true
  prefs.SetString("MyGame.userId", "12abc");
  // These three fail for different reasons: letters after the digits, a number above the int limit
  // of 2147483647, and a text many float parsers would accept although it is no usable volume.
  prefs.SetString("MyGame.loadSceneId", "99999999999");
  prefs.SetString("MyGame.volumeSFX", "nan");
  EXPECT_TRUE(s.gs->IsFixedJoystick());
  EXPECT_EQ(s.gs->UserId(), 0);
  EXPECT_EQ(s.gs->LoadSceneId(), 0);
  EXPECT_FLOAT_EQ(s.gs->VolumeSFX(), 1.0f);
  // One error for each bad text; the reads that fell back to a default do not pass silently.
  EXPECT_EQ(s.ctx.logger().Count(engine::LogType::Error), 4);
  // Nothing stored was lost: the texts are still there.
  EXPECT_EQ(prefs.GetString("MyGame.userId"), "12abc");
}

TEST(GameStates, EmptyValuesAreRefusedExceptUserNameAndLastGateHost) {
  appfakes::TempAppDir dir;
  Store s(dir.data());
  appfakes::LogLines log(s.ctx);
  s.gs->SetPassword("pw1");
  s.gs->SetSkinName("Player02");
  // The refused call must leave the earlier value in place, which is why a real one was stored
  // first.
  s.gs->SetPassword("");
  s.gs->SetSkinName("");
  EXPECT_TRUE(log.Has("Var [password] can not be empty", engine::LogType::Error));
  EXPECT_TRUE(log.Has("Var [skin] can not be empty", engine::LogType::Error));
  EXPECT_EQ(s.gs->Password(), "pw1");
  EXPECT_EQ(s.gs->SkinName(), "Player02");
  s.gs->SetUsername("x");
  s.gs->SetUsername("");
  s.gs->SetLastGateHost("");
  EXPECT_EQ(s.gs->Username(), "");
  // The "?" would come back if the key were missing, so an empty result proves that the empty name
  // was really written.
  EXPECT_EQ(s.ctx.prefs().GetString("MyGame.username", "?"), "");
  EXPECT_TRUE(log.Has("SaveVar username = ", engine::LogType::Info));
}

TEST(GameStates, DefaultsAreCachedButNeverWritten) {
  appfakes::TempAppDir dir;
  Store s(dir.data());
  EXPECT_EQ(s.gs->LoadVar("custom", "dflt"), "dflt");
  EXPECT_FALSE(s.ctx.prefs().HasKey("MyGame.custom"));
  // The cached text answers from now on, even if the store changes underneath.
  s.ctx.prefs().SetString("MyGame.custom", "other");
  EXPECT_EQ(s.gs->LoadVar("custom", "dflt"), "dflt");
  // Saving replaces both the kept default and the text that was changed underneath, so from here
  // on the two agree again.
  s.gs->SaveVar("custom", "saved");
  EXPECT_EQ(s.gs->LoadVar("custom", "dflt"), "saved");
}

TEST(GameStates, PasswordIsStoredEncipheredNeverLoggedAndReadsBack) {
  appfakes::TempAppDir dir;
  const std::string secret = "s3cret-Passw0rd";
  {
    Store s(dir.data());
    appfakes::LogLines log(s.ctx);
    s.gs->SetPassword(secret);
    // Within the run that set it, the getter already gives the clear text, while the store below
    // holds only the sealed form.
    EXPECT_EQ(s.gs->Password(), secret);
    const std::string stored = s.ctx.prefs().GetString("MyGame.password");
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_TRUE(foundation::ProtectedText::LooksSealed(stored));
    // Saving a setting logs its value, as the user name test shows, so the password needs its own
    // check across all log lines.
    EXPECT_FALSE(log.Any(secret));
    // A failed write must stop the test: the search in the file below would also find no secret in
    // a file that is missing or empty.
    ASSERT_TRUE(s.ctx.prefs().Save());
  }
  // The file on disk holds no clear text; the key file is private to the user.
  std::ifstream in(std::filesystem::path(dir.data()) / "prefs.json");
  std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file.find(secret), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((std::filesystem::path(dir.data()) / "settings.key").c_str(), &st), 0);
  // The octal mask 077 covers the group's and others' permissions. A file of mode 0600 gives 0
  // here, while 0644 would give 044 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // The new run can open the password only by using the key file left in the same directory, so
  // losing that file means losing the stored password.
  Store again(dir.data());
  EXPECT_EQ(again.gs->Password(), secret);

  // A sealed value moved to another key, or changed, does not open.
  std::string sealed = again.ctx.prefs().GetString("MyGame.password");
  // The Store above has already read its password and would go on answering from memory, so the
  // altered text needs a GameStates that has not read it.
  Store other(dir.data());
  // The length stays the same and only the last four characters differ, so the refusal comes from
  // the changed content and not from a cut text.
  other.ctx.prefs().SetString("MyGame.password", sealed.substr(0, sealed.size() - 4) + "AAA=");
  EXPECT_EQ(other.gs->Password(), "");
  EXPECT_GE(other.ctx.logger().Count(engine::LogType::Error), 1);
  foundation::ProtectedText p(dir.data());
  // The settings key is part of the seal: the unchanged text opens under MyGame.password and is
  // refused under MyGame.username. Renaming the setting would therefore make stored passwords
  // unreadable.
  EXPECT_FALSE(p.Open(sealed, "MyGame.username").has_value());
  EXPECT_EQ(p.Open(sealed, "MyGame.password").value_or(""), secret);
}

// The digest against the plain EVP one over every tail length of one to three blocks (the length's place
// moves to a second padding block from 56 bytes on), with every byte value, and two known ones.
TEST(GameStates, Sha256HexAgreesWithOpenSslAtEveryBlockEdge) {
  // Hex output makes both sides directly comparable; EVP_Digest returns 1 on success, and checking
  // it keeps a failed reference from being used unnoticed.
  auto reference = [](std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr), 1);
    return engine::ToHex(md, n);
  };
  EXPECT_EQ(foundation::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(foundation::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::mt19937 rng(7);
  // Padding needs at least 9 bytes, one marker and eight for the length, so 55 bytes still fit one
  // 64-byte block (55 + 9 = 64) and 56 need a second. Lengths up to 200 pass that edge again at
  // 119 and 120, and at 183 and 184.
  for (size_t len = 0; len <= 200; ++len) {
    std::string text(len, '\0');
    // The bytes include zeros and values above 127, so code that stops at a zero or widens a
    // signed char wrongly would show up.
    for (char& c : text) c = static_cast<char>(rng() & 0xff);
    EXPECT_EQ(foundation::Sha256Hex(text), reference(text)) << len << " bytes";
  }
  const std::string id(32, 'f');
  EXPECT_EQ(foundation::Sha256Hex(id), reference(id));
}

TEST(GameStates, ACorruptStoreStartsEmptyWithoutCrashing) {
  appfakes::TempAppDir dir;
  {
    std::ofstream out(std::filesystem::path(dir.data()) / "prefs.json");
    // The first entry looks readable but the document is broken, and nothing is salvaged from it:
    // the user id reads as 0, not 5.
    out << "{ \"MyGame.userId\": \"5\", garbage";
  }
  Store s(dir.data());
  EXPECT_EQ(s.gs->UserId(), 0);
  EXPECT_EQ(s.gs->SkinName(), "Player01");
  // The store must remain usable after the bad load, not just empty.
  s.gs->SetUserId(9);
  EXPECT_EQ(s.gs->UserId(), 9);
  // The broken file is kept under another name, so starting empty does not destroy what was in it.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.data()) / "prefs.json.corrupt"));
}

TEST(GameStates, DerivedPropertiesFollowTheStoredValuesAndConfigs) {
  appfakes::TempAppDir dir;
  Store s(dir.data());
  GameStates& gs = *s.gs;
  gs.SetKillRobotCount(3);
  gs.SetKillPlayerCount(4);
  EXPECT_EQ(gs.KillCount(), 7);
  gs.SetTotalRound(2);
  // Two rounds leave 3 and eight leave -3, so the count is five minus the rounds played. It is not
  // clamped at zero, and a caller that displays it must expect negative values.
  EXPECT_EQ(gs.MatchCountLeftForTeamMode(), 3);
  EXPECT_FALSE(gs.CanOpenTeamMode());
  gs.SetTotalRound(8);
  EXPECT_EQ(gs.MatchCountLeftForTeamMode(), -3);
  EXPECT_TRUE(gs.CanOpenTeamMode());
  // The friend team id is still 0, its default, which reads as having no team.
  EXPECT_EQ(gs.FriendTeamIdString(), "没有队伍");
  gs.SetFriendTeamId(7);
  EXPECT_EQ(gs.FriendTeamIdString(), "队伍7");

  EXPECT_EQ(gs.GameInfo().title, "单人模式");
  gs.SetIsTeamMode(true);
  // Comparing addresses shows that GameInfo refers to the config's own object, so a change in the
  // config is seen without setting the mode again.
  EXPECT_EQ(&gs.GameInfo(), gs.appConfig().teamModeGaemInfo);
  EXPECT_EQ(gs.GameInfo().playerPerTeam, 2);

  // The asset service takes ownership and hands back a reference, so app stays usable after the
  // unique_ptr has been moved away.
  auto& app = s.ctx.Service<foundation::ConfigAssets>().Add("test/LocalApp", std::make_unique<foundation::AppConfig>());
  app.gateHost = "gate.example";
  app.gatePort = 9000;
  app.localGateHost = "10.0.0.2";
  app.localGatePort = 7000;
  gs.SetAppConfig(&app);
  EXPECT_EQ(gs.GateHost(), "gate.example");
  EXPECT_EQ(gs.GatePort(), 9000);
  // Host and port switch together, and at read time: the config set earlier holds both pairs, and
  // the flag picks one.
  gs.SetIsLocalTest(true);
  EXPECT_EQ(gs.GateHost(), "10.0.0.2");
  EXPECT_EQ(gs.GatePort(), 7000);
}

TEST(GameStates, LoadingSceneIdByModeRefusesIdsOutsideTheSlots) {
  appfakes::TempAppDir dir;
  Store s(dir.data());
  GameStates& gs = *s.gs;
  // The expected results assume exactly slots 0 and 1, so the test stops here if the sample data
  // changes.
  ASSERT_EQ(gs.loadingConfig().SceneCount(), 2);
  gs.SetLoadSceneId(1);
  EXPECT_EQ(gs.CalLoadingSceneId(), 1);
  appfakes::LogLines log(s.ctx);
  // The setter accepts the id; the range is checked only when the scene is worked out. 5 lies
  // above the slots and -1 below, and both fall back to 0 with an error each.
  gs.SetLoadSceneId(5);
  EXPECT_EQ(gs.CalLoadingSceneId(), 0);
  gs.SetLoadSceneId(-1);
  EXPECT_EQ(gs.CalLoadingSceneId(), 0);
  EXPECT_EQ(s.ctx.logger().Count(engine::LogType::Error), 2);

  gs.SetLoadingMode(LoadingMode::Random);
  // The draws are checked only for staying inside the slots; whether both values turn up is left
  // open, so chance cannot fail the test.
  for (int i = 0; i < 20; ++i) {
    int id = gs.CalLoadingSceneId();
    EXPECT_TRUE(id == 0 || id == 1);
  }
  // The number is saved as raw text because the typed setter is meant for known modes. It parses
  // as an integer, so it is the mode choice, not the parser, that has to refuse it.
  gs.SaveVar("loadingMode", "7");
  EXPECT_EQ(gs.CalLoadingSceneId(), 0);
  EXPECT_TRUE(log.Has("Unknown loading mode 7", engine::LogType::Error));
}

TEST(GameStates, ASecondStoreDestroysItselfAndTheFirstSurvivesSceneLoads) {
  appfakes::TempAppDir dir;
  Store s(dir.data());
  // An empty scene is enough: the test needs a scene change, not any content.
  s.ctx.scenes().Register("Other", [](engine::Context&, engine::Scene&) {});
  engine::Node* dup = s.ctx.CreateNode("GameStates2");
  dup->AddComponent<GameStates>();
  // The step gives the second node's removal time to take effect before it is looked up.
  s.ctx.Step(0.016f);
  EXPECT_EQ(GameStates::Instance(&s.ctx), s.gs);
  EXPECT_EQ(s.ctx.FindNode("GameStates2"), nullptr);
  // The scene change is where ordinary nodes go away; both the instance and its node must still be
  // there after the next step.
  ASSERT_TRUE(s.ctx.scenes().LoadScene("Other"));
  s.ctx.Step(0.016f);
  EXPECT_EQ(GameStates::Instance(&s.ctx), s.gs);
  EXPECT_NE(s.ctx.FindNode("GameStates"), nullptr);
}

// Every stored key under its raw name: the text written, what reads back in a new run, and the
// default while nothing is stored. A key misspelt in its getter or setter fails here.
TEST(GameStates, EveryStoredKeyByItsRawName) {
  struct Row {
    const char* key;
    // The table holds plain function pointers, which works because the lambdas capture nothing and
    // get the GameStates as their argument.
    void (*set)(GameStates&);
    const char* stored;  // none: held protected, never in clear
    bool (*readBack)(GameStates&);
    bool (*byDefault)(GameStates&);
  };
// The macro puts its arguments into lambdas whose parameter is named g, so the set argument is a
// bare call on it, while readBack and byDefault write g themselves.
#define KEY_ROW(key, set, stored, readBack, byDefault)                                                     \
  Row {                                                                                                    \
    key, [](GameStates& g) { g.set; }, stored, [](GameStates& g) { return readBack; },                    \
        [](GameStates& g) { return byDefault; }                                                            \
  }
  // Each row stores something other than its default, such as volumeVO at 0 against 1; otherwise a
  // getter reading the wrong key could still pass by returning the default.
  const Row rows[] = {
      KEY_ROW("username", SetUsername("bob"), "bob", g.Username() == "bob", g.Username().empty()),
      KEY_ROW("password", SetPassword("pw-1"), nullptr, g.Password() == "pw-1", g.Password().empty()),
      KEY_ROW("lastGateHost", SetLastGateHost("10.0.0.9"), "10.0.0.9", g.LastGateHost() == "10.0.0.9",
              g.LastGateHost().empty()),
      KEY_ROW("isDeviceRegisted", SetIsDeviceRegisted(true), "True", g.IsDeviceRegisted(), !g.IsDeviceRegisted()),
      KEY_ROW("isLoginByDevice", SetIsLoginByDevice(false), "False", !g.IsLoginByDevice(), g.IsLoginByDevice()),
      KEY_ROW("isLastLoginSucceed", SetIsLastLoginSucceed(true), "True", g.IsLastLoginSucceed(),
              !g.IsLastLoginSucceed()),
      KEY_ROW("isLocalTest", SetIsLocalTest(true), "True", g.IsLocalTest(), !g.IsLocalTest()),
      KEY_ROW("isTeamMode", SetIsTeamMode(true), "True", g.IsTeamMode(), !g.IsTeamMode()),
      KEY_ROW("isFixedJoystick", SetIsFixedJoystick(false), "False", !g.IsFixedJoystick(), g.IsFixedJoystick()),
      KEY_ROW("userId", SetUserId(77), "77", g.UserId() == 77, g.UserId() == 0),
      KEY_ROW("skin", SetSkinName("Player05"), "Player05", g.SkinName() == "Player05", g.SkinName() == "Player01"),
      KEY_ROW("killRobotCount", SetKillRobotCount(3), "3", g.KillRobotCount() == 3, g.KillRobotCount() == 0),
      KEY_ROW("killPlayerCount", SetKillPlayerCount(4), "4", g.KillPlayerCount() == 4, g.KillPlayerCount() == 0),
      KEY_ROW("winCount", SetWinCount(5), "5", g.WinCount() == 5, g.WinCount() == 0),
      KEY_ROW("totalRound", SetTotalRound(6), "6", g.TotalRound() == 6, g.TotalRound() == 0),
      KEY_ROW("lastKillCount", SetLastKillCount(7), "7", g.LastKillCount() == 7, g.LastKillCount() == 0),
      KEY_ROW("lastWin", SetLastWin(true), "True", g.LastWin(), !g.LastWin()),
      KEY_ROW("loadingMode", SetLoadingMode(LoadingMode::Random), "0", g.LoadingMode() == LoadingMode::Random,
              g.LoadingMode() == LoadingMode::Specify),
      KEY_ROW("loadSceneId", SetLoadSceneId(2), "2", g.LoadSceneId() == 2, g.LoadSceneId() == 0),
      KEY_ROW("friendTeamId", SetFriendTeamId(9), "9", g.FriendTeamId() == 9, g.FriendTeamId() == 0),
      KEY_ROW("isOfflineMode", SetIsOfflineMode(true), "True", g.IsOfflineMode(), !g.IsOfflineMode()),
      KEY_ROW("isDevelopMode", SetIsDevelopMode(true), "True", g.IsDevelopMode(), !g.IsDevelopMode()),
      KEY_ROW("isMuteSound", SetIsMuteSound(true), "True", g.IsMuteSound(), !g.IsMuteSound()),
      KEY_ROW("canGetReady", SetCanGetReady(true), "True", g.CanGetReady(), !g.CanGetReady()),
      KEY_ROW("isFinishTutorial", SetIsFinishTutorial(true), "True", g.IsFinishTutorial(), !g.IsFinishTutorial()),
      KEY_ROW("isDisableMatchTutorial", SetIsDisableMatchTutorial(true), "True", g.IsDisableMatchTutorial(),
              !g.IsDisableMatchTutorial()),
      KEY_ROW("volumeMUS", SetVolumeMUS(0.5f), "0.5", g.VolumeMUS() == 0.5f, g.VolumeMUS() == 1.0f),
      KEY_ROW("volumeSFX", SetVolumeSFX(0.25f), "0.25", g.VolumeSFX() == 0.25f, g.VolumeSFX() == 1.0f),
      KEY_ROW("volumeVO", SetVolumeVO(0.0f), "0", g.VolumeVO() == 0.0f, g.VolumeVO() == 1.0f),
  };
#undef KEY_ROW
  // The count is fixed so that dropping a row is noticed; a new setting needs a row here and a new
  // number.
  ASSERT_EQ(std::size(rows), 29u);
  appfakes::TempAppDir dir;
  {
    Store s(dir.data());
    for (const Row& r : rows) {
      // The default is checked just before the row's own value is set, after the rows above have
      // been stored, so two settings sharing one key would fail here. The read also keeps the
      // default in memory, and the setter has to replace it.
      EXPECT_TRUE(r.byDefault(*s.gs)) << r.key << " before it is stored";
      r.set(*s.gs);
      const std::string full = std::string("MyGame.") + r.key;
      ASSERT_TRUE(s.ctx.prefs().HasKey(full)) << r.key;
      // The password row has no stored text to compare, since its sealed form is not known in
      // advance; it is only checked for not holding the clear one.
      if (r.stored) {
        EXPECT_EQ(s.ctx.prefs().GetString(full), r.stored) << r.key;
      } else {
        EXPECT_EQ(s.ctx.prefs().GetString(full).find("pw-1"), std::string::npos) << r.key << " is stored in clear";
      }
    }
    // Nothing else was written: every key of the store is one of the table's.
    EXPECT_EQ(s.ctx.prefs().Count(), std::size(rows));
    s.ctx.prefs().Save();
  }
  Store again(dir.data());
  // The read-back runs in a fresh Store, since the first would answer from memory and hide a
  // setter that kept a value without writing it.
  for (const Row& r : rows) EXPECT_TRUE(r.readBack(*again.gs)) << r.key << " in a new run";
  EXPECT_EQ(again.ctx.logger().Count(engine::LogType::Error), 0);
}
