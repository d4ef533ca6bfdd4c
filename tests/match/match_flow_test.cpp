// The match coordinator and the roster on the whole-match world: every client's coordinator
// carries it from matching to play alike, the roster ranks the teams as they die, a silent
// master is replaced, a client that loses every peer goes back to the login scene, and calls
// from the wrong sender or repeated announcements change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend/matching.h"
#include "engine/core/context.h"
#include "engine/nav/navigation_world.h"
#include "engine/net/room_client.h"
#include "foundation/app/app_manager.h"
#include "foundation/audio/music_player.h"
#include "foundation/config/app_config.h"
#include "foundation/config/game_info.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_movement.h"
#include "match/team/team_manager.h"
#include "tests/support/match_world.h"
#include "world/map/map_manager.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"
#include "tests/world/world_fixture.h"

namespace {

using engine::Context;
using match::GameManager;
using match::Role;
using match::TeamManager;
using testsupport::MatchWorld;
using State = GameManager::State;

// What one client reported during a test, filled by the hooks that SetUpWorld installs; `seen[i]`
// belongs to client i. `events` counts by name, and asking for a name that never fired inserts 0,
// so a test can expect 0 without checking for the key first.
struct Seen {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;  // but the level's sounds, which the audio catalogue may lack
  std::vector<std::string> scenes;
  std::map<std::string, int> events;
};

// Fixture over a world of several clients stepped together. A test calls SetUpWorld first, since
// the helpers below it use `w`, then alternates between acting on a client under its
// Context::Scope and stepping the world until the clients agree. Tests take the client index, the
// user id (index + 1) and the room number as three separate things, so convert with Number() or
// RoleById() rather than mixing them.
class MatchFlow : public ::testing::Test {
 protected:
  // Clients at the main menu, each with the match scene's coordinator (on the shared scene
  // view), roster and map registry; short waits so a match starts within seconds.
  void SetUpWorld(int clients, bool offline = false, bool teamMode = false, bool shippedScene = false,
                  int maxPlayers = 0) {
    w = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = clients, .seed = 5, .teamMode = teamMode});
    // Sized once before any hook is added: the callbacks below keep references to its elements, so
    // growing the vector later would leave them dangling.
    seen.resize(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
      Context& ctx = w->client(i);
      Context::Scope scope(ctx);
      auto* gs = foundation::GameStates::Instance(&ctx);
      gs->SetIsOfflineMode(offline);
      // The accessor is const, so the cast is what lets a test shorten the waits. It must happen
      // before the managers below are created and the world is stepped, so that the match runs
      // with these values.
      auto& info = const_cast<foundation::GameInfo&>(gs->GameInfo());
      info.startDelaySeconds = 2;
      info.countDownSeconds = 1;
      // Two places more than there are clients by default, which leaves room for robots: 4 clients
      // give 6 places and so 2 robots. A positive `maxPlayers` replaces this.
      info.maxPlayers = static_cast<uint8_t>(maxPlayers > 0 ? maxPlayers : clients + 2);
      info.maxGameStartTime = 10;
      info.respawnInterval = 1;
      Seen& s = seen[static_cast<size_t>(i)];
      ctx.logger().AddHook([&s](const std::string& m, const std::string&, engine::LogType t) {
        if (t == engine::LogType::Warning) s.warnings.push_back(m);
        // rfind with position 0 can match only at the start, so this drops messages that begin
        // with "Audio event" and keeps those that merely contain it.
        if ((t == engine::LogType::Error || t == engine::LogType::Assert) && m.rfind("Audio event", 0) != 0)
          s.errors.push_back(m);
      });
      // Records scene paths in loading order, so a test can look for a scene anywhere in the list
      // or ask for the latest with back().
      foundation::AppManager::SceneLoaded(ctx).Subscribe([&s](const std::string& path) { s.scenes.push_back(path); });
      auto& ev = ctx.Service<foundation::GameManagerEvents>();
      // std::pair deduces const char* for the names, which gives the four entries one type despite
      // their different lengths. The lambda copies the name into its own string, as the loop
      // variable ends with each pass.
      for (auto [name, e] : {std::pair{"started", &ev.GameStarted}, std::pair{"ended", &ev.GameEnded},
                             std::pair{"joined", &ev.GameJoinSucced}, std::pair{"paused", &ev.GamePaused}})
        e->Subscribe([&s, name = std::string(name)](foundation::IGameManager*) { ++s.events[name]; });

      // With the shipped scene, loading it brings the managers; building them here as well would
      // give the client two sets.
      if (shippedScene) continue;
      worldtest::AddMapManager(ctx, 2, true);
      // The roster comes before the coordinator because the coordinator is handed a reference to
      // it. The references are set by hand here, there being no scene file to fill them.
      auto& tm = ctx.CreateNode("TeamManager")->AddComponent<TeamManager>();
      tm.matching = engine::Ref<backend::Matching>(&w->matching(i));
      auto& gm = w->view(i).node().AddComponent<GameManager>();
      gm.matching = engine::Ref<backend::Matching>(&w->matching(i));
      gm.teamManager = engine::Ref<TeamManager>(&tm);
    }
  }

  // Dereferences the instance without a check, so it may be used only while the client's match
  // scene exists. AllIn tests for null before it calls this.
  GameManager& gm(int i) { return *GameManager::Instance(&w->client(i)); }
  TeamManager& tm(int i) { return *TeamManager::Instance(&w->client(i)); }
  match::RoleManager& roles(int i) { return match::RoleManager::Of(w->client(i)); }
  int Number(int i) { return w->room(i).localPlayer().number; }
  // Asks each client whether it believes itself master and returns the first that does, or -1 if
  // none does. Tests that silence the master save this index beforehand, because the answer may
  // change afterwards.
  int MasterIndex() {
    for (int i = 0; i < w->size(); ++i)
      if (w->room(i).isMasterClient()) return i;
    return -1;
  }
  // Returns null when client i has no role with that id, which the tests use as the sign that a
  // role was destroyed on that client. Each client has its own copy, so the pointer is good for
  // client i alone.
  Role* RoleById(int i, int id) {
    for (Role* r : roles(i).AllRoles())
      if (r->Id == id) return r;
    return nullptr;
  }
  // True when the clients outside `except` are all in state `s`. A client without a coordinator
  // counts as not being there, and the || stops before gm(i) would dereference null.
  bool AllIn(State s, std::vector<int> except = {}) {
    for (int i = 0; i < w->size(); ++i)
      if (std::find(except.begin(), except.end(), i) == except.end() &&
          (!GameManager::Instance(&w->client(i)) || gm(i).state != s))
        return false;
    return true;
  }
  // Steps the world until `done` holds or the time is up, at 60 steps to a second: 2 seconds are
  // 120 steps. The limit is simulated time, not wall time.
  bool Until(const std::function<bool()>& done, float seconds) {
    return w->StepUntil(done, static_cast<int>(seconds * 60));
  }
  // Compares whole messages, not parts of them, so a text with a prefix and the same text without
  // it are two different warnings.
  bool SaidWarning(int i, const std::string& text) {
    auto& ws = seen[static_cast<size_t>(i)].warnings;
    return std::find(ws.begin(), ws.end(), text) != ws.end();
  }
  // Every role of client i as "id@x,z", sorted.
  std::string RoleText(int i) {
    std::vector<std::string> out;
    for (Role* r : roles(i).AllRoles()) {
      engine::Vector3 p = r->node().position();
      std::ostringstream s;
      // Positions are rounded to a tenth of a unit, so 1.234 becomes 12. Tiny differences between
      // a role's owner and its copies mostly vanish, while a misplaced role still shows.
      s << r->Id << "@" << std::lround(p.x * 10) << "," << std::lround(p.z * 10) << (r->node().activeSelf() ? "" : "(hidden)");
      out.push_back(s.str());
    }
    // Clients may hold their roles in different orders; sorting the texts makes two clients'
    // results comparable with ==.
    std::sort(out.begin(), out.end());
    std::string text;
    for (auto& t : out) text += t + " ";
    return text;
  }
  // Allows 30 simulated seconds, far more than the start delay of 2 and the countdown of 1 need,
  // and stops as soon as the last client is running.
  bool ReachRunning() { return Until([&] { return AllIn(State::Running); }, 30); }

  std::vector<Seen> seen;  // before the world, whose clients write into it until they go
  std::unique_ptr<MatchWorld> w;
};

TEST_F(MatchFlow, FourClientsGoFromMatchingToRunningWithOneRosterAndOneMap) {
  SetUpWorld(4);
  ASSERT_TRUE(Until([&] { return AllIn(State::WaitingPlayers); }, 10));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[static_cast<size_t>(i)].events["joined"], 1) << i;
    EXPECT_EQ(w->room(i).playerCount(), 4);
  }
  ASSERT_TRUE(ReachRunning());
  // The match music plays on every client (the login scene's music player came along).
  for (int i = 0; i < 4; ++i) {
    auto* music = foundation::MusicPlayer::Instance(&w->client(i));
    ASSERT_NE(music, nullptr) << i;
    EXPECT_TRUE(music->IsPlaying()) << i;
    EXPECT_EQ(music->CurrentMusic(), foundation::MusicType::Game) << i;
  }
  const int master = MasterIndex();
  ASSERT_GE(master, 0);
  const auto* roster = w->matching(0).PlayerInfos();
  ASSERT_NE(roster, nullptr);
  // 4 clients plus the 2 spare places from SetUpWorld; the next check confirms that the spare ones
  // went to robots.
  ASSERT_EQ(roster->size(), 6u);
  EXPECT_EQ(std::count_if(roster->begin(), roster->end(), [](auto& p) { return p.is_robot(); }), 2);
  // Let every role's pose arrive everywhere.
  w->Step(30);
  // The master's view is the reference. The loop compares it with itself too, which is harmless
  // and keeps the loop simple.
  const std::string rolesAtMaster = RoleText(master);
  world::MapManager* masterMap = world::MapManager::Instance(&w->client(master));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(testsupport::RosterText(*w->matching(i).PlayerInfos()), testsupport::RosterText(*roster));
    EXPECT_EQ(roles(i).AliveCount(), 6);
    EXPECT_EQ(RoleText(i), rolesAtMaster);
    world::MapManager* map = world::MapManager::Instance(&w->client(i));
    EXPECT_EQ(map->sceneObjectID(), masterMap->sceneObjectID());
    EXPECT_EQ(map->pickableObjectID(), masterMap->pickableObjectID());
    // Without team mode each player is a team of its own, hence as many teams as roster entries.
    EXPECT_EQ(tm(i).teams.size(), 6u);
    EXPECT_EQ(seen[static_cast<size_t>(i)].events["started"], 1);
    // The robots belong to the master. Every role's node bears its player's name (a robot's made
    // up, as the server gives none), which the kill feed and the head display show.
    for (Role* r : roles(i).AllRoles()) {
      if (r->IsRobot) {
        EXPECT_EQ(r->view()->isMine(), i == master);
      }
      const match::Player* p = tm(i).GetPlayer(r->Id);
      ASSERT_TRUE(p) << r->Id;
      EXPECT_FALSE(p->name.empty()) << r->Id;
      EXPECT_EQ(r->node().name(), p->name) << r->Id;
    }
    // An online match does not pause.
    Context::Scope scope(w->client(i));
    gm(i).Pause();
    EXPECT_FALSE(gm(i).IsPaused);
    EXPECT_EQ(w->client(i).time().timeScale, 1.0f);
  }
  // Checked last so that errors logged at any stage, from matching to the pause attempt, are
  // caught.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)].errors, std::vector<std::string>{}) << i;
}

TEST_F(MatchFlow, TeamsRankAsTheyDieAndTheLastOneWinsWithStatisticsStoredOnce) {
  SetUpWorld(4);
  ASSERT_TRUE(ReachRunning());
  w->Step(30);
  const int master = MasterIndex();
  const auto& roster = *w->matching(0).PlayerInfos();
  std::vector<int> robots, humans;  // ids
  for (auto& p : roster) (p.is_robot() ? robots : humans).push_back(static_cast<int>(p.id()));
  // Client i's user id is i + 1.
  auto human = [](int client) { return client + 1; };
  // The three other clients counted on from the master, wrapping at 4. With master 2 they are
  // winner 3, other 0 and last 1, so the roles are distinct whichever client becomes master.
  const int winner = (master + 1) % 4, other = (master + 2) % 4, last = (master + 3) % 4;
  // Only the master's damage counts.
  auto kill = [&](int killerId, int victimId) {
    Context::Scope scope(w->client(master));
    Role* k = RoleById(master, killerId);
    Role* v = RoleById(master, victimId);
    ASSERT_TRUE(k && v) << killerId << " kills " << victimId;
    v->health()->TakeDamage(k->entity(), 100000);
    w->Step(12);
  };
  auto rank = [&](int i, int playerId) { return tm(i).GetTeamByPlayer(playerId)->rank; };
  // A dying team's rank is the number of teams alive just before its death: the first of six gets
  // 6, the next 5, and so on down to 2, which leaves 1 for the survivor.
  kill(human(other), robots[0]);
  kill(human(winner), human(other));  // `other` dies with one robot kill of its own
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rank(i, robots[0]), 6) << i;
    EXPECT_EQ(rank(i, human(other)), 5) << i;
  }
  kill(human(winner), robots[1]);
  kill(human(winner), human(last));
  // Two teams, the winner's and the master's, are still alive here, so the match must not have
  // ended yet. The next kill decides it.
  EXPECT_TRUE(AllIn(State::Running));
  kill(human(winner), human(master));
  ASSERT_TRUE(Until([&] { return AllIn(State::Ending); }, 2));
  // Two more seconds after the end, so that a second end event or a second stored round would have
  // shown up in the counts below.
  w->Step(120);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rank(i, robots[1]), 4);
    EXPECT_EQ(rank(i, human(last)), 3);
    EXPECT_EQ(rank(i, human(master)), 2);
    EXPECT_EQ(rank(i, human(winner)), 1);
    EXPECT_EQ(tm(i).Winnder, tm(i).GetTeamByPlayer(human(winner)));
    EXPECT_FALSE(gm(i).IsForceEndByUser());
    EXPECT_EQ(seen[static_cast<size_t>(i)].events["ended"], 1);
    auto* gs = foundation::GameStates::Instance(&w->client(i));
    EXPECT_EQ(gs->TotalRound(), 1);
    EXPECT_EQ(gs->WinCount(), i == winner ? 1 : 0);
    EXPECT_EQ(gs->LastWin(), i == winner);
  }
  // Expected statistics per client. The winner killed `other`, robots[1], `last` and the master,
  // so 1 robot and 3 players and a last kill count of 4.
  struct Expect {
    int client, rank, robots, players;
  } expects[] = {
      {winner, 1, 1, 3},
      {other, 5, 1, 0},  // its dead role's kill counts once
      {last, 3, 0, 0},
      {master, 2, 0, 0},
  };
  for (const auto& e : expects) {
    SCOPED_TRACE(e.client);
    auto* gs = foundation::GameStates::Instance(&w->client(e.client));
    EXPECT_EQ(gs->KillRobotCount(), e.robots);
    EXPECT_EQ(gs->KillPlayerCount(), e.players);
    EXPECT_EQ(gs->LastKillCount(), e.robots + e.players);
    auto& reports = w->agent(e.client).endBattles;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rank, e.rank);
    EXPECT_EQ(reports[0].isWin, e.rank == 1);
    EXPECT_EQ(reports[0].killRobotCount, e.robots);
    EXPECT_EQ(reports[0].killPlayerCount, e.players);
  }
  // Deaths after the end change nothing; leaving from the end screen disconnects.
  {
    Context::Scope scope(w->client(winner));
    // In the Ending state this goes straight to Leaving. The round was already stored at the end
    // of the match, so the total stays 1.
    gm(winner).LeaveRoom();
  }
  EXPECT_EQ(gm(winner).state, State::Leaving);
  EXPECT_EQ(foundation::GameStates::Instance(&w->client(winner))->TotalRound(), 1);
}

TEST_F(MatchFlow, AFrozenMasterIsReplacedByTheLowestNumberAndTheMatchGoesOn) {
  SetUpWorld(4);
  ASSERT_TRUE(ReachRunning());
  const int master = MasterIndex();
  int heir = -1;
  // The heir is the remaining client with the lowest room number, which need not be the one with
  // the lowest index.
  for (int i = 0; i < 4; ++i)
    if (i != master && (heir < 0 || Number(i) < Number(heir))) heir = i;
  const int masterId = master + 1;
  ASSERT_NE(RoleById(heir, masterId), nullptr);
  w->Freeze(master);
  // Waits first for the heir to take over, then for the other clients to agree and drop the old
  // master's role. Separate limits show which of the two stages failed.
  ASSERT_TRUE(Until([&] { return w->room(heir).isMasterClient(); }, 10));
  ASSERT_TRUE(Until(
      [&] {
        for (int i = 0; i < 4; ++i)
          if (i != master && (w->room(i).masterClient().number != Number(heir) || RoleById(i, masterId))) return false;
        return true;
      },
      3));
  w->Step(120);
  for (int i = 0; i < 4; ++i) {
    if (i == master) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(gm(i).state, State::Running);
    EXPECT_FALSE(gm(i).isErrorOccured);
    // The roster keeps the dropped player's entry, marked as dropped, although its role is gone.
    // So 5 of the 6 roles remain alive.
    EXPECT_TRUE(tm(i).GetPlayer(masterId)->IsDropped);
    EXPECT_EQ(roles(i).AliveCount(), 5);
  }
}

TEST_F(MatchFlow, AClientThatLosesEveryPeerEndsWithAnErrorAndReturnsToTheLogin) {
  SetUpWorld(4);
  ASSERT_TRUE(ReachRunning());
  const int master = MasterIndex();
  const int alone = (master + 1) % 4;
  // Silencing the others, the master included, leaves this client with nobody who could take over
  // or answer.
  for (int i = 0; i < 4; ++i)
    if (i != alone) w->Freeze(i);
  const std::string login = foundation::GameStates::Instance(&w->client(alone))->appConfig().sceneLogin;
  ASSERT_TRUE(Until(
      [&] {
        auto& s = seen[static_cast<size_t>(alone)].scenes;
        return std::find(s.begin(), s.end(), login) != s.end();
      },
      12));
  EXPECT_TRUE(SaidWarning(alone, "与游戏断开连接"));
  // Only the first error is shown: the own disconnection reports nothing more.
  EXPECT_FALSE(SaidWarning(alone, "与Master断开连接"));
  // Differs from the warning expected above only by its prefix, which works because SaidWarning
  // compares the whole text.
  EXPECT_FALSE(SaidWarning(alone, "错误: 与游戏断开连接"));
  EXPECT_FALSE(w->room(alone).connected());
}

TEST_F(MatchFlow, CallsOfANonMasterAndRepeatedAnnouncementsChangeNothing) {
  SetUpWorld(2);
  ASSERT_TRUE(Until([&] { return AllIn(State::WaitingPlayers); }, 10));
  const int master = MasterIndex();
  const int peer = 1 - master;
  {
    Context::Scope scope(w->client(peer));
    engine::room::RoomView& v = w->view(peer);
    // These three calls are the master's to make, but here the peer sends them, the first even
    // naming the real master as the one to be kicked.
    v.Rpc("RPCKickPlayer", engine::room::Target::All, Number(master));
    v.Rpc("RPCStartGame", engine::room::Target::AllViaServer, 0.0f);
    v.Rpc("RPCStartLoadingGame", engine::room::Target::All, 0);
    // Ready twice, and the map barrier twice: each sender counts once.
    v.Rpc("RPCWaitReady", engine::room::Target::AllBufferedViaServer);
    v.Rpc("RPCWaitReady", engine::room::Target::AllBufferedViaServer);
    v.Rpc("RPCLoadMapFinished", engine::room::Target::All);
    v.Rpc("RPCLoadMapFinished", engine::room::Target::All);
  }
  {
    Context::Scope scope(w->client(master));
    w->matching(master).StartGame();  // a roster of two humans for the map barrier
  }
  w->Step(30);
  // At least the three master calls above must have been refused. It is a lower bound, so other
  // refused calls do not break the test.
  EXPECT_GE(w->room(master).stats().refusedCalls, 3u);
  EXPECT_EQ(w->room(master).playerCount(), 2);
  EXPECT_EQ(gm(master).state, State::WaitingPlayers);
  EXPECT_EQ(gm(peer).state, State::WaitingPlayers);
  EXPECT_EQ(gm(master).WaitReadyCount(), 1);
  // Two announcements from one sender leave one entry. The roster has two humans, so the barrier
  // still waits for the master's own.
  EXPECT_EQ(gm(master).loadMapFinishedPlayers.size(), 1u);
  // Ensures that the barrier below is false because a player is absent from it, not because there
  // is no roster to compare with.
  ASSERT_NE(w->matching(master).PlayerInfos(), nullptr);
  EXPECT_FALSE(gm(master).AllLoadMapFinished());
}

TEST_F(MatchFlow, AMapSlotOutsideTheLoadingConfigIsAMatchErrorOnEveryClient) {
  SetUpWorld(2);
  ASSERT_TRUE(Until([&] { return AllIn(State::WaitingPlayers); }, 10));
  const int master = MasterIndex();
  // One slot below the valid range and one above it. The real master sends them, so the slot
  // itself is what must be rejected, not the sender.
  for (int slot : {-1, 99}) {
    Context::Scope scope(w->client(master));
    w->view(master).Rpc("RPCStartLoadingGame", engine::room::Target::All, slot);
  }
  // Read before the world is stepped: the master's own share of a call to Target::All has already
  // run by then.
  EXPECT_TRUE(gm(master).isErrorOccured);
  EXPECT_NE(gm(master).state, State::Counting);
  ASSERT_TRUE(Until([&] { return SaidWarning(0, "错误: 地图编号无效") && SaidWarning(1, "错误: 地图编号无效"); }, 1));
  w->Step(60);
  for (int i = 0; i < 2; ++i) {
    auto& scenes = seen[static_cast<size_t>(i)].scenes;
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), "Login"), scenes.end()) << i;
  }
}

TEST_F(MatchFlow, OnlyTheHeirOrTheMasterDestroysADroppedRole) {
  SetUpWorld(3);
  ASSERT_TRUE(Until([&] { return AllIn(State::WaitingPlayers); }, 10));
  w->Step(30);
  const int master = MasterIndex();
  std::vector<int> others;
  for (int i = 0; i < 3; ++i)
    if (i != master) others.push_back(i);
  // Sorted by room number, so others[0] is the client next in line as master and others[1] is not
  // entitled to destroy anything.
  std::sort(others.begin(), others.end(), [&](int a, int b) { return Number(a) < Number(b); });
  const int heir = others[0], last = others[1];
  const std::string masterName = w->room(master).localPlayer().nickname;
  const int masterId = master + 1;
  ASSERT_NE(RoleById(heir, masterId), nullptr);
  {
    Context::Scope scope(w->client(last));
    w->view(last).Rpc("RPCDestroyDroppedRole", engine::room::Target::AllBufferedViaServer, masterName);
  }
  w->Step(30);
  // The call from the client that is not next in line must leave the role on all three clients.
  // Only then does the heir send the same call, so the sender is the one difference between the
  // two halves.
  for (int i = 0; i < 3; ++i) EXPECT_NE(RoleById(i, masterId), nullptr) << i;
  {
    Context::Scope scope(w->client(heir));
    w->view(heir).Rpc("RPCDestroyDroppedRole", engine::room::Target::AllBufferedViaServer, masterName);
  }
  w->Step(30);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RoleById(i, masterId), nullptr) << i;
}

TEST_F(MatchFlow, ADeadTeammateRespawnsBesideTheLivingOne) {
  SetUpWorld(4, false, /*teamMode=*/true);
  ASSERT_TRUE(ReachRunning());
  w->Step(30);
  const int master = MasterIndex();
  match::Team* team = nullptr;
  // Six players in teams of two; any full team will do, and the loop ends up with the last one. It
  // needs a second player, as the living teammate is what keeps the team from dying.
  for (auto& t : tm(master).teams)
    if (t->players.size() == 2) team = t.get();
  ASSERT_NE(team, nullptr);
  const int deadId = team->players[0]->id, mateId = team->players[1]->id;
  {
    Context::Scope scope(w->client(master));
    RoleById(master, deadId)->health()->TakeDamage(nullptr, 100000);
  }
  // 12 steps are 0.2 seconds: enough for the death to reach the clients, yet well short of the
  // respawn interval of 1, so the player is still waiting in the checks below.
  w->Step(12);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(RoleById(i, deadId), nullptr) << i;
    EXPECT_FALSE(tm(i).GetTeamByPlayer(deadId)->IsDead()) << i;
    EXPECT_EQ(tm(i).GetTeamByPlayer(deadId)->GetPlayerToRespawn(), tm(i).GetPlayer(deadId)) << i;
  }
  ASSERT_TRUE(Until(
      [&] {
        // Both conditions are needed: the role may already exist on a client whose team is still
        // marked as respawning.
        for (int i = 0; i < 4; ++i)
          if (!RoleById(i, deadId) || tm(i).GetTeamByPlayer(deadId)->isRespawning) return false;
        return true;
      },
      4));
  w->Step(30);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Role* back = RoleById(i, deadId);
    EXPECT_TRUE(back->isRespawn());
    EXPECT_TRUE(back->node().activeSelf());
    EXPECT_LT(engine::Vector3::Distance(back->node().position(), RoleById(i, mateId)->node().position()), 2.0f);
    // Compares pointers: the player's entry must refer to the new role, not to the one that was
    // destroyed.
    EXPECT_EQ(tm(i).GetPlayer(deadId)->CurrentRole(), back);
    EXPECT_EQ(tm(i).GetTeamByPlayer(deadId)->GetPlayerToRespawn(), nullptr);
    EXPECT_EQ(gm(i).state, State::Running);
  }
}

// A team that found nobody waiting skips its players until a role loads, dies, drops or goes.
// Over a seeded walk of deaths, respawns and copies destroyed on one client (some within a frame,
// by a timer), a settled team never has a player a fresh look would respawn, on any client.
TEST_F(MatchFlow, ASettledTeamHasNobodyToRespawnThroughDeathsRespawnsAndDestroyedCopies) {
  SetUpWorld(4, false, /*teamMode=*/true);
  ASSERT_TRUE(ReachRunning());
  w->Step(30);
  // A fixed seed repeats the same walk on each run with one standard library. The distributions'
  // results may differ between libraries, so the checks at the end ask for more than zero and not
  // for exact counts.
  std::mt19937 rng(3);
  int settled = 0, waiting = 0, kills = 0, destroys = 0, respawns = 0;
  // Compares the cached answer with a fresh one. A settled team must have nobody to respawn; an
  // unsettled team that has somebody is the opposite case and is counted, so that the walk is
  // known to have reached it.
  auto check = [&](int frame) {
    for (int i = 0; i < 4; ++i) {
      TeamManager* m = TeamManager::Instance(&w->client(i));
      if (!m) continue;  // the match has ended and its scene gone
      for (auto& t : m->teams) {
        match::Player* fresh = t->GetPlayerToRespawn();
        if (t->respawnSettled()) {
          ++settled;
          EXPECT_EQ(fresh, nullptr) << "client " << i << ", team " << t->id << ", frame " << frame;
        } else if (fresh) {
          ++waiting;
        }
      }
    }
  };
  // 900 frames are 15 seconds. With one chance in 30 per frame, about 30 actions fall into the
  // walk, with quiet frames between them in which respawns can finish.
  for (int frame = 0; frame < 900; ++frame) {
    if (std::uniform_int_distribution<int>(0, 29)(rng) == 0) {
      const int i = std::uniform_int_distribution<int>(0, 3)(rng);
      std::vector<Role*> live = roles(i).AllRoles();
      if (!live.empty()) {
        Role* r = live[static_cast<size_t>(std::uniform_int_distribution<int>(0, static_cast<int>(live.size()) - 1)(rng))];
        Context::Scope scope(w->client(i));
        // Half of the actions are deaths, a quarter destroy a copy at once and a quarter destroy
        // it by a timer.
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
          case 0:
          case 1:
            // The master decides deaths; elsewhere the hit is refused.
            if (const int m = MasterIndex(); m < 0) {
              break;
            } else if (Role* there = RoleById(m, r->Id)) {
              // Switches to the master's context for the hit; the outer scope for client i applies
              // again when this one ends. The role is looked up again because the master has its
              // own copy, which may already be gone.
              Context::Scope master(w->client(m));
              there->health()->TakeDamage(nullptr, 100000);
              ++kills;
            }
            break;
          case 2:
            w->client(i).Destroy(&r->node());  // this client's copy only, between frames
            ++destroys;
            break;
          default:
            // 0.05 seconds are about 3 steps, so the node goes while the engine is inside a frame,
            // unlike the call above, which is made between frames.
            w->client(i).Destroy(&r->node(), 0.05f);  // within a later frame
            ++destroys;
            break;
        }
        // Looks at once, before any step, since a team must not count as settled even for the
        // moment between the action and the next frame.
        check(frame);
      }
    }
    const int before = static_cast<int>(roles(0).AllRoles().size());
    w->Step(1);
    // Adds 1 when client 0 holds more roles after the step than before it. A role lost in the same
    // step can hide a respawn, so this is a lower bound.
    respawns += static_cast<int>(roles(0).AllRoles().size()) > before;
    check(frame);
  }
  // The walk went through both sides and brought players back.
  EXPECT_GT(settled, 0);
  EXPECT_GT(waiting, 0);
  EXPECT_GT(kills, 0);
  EXPECT_GT(destroys, 0);
  EXPECT_GT(respawns, 0);
}

TEST_F(MatchFlow, TheShippedMatchSceneCarriesTheClientsToPlay) {
  SetUpWorld(2, false, false, /*shippedScene=*/true);
  for (int i = 0; i < 2; ++i) {
    Context::Scope scope(w->client(i));
    // Loads the scene on each client under that client's own scope; the managers that SetUpWorld
    // left out come with it.
    foundation::AppManager::Instance(&w->client(i))
        ->LoadScene(foundation::GameStates::Instance(&w->client(i))->appConfig().sceneWaitingRoom);
  }
  ASSERT_TRUE(Until([&] { return GameManager::Instance(&w->client(0)) && GameManager::Instance(&w->client(1)); }, 2));
  ASSERT_TRUE(ReachRunning()) << ::testing::PrintToString(seen[0].warnings) << ::testing::PrintToString(seen[0].errors);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(roles(i).AliveCount(), 4) << i;
    EXPECT_EQ(seen[static_cast<size_t>(i)].errors, std::vector<std::string>{}) << i;
  }
  // The level's ground is walkable but where a blocking piece stands, and the own role walks.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Context& ctx = w->client(i);
    Context::Scope scope(ctx);
    auto& nav = ctx.Service<engine::NavigationWorld>();
    ASSERT_TRUE(nav.hasNavMesh());
    world::MapManager* map = world::MapManager::Instance(&ctx);
    ASSERT_TRUE(map);
    int pieces = 0;
    for (const auto& column : map->grids())
      for (const auto& cell : column) {
        world::SceneObjectBase* so = cell.other.get();
        // Passes over empty cells, objects without info and masks with no bit above the lowest:
        // mask 1 gives 1 & ~1 = 0 and is skipped, mask 3 gives 2 and is tested. Five pieces per
        // client are enough.
        if (!so || !so->Info() || !(so->Info()->mapMask & ~1) || pieces >= 5) continue;
        ++pieces;
        engine::NavMeshHit hit;
        // No walkable point may lie within 0.5 of the piece, which shows that the mesh has a hole
        // where it stands.
        EXPECT_FALSE(nav.SamplePosition(so->node().position(), hit, 0.5f)) << so->node().path();
      }
    // Guards against passing because no blocking piece was found.
    EXPECT_GT(pieces, 0);
    Role* self = roles(i).Self();
    ASSERT_TRUE(self && self->movement());
    EXPECT_TRUE(self->movement()->CanMove());
  }
  Role* walker = roles(0).Self();
  const engine::Vector3 from = walker->node().position();
  // The movement is asked for again before each step, for 30 steps or half a second. The scope
  // closes before the step, which advances both clients.
  for (int f = 0; f < 30; ++f) {
    {
      Context::Scope scope(w->client(0));
      walker->movement()->MoveByDir({0, 0, 1});
    }
    w->Step(1);
  }
  EXPECT_GT(engine::Vector3::Distance(walker->node().position(), from), 1.0f);
}

TEST_F(MatchFlow, LeavingARunningMatchEndsItUnrecordedAndASecondLeaveGoesToTheMenu) {
  SetUpWorld(2);
  ASSERT_TRUE(ReachRunning());
  const int leaver = 1;
  {
    Context::Scope scope(w->client(leaver));
    gm(leaver).LeaveRoom();
  }
  // From a running match the first leave only ends it, marked as ended by the user, with no round
  // counted and no report sent. The second leave, below, is the one that goes to the menu.
  EXPECT_EQ(gm(leaver).state, State::Ending);
  EXPECT_TRUE(gm(leaver).IsForceEndByUser());
  EXPECT_EQ(foundation::GameStates::Instance(&w->client(leaver))->TotalRound(), 0);
  EXPECT_TRUE(w->agent(leaver).endBattles.empty());
  EXPECT_EQ(seen[leaver].events["ended"], 1);
  {
    Context::Scope scope(w->client(leaver));
    gm(leaver).LeaveRoom();
  }
  EXPECT_EQ(gm(leaver).state, State::Leaving);
  const std::string menu = foundation::GameStates::Instance(&w->client(leaver))->appConfig().sceneMainUI;
  // Tests for an empty list first, as back() on an empty vector is undefined.
  ASSERT_TRUE(Until([&] { return !seen[leaver].scenes.empty() && seen[leaver].scenes.back() == menu; }, 3));
  // The other client's match goes on without the leaver's role.
  const int stays = 1 - leaver;
  ASSERT_TRUE(Until([&] { return tm(stays).GetPlayer(leaver + 1)->IsDropped; }, 3));
  EXPECT_EQ(gm(stays).state, State::Running);
  EXPECT_FALSE(gm(stays).isErrorOccured);
}

TEST_F(MatchFlow, AClientClosingMidMatchEndsNothingAndStoresNoRound) {
  SetUpWorld(2);
  ASSERT_TRUE(ReachRunning());
  const int closing = 0;
  // Taken before the teardown, so the check below is on the change and not on a fixed total.
  const int rounds = foundation::GameStates::Instance(&w->client(closing))->TotalRound();
  {
    Context::Scope scope(w->client(closing));
    // Quit comes before the roles are destroyed, so their disappearance must be taken as the
    // application closing and not as a series of deaths that decides the match.
    w->client(closing).Quit();
    // The teardown destroys every role, as closing the application does.
    for (Role* r : roles(closing).AllRoles()) w->client(closing).Destroy(&r->node());
  }
  w->Step(5);
  EXPECT_EQ(seen[closing].events["ended"], 0);
  EXPECT_EQ(foundation::GameStates::Instance(&w->client(closing))->TotalRound(), rounds);
  EXPECT_TRUE(w->agent(closing).endBattles.empty());
}

TEST_F(MatchFlow, ARosterOfOneTeamCannotStartAndTheRoomClosesWhenTheLoadingStarts) {
  // In team mode two places make just one team, so the single client and the robot would have
  // nobody to play against.
  SetUpWorld(1, false, /*teamMode=*/true, false, /*maxPlayers=*/2);
  ASSERT_TRUE(Until([&] { return gm(0).state == State::Counting; }, 10));
  // Tells the world which room a late joiner should enter, so it must precede AddLateJoiner. The
  // -1 that follows means that the room let nobody in once the countdown had begun.
  ASSERT_TRUE(w->JoinAll(w->matching(0).RoomName));
  EXPECT_EQ(w->AddLateJoiner(), -1);
  // The match gets as far as the countdown; the roster with a single team is reported as an error
  // only afterwards.
  ASSERT_TRUE(Until([&] { return SaidWarning(0, "错误: 游戏无法正常开始"); }, 20));
}

TEST_F(MatchFlow, AMasterThatIsReadyKicksANewcomer) {
  SetUpWorld(2);
  for (int i = 0; i < 2; ++i)
    const_cast<foundation::GameInfo*>(gm(i).gameInfo)->startDelaySeconds = 60;
  ASSERT_TRUE(Until([&] { return AllIn(State::WaitingPlayers); }, 10));
  const int master = MasterIndex();
  {
    Context::Scope scope(w->client(master));
    gm(master).WaitReady();
  }
  w->Step(30);
  ASSERT_EQ(gm(master).state, State::WaitReady);
  ASSERT_TRUE(w->JoinAll(w->matching(0).RoomName));  // names the world's room for the newcomer
  const int late = w->AddLateJoiner();
  ASSERT_GE(late, 0);
  // The transcript line to look for names the sender, then the kicked player's number in brackets.
  // If the master were number 1 and the newcomer number 3, it would end in "from 1 (3)".
  const std::string kick = "rpc RPCKickPlayer view 1 from " + std::to_string(Number(master)) + " (" +
                           std::to_string(w->room(late).localPlayer().number) + ")";
  auto sawKick = [&](int i) {
    for (const std::string& line : w->TranscriptOf(i))
      if (line.find(kick) != std::string::npos) return true;
    return false;
  };
  // Both the newcomer and the other peer must have received the call, so it went to the whole room
  // and not just to the one being kicked.
  ASSERT_TRUE(Until([&] { return sawKick(late) && sawKick(1 - master); }, 2));
  EXPECT_EQ(gm(1 - master).state, State::WaitingPlayers);
}

TEST_F(MatchFlow, TeamIdsCountFromOneAgainAfterEverySceneLoad) {
  SetUpWorld(1, false, false, /*shippedScene=*/true);
  Context& ctx = w->client(0);
  Context::Scope scope(ctx);
  // Starts the count at a known point, whatever ids were taken while the world was set up.
  match::TeamIdGenerator::Reset(ctx);
  EXPECT_EQ(match::TeamIdGenerator::GenUnique(ctx), 1);
  EXPECT_EQ(match::TeamIdGenerator::GenUnique(ctx), 2);
  // The interface the matching code uses draws on the same counter, so it continues with 3 instead
  // of starting a count of its own.
  EXPECT_EQ(engine::Provided<backend::ITeamIdSource>(&ctx)->GenUnique(), 3);
  // Any scene would do; the load itself must reset the count, as the test does not call Reset
  // again.
  foundation::AppManager::Instance(&ctx)->LoadScene(foundation::GameStates::Instance(&ctx)->appConfig().sceneSettings);
  ASSERT_TRUE(Until([&] { return !seen[0].scenes.empty(); }, 2));
  EXPECT_EQ(match::TeamIdGenerator::GenUnique(ctx), 1);
}

TEST_F(MatchFlow, OfflinePauseStopsTheGameClock) {
  SetUpWorld(1, /*offline=*/true);
  ASSERT_TRUE(Until([&] { return gm(0).state == State::WaitingPlayers; }, 5));
  Context& ctx = w->client(0);
  Context::Scope scope(ctx);
  ASSERT_TRUE(gm(0).CanPause);
  gm(0).Pause();
  ASSERT_TRUE(gm(0).IsPaused);
  const double before = ctx.time().time;
  const State state = gm(0).state;
  w->Step(600);  // far past the waiting counter
  // Compares doubles exactly on purpose: a paused clock must not move at all, although the world
  // was stepped 600 times.
  EXPECT_EQ(ctx.time().time, before);
  EXPECT_EQ(gm(0).state, state);
  gm(0).Pause();
  EXPECT_TRUE(SaidWarning(0, "Pause failed: already paused"));
  gm(0).Resume();
  EXPECT_FALSE(gm(0).IsPaused);
  w->Step(10);
  EXPECT_GT(ctx.time().time, before);
  // The refused second Pause only logged its warning; the event fired once, for the first.
  EXPECT_EQ(seen[0].events["paused"], 1);
}

}  // namespace
