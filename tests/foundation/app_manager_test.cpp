/*
 * Runs the application root against fake services, from its first frame through scene loads, match
 * reports, master handover, simulated network drops and account resets. A test usually builds a
 * Shell, writes the stored values or command arguments it needs, and then calls Boot, because the
 * root reads them when it starts. After that it raises an event or calls the root directly, steps
 * the context by hand, and reads what the fakes recorded. Time passes only through those steps, so
 * loads and delayed calls need enough of them before a check.
 */
#include <gtest/gtest.h>

#include "app_support.h"
#include "engine/core/device.h"
#include "engine/core/prefs.h"
#include "foundation/app/app_manager.h"
#include "foundation/app/quality_manager.h"
#include "foundation/app/scene_loader.h"
#include "foundation/settings/game_states.h"
#include "foundation/settings/protected_text.h"

using foundation::AppManager;
using foundation::GameStates;

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// A client with fakes for every service the root calls; Boot() creates the roots the way the
// first scene does and runs the frame in which they start.
struct Shell {
  // Must come before ctx: members are built in declaration order, and the context's options are
  // made from dir.data().
  appfakes::TempAppDir dir;
  engine::Context ctx;
  engine::Context::Scope scope{ctx};
  appfakes::Room room;
  appfakes::Mixer mixer;
  appfakes::Quality quality;
  appfakes::NetSim sim;
  appfakes::Agent agent;
  appfakes::GameManager gm;
  appfakes::Player player;
  appfakes::Team team;
  appfakes::TeamManager teams;
  appfakes::Role role;
  appfakes::RoleManager roles;
  GameStates* gs = nullptr;
  AppManager* app = nullptr;
  std::vector<std::string> loaded;
  // Declared after loaded, so it is destroyed before the vector its callback appends to.
  engine::ScopedConnection loadedSub;

  // Provides the fakes and subscribes to SceneLoaded before any root exists, so nothing the roots
  // do in Boot can miss them. Scenes A and B each build one marker node, InA or InB, which lets a
  // test see whose contents are present. A test may still change a fake between this constructor
  // and Boot.
  explicit Shell(std::vector<std::string> args = {}) : ctx(appfakes::Options(dir.data(), std::move(args))) {
    appfakes::UseSampleData(ctx);
    engine::Provide<foundation::IRoomService>(ctx, &room);
    engine::Provide<foundation::IAudioMixer>(ctx, &mixer);
    engine::Provide<foundation::IQualitySettings>(ctx, &quality);
    engine::Provide<foundation::INetworkSimSettings>(ctx, &sim);
    engine::Provide<foundation::IAgent>(ctx, &agent);
    engine::Provide<foundation::IGameManager>(ctx, &gm);
    engine::Provide<foundation::ITeamManager>(ctx, &teams);
    engine::Provide<foundation::IRoleManager>(ctx, &roles);
    team.self = &player;
    teams.self = &team;
    roles.self = &role;
    ctx.scenes().Register("A", [](engine::Context& c, engine::Scene&) { c.CreateNode("InA"); });
    ctx.scenes().Register("B", [](engine::Context& c, engine::Scene&) { c.CreateNode("InB"); });
    loadedSub = AppManager::SceneLoaded(ctx).Subscribe([this](const std::string& s) { loaded.push_back(s); });
  }
  // The roots come from the first scene, as in the game.
  void Boot() {
    // A failed ASSERT leaves only Boot, not the test that called it, so the lines after Boot still
    // run and may then meet null pointers.
    ASSERT_TRUE(ctx.scenes().LoadScene("Login"));
    gs = GameStates::Instance(&ctx);
    app = AppManager::Instance(&ctx);
    ASSERT_NE(gs, nullptr);
    ASSERT_NE(app, nullptr);
    // The start logic runs in this step, so preferences that should influence it have to be
    // written before Boot.
    ctx.Step(kFrame);
  }
  // The count is the total since the Shell was built, not the number of further loads: after one
  // load, waiting for two more means passing 3. The frame limit keeps a load that never finishes
  // from hanging the test, so callers must check loaded afterwards.
  void StepUntilLoaded(size_t count, int maxFrames = 20) {
    for (int i = 0; i < maxFrames && loaded.size() < count; ++i) ctx.Step(kFrame);
  }
  // Skips roots that have already asked for their destruction, since such a node can still be
  // listed until the engine removes it.
  int RootsNamed(const std::string& name) {
    int n = 0;
    for (engine::Node* r : ctx.AllRoots())
      if (r->name() == name && !r->destroyRequested()) ++n;
    return n;
  }
  foundation::GameManagerEvents& game() { return ctx.Service<foundation::GameManagerEvents>(); }
};

}  // namespace

// The account survives only in the last case, where the stored host equals the one the start
// writes back. A missing, empty or different host clears the name and the three flags. Each case
// builds its own Shell, so neither preferences nor roots carry over to the next.
TEST(AppManager, StartClearsTheStoredAccountWhenTheGateHostIsNewOrChanged) {
  struct Case {
    const char* lastGateHost;  // null: never stored
    bool cleared;
  } cases[] = {{nullptr, true}, {"", true}, {"10.1.1.1", true}, {"127.0.0.1", false}};
  for (const Case& c : cases) {
    Shell s;
    auto& prefs = s.ctx.prefs();
    prefs.SetString("MyGame.username", "bob");
    prefs.SetString("MyGame.isDeviceRegisted", "True");
    prefs.SetString("MyGame.isLastLoginSucceed", "True");
    prefs.SetString("MyGame.isFinishTutorial", "True");
    // Null leaves the key out altogether, which is a different case from storing an empty string.
    if (c.lastGateHost) prefs.SetString("MyGame.lastGateHost", c.lastGateHost);
    s.Boot();
    const std::string shown = c.lastGateHost ? c.lastGateHost : "(none)";
    EXPECT_EQ(s.gs->Username(), c.cleared ? "" : "bob") << shown;
    EXPECT_EQ(s.gs->IsDeviceRegisted(), !c.cleared) << shown;
    EXPECT_EQ(s.gs->IsLastLoginSucceed(), !c.cleared) << shown;
    EXPECT_EQ(s.gs->IsFinishTutorial(), !c.cleared) << shown;
    EXPECT_EQ(prefs.GetString("MyGame.lastGateHost"), "127.0.0.1") << shown;
    // The room's nickname has to match the name left after the clearing, so a cleared start ends
    // with an empty nickname and not with bob.
    EXPECT_EQ(s.room.nickName, c.cleared ? "" : "bob") << shown;
  }
}

// Volumes are stored as text and reach the mixer as floats under their vca paths.
TEST(AppManager, StartAppliesTheStoredVolumesAndTheRoomAndScreenSettings) {
  Shell s;
  s.ctx.prefs().SetString("MyGame.volumeMUS", "0.5");
  s.ctx.prefs().SetString("MyGame.volumeSFX", "1");
  s.ctx.prefs().SetString("MyGame.volumeVO", "0.25");
  s.Boot();
  EXPECT_FLOAT_EQ(s.mixer.volumes["vca:/MUS"], 0.5f);
  EXPECT_FLOAT_EQ(s.mixer.volumes["vca:/SFX"], 1.0f);
  EXPECT_FLOAT_EQ(s.mixer.volumes["vca:/VO"], 0.25f);
  EXPECT_EQ(s.app->CurrSceneName(), "Login");
  EXPECT_TRUE(s.room.rpcCache);
  EXPECT_TRUE(s.quality.neverSleep);
  EXPECT_EQ(s.sim.lag, -1);  // no network test: untouched

  // One call has three effects to keep in step: the mixer, the getter and the stored text. The
  // text is the short form 0.3, without trailing digits.
  s.app->SetVolumeSFX(0.3f);
  EXPECT_FLOAT_EQ(s.mixer.volumes["vca:/SFX"], 0.3f);
  EXPECT_FLOAT_EQ(s.app->VolumeSFX(), 0.3f);
  EXPECT_EQ(s.ctx.prefs().GetString("MyGame.volumeSFX"), "0.3");
}

TEST(AppManager, NetworkTestPassesTheSimulatedConditionsOn) {
  // Mixes both ways of giving a value, after an equals sign and as the next argument; the root
  // must read them alike.
  Shell s({"-networkTest", "-incomingLag=120", "-incomingJitter=30", "-incomingLoss", "5"});
  s.Boot();
  EXPECT_EQ(s.sim.lag, 120);
  EXPECT_EQ(s.sim.jitter, 30);
  EXPECT_EQ(s.sim.loss, 5);
}

// Follows one load from request to announcement, then a load queued behind another. LoadScene
// drops a request made while a load is running, whereas LoadSceneWait keeps it until that load is
// done.
TEST(AppManager, ASecondLoadIsIgnoredWhileLoadingAndAWaitingLoadFollows) {
  Shell s;
  s.Boot();
  auto* q = foundation::QualityManager::instance(&s.ctx);
  ASSERT_NE(q, nullptr);
  s.app->LoadScene("A");
  s.app->LoadScene("B");  // same frame: ignored
  EXPECT_TRUE(s.app->isLoadingScene());
  // The quality manager is switched off for the duration of the load and on again by the time
  // SceneLoaded has been raised.
  EXPECT_FALSE(q->isActive());
  s.StepUntilLoaded(1);
  ASSERT_EQ(s.loaded, std::vector<std::string>{"A"});
  EXPECT_FALSE(s.app->isLoadingScene());
  EXPECT_TRUE(q->isActive());
  EXPECT_EQ(s.app->PrevSceneName(), "Login");
  EXPECT_EQ(s.app->CurrSceneName(), "A");
  // The extra frames would reveal B if the ignored request had been queued instead of dropped.
  for (int i = 0; i < 5; ++i) s.ctx.Step(kFrame);
  EXPECT_EQ(s.loaded.size(), 1u);

  s.app->LoadScene("A");
  s.app->LoadSceneWait("B");
  // Waits for 3 because the first A is already counted; the reload of A and the waiting B make up
  // the rest. Two loads in a row get 40 frames instead of the default 20.
  s.StepUntilLoaded(3, 40);
  EXPECT_EQ(s.loaded, (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_EQ(s.app->PrevSceneName(), "A");
  EXPECT_NE(s.ctx.FindNode("InB"), nullptr);
  // B replaces the scene before it, so the marker of A has to be gone.
  EXPECT_EQ(s.ctx.FindNode("InA"), nullptr);
}

// A load that fails must also clear the loading flag. If the flag stayed set, the later request
// for A would be ignored like any second request during a load.
TEST(AppManager, AFailedLoadKeepsTheSceneAndAnnouncesNothing) {
  Shell s;
  s.Boot();
  s.app->LoadScene("NoSuchScene");
  for (int i = 0; i < 5; ++i) s.ctx.Step(kFrame);
  EXPECT_TRUE(s.loaded.empty());
  EXPECT_FALSE(s.app->isLoadingScene());
  EXPECT_EQ(s.app->CurrSceneName(), "Login");
  s.app->LoadScene("A");
  s.StepUntilLoaded(1);
  EXPECT_EQ(s.loaded, std::vector<std::string>{"A"});
}

TEST(AppManager, PersistentRootsSurviveLoadsAndLaterDuplicatesDestroyThemselves) {
  Shell s;
  s.Boot();
  // The addresses are kept from before the loads, so the checks below prove that the very same
  // objects survived and not that equal ones were created again.
  GameStates* gs = s.gs;
  AppManager* app = s.app;
  auto* q = foundation::QualityManager::instance(&s.ctx);
  s.app->LoadScene("A");
  s.StepUntilLoaded(1);
  s.app->LoadScene("Login");  // the first scene again: its roots are duplicates now
  s.StepUntilLoaded(2);
  // Gives the duplicates from the second Login one more frame to remove themselves before the
  // roots are counted.
  s.ctx.Step(kFrame);
  EXPECT_EQ(GameStates::Instance(&s.ctx), gs);
  EXPECT_EQ(AppManager::Instance(&s.ctx), app);
  EXPECT_EQ(foundation::QualityManager::instance(&s.ctx), q);
  EXPECT_EQ(s.RootsNamed("GameStates"), 1);
  EXPECT_EQ(s.RootsNamed("AppManager"), 1);
  EXPECT_EQ(s.RootsNamed("QualityManager"), 1);
  // The root's node belongs to the kept scene, which is why replacing the current scene does not
  // take it along.
  EXPECT_EQ(app->node().scene(), &s.ctx.scenes().keptScene());
}

// Plays a match from GameStarted to GameEnded with the own role still alive, so its weapon and
// item records are pulled at the end of the match. The fakes supply the figures: rank 1 is a win,
// with 3 robot kills and 2 player kills.
TEST(AppManager, EndOfMatchReportSendsBothKillCountsAndADigestOfTheDeviceId) {
  Shell s;
  s.Boot();
  // Leaves a value behind as an earlier match would; GameStarted has to empty the record before
  // new figures go in.
  s.gs->EndBattleRecord().mode = "stale";
  s.game().GameStarted.Raise(&s.gm);
  EXPECT_EQ(s.gs->EndBattleRecord().mode, "");
  // The odd fraction shows that times are cut to whole seconds and not rounded: 95.9 is reported
  // as 95, and the fake weapon's 12.7 as 12.
  s.ctx.Step(95.9f);
  s.game().GameEnded.Raise(&s.gm);

  ASSERT_EQ(s.agent.endBattles.size(), 1u);
  EXPECT_EQ(s.agent.endBattles[0].rank, 1);
  EXPECT_TRUE(s.agent.endBattles[0].isWin);
  EXPECT_EQ(s.agent.endBattles[0].killRobot, 3);
  EXPECT_EQ(s.agent.endBattles[0].killPlayer, 2);
  ASSERT_EQ(s.agent.records.size(), 1u);
  EXPECT_EQ(s.agent.records[0].type, "JxDemoTest");
  EXPECT_EQ(s.agent.records[0].key, "EndBattleRecord");
  const std::string& text = s.agent.records[0].value;
  const std::string rawId = s.ctx.device().uniqueIdentifier();
  // Searches the whole text, so the raw identifier may not turn up in any field; the deviceId
  // field holds its SHA-256 hex digest instead.
  EXPECT_EQ(text.find(rawId), std::string::npos);
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["deviceId"], foundation::Sha256Hex(rawId));
  EXPECT_EQ(j["username"], "alice");
  EXPECT_EQ(j["mode"], "单人模式");
  EXPECT_EQ(j["killRobotCount"], 3);
  EXPECT_EQ(j["killPlayerCount"], 2);
  EXPECT_EQ(j["isWin"], true);
  EXPECT_EQ(j["skinName"], "Player01");
  EXPECT_EQ(j["stageTime"].get<double>(), 95.0);
  ASSERT_EQ(j["weaponRecords"].size(), 1u);
  EXPECT_EQ(j["weaponRecords"][0]["weaponName"], "Gun");
  EXPECT_EQ(j["weaponRecords"][0]["usedTime"].get<double>(), 12.0);
  EXPECT_EQ(j["itemRecords"][0]["itemName"], "Potion");
  // Field order is the record's declaration order.
  std::vector<std::string> keys;
  // The plain json type sorts its keys by name, so the order in the text can only be seen through
  // ordered_json.
  const auto ordered = nlohmann::ordered_json::parse(text);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "deviceId", "mode", "killRobotCount", "killPlayerCount", "isWin",
                                            "skinName", "stageTime", "weaponRecords", "itemRecords"}));
}

// The pull has to happen at the death of the own role and must not be repeated when the match
// ends, or the same weapons and items would be recorded twice. The death of another role pulls
// nothing.
TEST(AppManager, RecordsOfTheOwnRoleArePulledOnceAtItsDeath) {
  Shell s;
  s.Boot();
  s.game().GameStarted.Raise(&s.gm);
  appfakes::Role other;
  s.ctx.Service<foundation::RoleManagerEvents>().Died.Raise(&other, nullptr);
  EXPECT_EQ(other.weapons.pulls, 0);
  // Set before the event, so that the role already counts as dead when the handler and the later
  // GameEnded look at it.
  s.role.alive = false;
  s.ctx.Service<foundation::RoleManagerEvents>().Died.Raise(&s.role, nullptr);
  EXPECT_EQ(s.role.weapons.pulls, 1);
  EXPECT_EQ(s.role.inventories.pulls, 1);
  s.game().GameEnded.Raise(&s.gm);
  EXPECT_EQ(s.role.weapons.pulls, 1);
  EXPECT_EQ(s.role.inventories.pulls, 1);
  EXPECT_EQ(s.agent.records.size(), 1u);

  // Before the match runs a death pulls nothing.
  s.gm.start = false;
  s.ctx.Service<foundation::RoleManagerEvents>().Died.Raise(&s.role, nullptr);
  EXPECT_EQ(s.role.weapons.pulls, 1);
}

// Each block changes one condition: the user forced the end, the agent is not logged in, recording
// is switched off, or there is no own team. Under -noRecord the EndBattle call still goes out and
// just the detailed record is held back.
TEST(AppManager, NothingIsReportedForALeftMatchOrWithoutALoggedInSession) {
  {
    Shell s;
    s.Boot();
    s.gm.forceEnd = true;
    s.game().GameEnded.Raise(&s.gm);
    EXPECT_TRUE(s.agent.endBattles.empty());
  }
  {
    Shell s;
    s.Boot();
    s.agent.logined = false;
    s.game().GameEnded.Raise(&s.gm);
    EXPECT_TRUE(s.agent.endBattles.empty());
    EXPECT_TRUE(s.agent.records.empty());
  }
  {
    Shell s({"-noRecord"});
    s.Boot();
    s.game().GameEnded.Raise(&s.gm);
    EXPECT_EQ(s.agent.endBattles.size(), 1u);  // the agent itself skips it under noRecord
    EXPECT_TRUE(s.agent.records.empty());
  }
  {
    Shell s;
    s.Boot();
    // A missing own team is logged as an error and ends the report without a call to the agent.
    s.teams.self = nullptr;
    s.game().GameEnded.Raise(&s.gm);
    EXPECT_TRUE(s.agent.endBattles.empty());
    EXPECT_GE(s.ctx.logger().Count(engine::LogType::Error), 1);
  }
}

TEST(AppManager, GoingToTheBackgroundAsMasterHandsTheMasterRoleOn) {
  Shell s;
  s.Boot();
  // Coming to the foreground changes nothing; only the pause with true hands the role over, from 1
  // to 2 in the fake's default room.
  s.ctx.SendApplicationPause(false);
  EXPECT_EQ(s.room.master, 1);
  s.ctx.SendApplicationPause(true);
  EXPECT_EQ(s.room.master, 2);
  EXPECT_FLOAT_EQ(s.room.backgroundTimeout, 10);
  EXPECT_EQ(s.room.sends, 1);
  // No longer master: nothing more.
  s.ctx.SendApplicationPause(true);
  EXPECT_EQ(s.room.master, 2);
  EXPECT_EQ(s.room.sends, 1);

  // The next player after the master wraps around; alone in the room nobody takes over.
  s.room.players = {4, 9, 1};
  // The first handover left 2 as master, so the role is put back to the own id 1; without that
  // IsMasterClient is false and the call does nothing. With 4, 9, 1 the own id stands last, and
  // the role goes to the first entry, 4.
  s.room.master = 1;
  s.app->ChangeMasterClientIfNeedTo();
  EXPECT_EQ(s.room.master, 4);
  s.room.players = {1};
  s.room.master = 1;
  s.app->ChangeMasterClientIfNeedTo();
  EXPECT_EQ(s.room.master, 1);
}

// Rates of 0 and 100 turn the random decision into a certain one. The drop needs the network test
// and a second player in the room: without -networkTest nothing is scheduled, and alone in the
// room the client stays connected.
TEST(AppManager, NetworkTestDropsTheClientAtARandomMoment) {
  {
    Shell s({"-networkTest", "-dropRate=0"});
    s.Boot();
    appfakes::LogLines log(s.ctx);
    // The decision is taken when a join succeeds, so twenty joins at rate 0 give it twenty chances
    // to go wrong.
    for (int i = 0; i < 20; ++i) s.game().GameJoinSucced.Raise(&s.gm);
    EXPECT_FALSE(log.Any("Client will drop in"));
  }
  {
    Shell s({"-networkTest", "-dropRate=100"});
    s.Boot();
    appfakes::LogLines log(s.ctx);
    s.game().GameJoinSucced.Raise(&s.gm);
    EXPECT_TRUE(log.Has("Client will drop in", engine::LogType::Info));
    EXPECT_TRUE(s.app->IsInvoking("Drop"));
    // The moment of the drop is random, so a single step of 240 seconds is used to pass it,
    // whichever moment was drawn.
    s.ctx.Step(240);
    EXPECT_EQ(s.room.disconnects, 1);
  }
  {
    Shell s({"-networkTest", "-dropRate=100"});
    s.Boot();
    s.room.players = {1};
    s.game().GameJoinSucced.Raise(&s.gm);
    s.ctx.Step(240);
    EXPECT_EQ(s.room.disconnects, 0);
  }
  {
    Shell s({"-dropRate=100"});
    s.Boot();
    s.game().GameJoinSucced.Raise(&s.gm);
    EXPECT_FALSE(s.app->IsInvoking("Drop"));
  }
}

TEST(AppManager, AccountResetsLogOutAndReturnToTheLoginScene) {
  Shell s;
  s.Boot();
  s.gs->SetUsername("bob");
  s.gs->SetIsDeviceRegisted(true);
  // With 3, the agent still reports a login for three checks after Logout and ends it on the
  // fourth, so the root has to keep asking before it loads Login.
  s.agent.logoutCallsToFinish = 3;
  s.app->ResetDevice();
  EXPECT_EQ(s.gs->Username(), "");
  EXPECT_FALSE(s.gs->IsDeviceRegisted());
  EXPECT_EQ(s.agent.logouts, 1);
  EXPECT_EQ(s.agent.resets, 0);
  s.StepUntilLoaded(1, 120);
  EXPECT_EQ(s.loaded, std::vector<std::string>{"Login"});
  EXPECT_FALSE(s.agent.logined);

  s.agent.logined = true;
  // Left true, this flag would make the very next login check end the session again, because the
  // fake's countdown is already used up.
  s.agent.loggingOut = false;
  s.app->ResetPlayer();
  EXPECT_EQ(s.agent.resets, 1);
  s.StepUntilLoaded(2, 120);
  EXPECT_EQ(s.loaded.size(), 2u);
}

TEST(AppManager, UserInfoSoundsAndTutorial) {
  Shell s;
  s.Boot();
  // Copies the agent's figures into the settings and passes the name on to the room. The fake's
  // user has id 7, 10 rounds, 4 wins, 3 robot kills and 2 player kills.
  s.app->SyncUserInfo();
  EXPECT_EQ(s.gs->Username(), "alice");
  EXPECT_EQ(s.room.nickName, "alice");
  EXPECT_EQ(s.gs->UserId(), 7);
  EXPECT_EQ(s.gs->TotalRound(), 10);
  EXPECT_EQ(s.gs->WinCount(), 4);
  EXPECT_EQ(s.gs->KillRobotCount(), 3);
  EXPECT_EQ(s.gs->KillPlayerCount(), 2);
  s.gs->SetIsFinishTutorial(true);
  s.app->RestTutorial();
  EXPECT_FALSE(s.gs->IsFinishTutorial());
  s.app->StopAllSounds();
  EXPECT_EQ(s.mixer.stoppedBuses, std::vector<std::string>{"bus:/"});
  s.ctx.Quit();
  // Once the context is quitting the call must not reach the mixer, so the list keeps its single
  // entry.
  s.app->StopAllSounds();
  EXPECT_EQ(s.mixer.stoppedBuses.size(), 1u);
}

TEST(SceneLoader, AddsItsSceneToTheLoadedOnesWhenCreated) {
  Shell s;
  s.Boot();
  engine::Node* n = s.ctx.CreateNode("Loader");
  // The node is inactive while the component is added, so the scene name can be set before the
  // loader wakes up. The Empty node further down is active from the beginning, so its loader wakes
  // without a name and logs an error.
  n->SetActive(false);
  n->AddComponent<foundation::SceneLoader>().scene = "A";
  n->SetActive(true);
  s.ctx.Step(kFrame);
  EXPECT_NE(s.ctx.scenes().GetSceneByPath("A"), nullptr);
  EXPECT_NE(s.ctx.scenes().GetSceneByPath("Login"), nullptr);
  EXPECT_NE(s.ctx.FindNode("InA"), nullptr);
  EXPECT_NE(s.ctx.FindNode("Loader"), nullptr);
  EXPECT_TRUE(s.loaded.empty());  // not a whole-scene load

  s.ctx.CreateNode("Empty")->AddComponent<foundation::SceneLoader>();
  EXPECT_GE(s.ctx.logger().Count(engine::LogType::Error), 1);
}
