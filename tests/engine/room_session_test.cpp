// Connecting, rooms, players, the master client and leaving, over the loopback transport.
#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

// Runs several room clients against one loopback server and checks joining, refusals, master
// hand-over, kicks and lost links. A request's bool only tells whether the client took it on; the
// outcome comes later, so the tests poll with Until and then read client state or the listener's
// log of callback strings. Clients are indexed from 0 but players are numbered from 1 in join
// order, so after a plain JoinAll client(1) is player 2. That offset matters wherever
// SetMasterClient, KickPlayer or a log entry names a player.
TEST(RoomSession, ConnectJoinCreateAndPlayerOrder) {
  RoomWorld w(3);
  ASSERT_TRUE(w.Connect(0));
  EXPECT_TRUE(w.listener(0).Has("connected"));
  EXPECT_TRUE(w.client(0).CreateRoom("Arena", {.maxPlayers = 4}));
  ASSERT_TRUE(w.Until([&] { return w.client(0).inRoom(); }));
  // The whole log is compared, so this also fixes the order, created before joined, and shows that
  // the creator gets no entered callback for itself.
  EXPECT_EQ(w.listener(0).log, (std::vector<std::string>{"connected", "created", "joined"}));
  ASSERT_TRUE(w.Connect(1));
  ASSERT_TRUE(w.client(1).JoinRoom("Arena"));
  ASSERT_TRUE(w.Until([&] { return w.client(1).inRoom(); }));
  EXPECT_FALSE(w.listener(1).Has("created"));
  ASSERT_TRUE(w.Join(2, "Arena"));
  // The joiner being in the room does not mean the others have heard of it, so wait for the third
  // player before comparing rosters.
  ASSERT_TRUE(w.Until([&] { return w.client(0).playerCount() == 3; }));

  for (int i = 0; i < 3; ++i) {
    auto players = w.client(i).players();
    ASSERT_EQ(players.size(), 3u);
    // The roster is ordered by player number on all three clients. On client 2, for example, k = 0
    // is the master and k = 2 is the local player.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(players[k].number, k + 1);
      EXPECT_EQ(players[k].nickname, "player" + std::to_string(k + 1));
      EXPECT_EQ(players[k].isMaster, k == 0);
      EXPECT_EQ(players[k].isLocal, k == i);
    }
    EXPECT_EQ(w.client(i).roomName(), "Arena");
    EXPECT_EQ(w.client(i).roomMaxPlayers(), 4);
  }
  EXPECT_TRUE(w.client(0).isMasterClient());
  EXPECT_TRUE(w.listener(0).Has("entered:2"));
  EXPECT_TRUE(w.listener(0).Has("entered:3"));
  EXPECT_TRUE(w.listener(1).Has("entered:3"));
  EXPECT_FALSE(w.listener(1).Has("entered:1"));  // those already there come with the join
}

// Each refusal arrives as the matching callback; the client stays connected and may try again.
TEST(RoomSession, JoinRefusals) {
  RoomWorld w(3);
  ASSERT_TRUE(w.Connect(0));
  // The creator fills the only place, so the next join is refused as full.
  ASSERT_TRUE(w.client(0).CreateRoom("Full", {.maxPlayers = 1}));
  ASSERT_TRUE(w.Until([&] { return w.client(0).inRoom(); }));
  ASSERT_TRUE(w.Connect(1));

  struct Case {
    const char* what;
    // Held as a function so that the request goes out only after the log has been cleared for its
    // case.
    std::function<bool()> request;
    const char* callback;
  } cases[] = {
      {"missing", [&] { return w.client(1).JoinRoom("Nowhere"); }, "joinFailed:NotFound"},
      {"full", [&] { return w.client(1).JoinRoom("Full"); }, "joinFailed:Full"},
      {"exists", [&] { return w.client(1).CreateRoom("Full"); }, "createFailed:AlreadyExists"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the callback of the previous case would end the wait below at once, and its
    // text would be compared instead.
    w.listener(1).log.clear();
    // True even though the server will refuse: the name is valid and the client is free to ask, so
    // the refusal can only come as a callback.
    ASSERT_TRUE(c.request());
    ASSERT_TRUE(w.Until([&] { return !w.listener(1).log.empty(); }));
    EXPECT_EQ(w.listener(1).log.back(), c.callback);
    EXPECT_EQ(w.client(1).state(), ClientState::ConnectedToMaster);
  }

  // A closed room takes nobody; only the master closes it.
  ASSERT_TRUE(w.Connect(2));
  ASSERT_TRUE(w.client(2).CreateRoom("Closed"));
  ASSERT_TRUE(w.Until([&] { return w.client(2).inRoom(); }));
  ASSERT_TRUE(w.client(2).SetRoomOpen(false));
  // The closing has to show in the room's state first, or the join below could be tried on a room
  // still open.
  ASSERT_TRUE(w.Until([&] { return !w.client(2).roomOpen(); }));
  w.listener(1).log.clear();
  ASSERT_TRUE(w.client(1).JoinRoom("Closed"));
  ASSERT_TRUE(w.Until([&] { return !w.listener(1).log.empty(); }));
  EXPECT_EQ(w.listener(1).log.back(), "joinFailed:Closed");

  // Local misuse is refused at once, with an error.
  int errors = w.Errors(1);
  EXPECT_FALSE(w.client(1).JoinRoom(""));
  EXPECT_FALSE(w.client(1).LeaveRoom());
  // One error from each call: the empty room name and leaving while in no room.
  EXPECT_EQ(w.Errors(1), errors + 2);
}

TEST(RoomSession, GameVersionsNeverMeet) {
  RoomWorld w(2);
  ASSERT_TRUE(w.Connect(0, "1.1"));
  ASSERT_TRUE(w.Connect(1, "1.2"));
  ASSERT_TRUE(w.Join(0, "Same"));
  ASSERT_TRUE(w.Join(1, "Same"));
  // Nothing is expected to happen, so there is no condition to wait for; the time lets a mistaken
  // meeting show up in the counts.
  w.Step(0.5f);
  EXPECT_EQ(w.client(0).playerCount(), 1);
  EXPECT_EQ(w.client(1).playerCount(), 1);
  // Being master as the second to join the same name shows that this client has a room of its own.
  EXPECT_TRUE(w.client(1).isMasterClient());
  EXPECT_TRUE(w.loop->server().HasRoom("1.1", "Same"));
  EXPECT_TRUE(w.loop->server().HasRoom("1.2", "Same"));
}

TEST(RoomSession, MasterLeavingHandsOverToLowestNumberAndSetMasterClient) {
  RoomWorld w(4);
  ASSERT_TRUE(w.JoinAll());
  // The master hands the role to any player (the background hand-over).
  ASSERT_TRUE(w.client(0).SetMasterClient(3));
  ASSERT_TRUE(w.Until([&] { return w.client(3).masterClient().number == 3; }));
  // client(2) is player 3, who holds the role after the call above and so may pass it on to player
  // 2.
  ASSERT_TRUE(w.client(2).SetMasterClient(2));
  // All four must agree on player 2 first, so that the change to player 1 below can only come from
  // the leaving.
  ASSERT_TRUE(w.Until([&] {
    for (int i = 0; i < 4; ++i)
      if (w.client(i).masterClient().number != 2) return false;
    return true;
  }));
  EXPECT_TRUE(w.listener(3).Has("master:2"));

  // Player 2, the master, leaves: the lowest remaining number, 1, takes over.
  ASSERT_TRUE(w.client(1).LeaveRoom());
  ASSERT_TRUE(w.Until([&] { return w.client(0).playerCount() == 3 && w.client(3).playerCount() == 3; }));
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(w.client(i).masterClient().number, 1) << i;
    EXPECT_TRUE(w.listener(i).Has("playerLeft:2"));
  }
  EXPECT_TRUE(w.client(0).isMasterClient());
  EXPECT_TRUE(w.listener(1).Has("left"));
  EXPECT_EQ(w.client(1).state(), ClientState::ConnectedToMaster);
  EXPECT_EQ(w.client(1).playerCount(), 0);
}

TEST(RoomSession, OnlyTheFirstInLineTakesOverAndOnlyFromASilentMaster) {
  RoomWorld w(4);
  ASSERT_TRUE(w.JoinAll());
  // Read from the server so that the steps below keep to its limit if the setting changes.
  const double silence = w.loop->server().settings().masterTakeOverSilence;
  // A refusal reaches the sender as a notice, logged as a warning.
  auto refusals = [&](int i) { return w.ctx(i).logger().Count(LogType::Warning); };
  auto masterEverywhere = [&](int number) {
    for (int i = 0; i < 4; ++i)
      if (w.client(i).masterClient().number != number) return false;
    return true;
  };
  // While the master (player 1) is heard, nobody else takes or gives the role.
  struct Case {
    const char* what;
    // client is an index and to a player number: {1, 3} is player 2 naming player 3, while {1, 2}
    // is player 2 naming itself.
    int client, to;
  } refused[] = {
      {"a player gives it to another", 1, 3},
      {"first in line, the master heard", 1, 2},
      {"not first in line", 2, 3},
  };
  for (const auto& k : refused) {
    int errors = refusals(k.client);
    ASSERT_TRUE(w.client(k.client).SetMasterClient(k.to)) << k.what;
    // The new warning is the server's answer. Checking the master before it arrived would pass
    // even if the switch were about to happen.
    ASSERT_TRUE(w.Until([&] { return refusals(k.client) > errors; })) << k.what;
    EXPECT_TRUE(masterEverywhere(1)) << k.what;
  }
  // The master freezes: nothing from it reaches the server past the time-out.
  auto& sim = w.client(0).networkSimulation();
  // Lag instead of a disconnect keeps player 1 in the room as master, so the role cannot move by
  // the hand-over that follows a leaving player.
  sim.settings().outgoingLag = 60000;
  sim.SetEnabled(true);
  // Stops one second short of the limit, so even the first in line is still refused.
  w.Step(static_cast<float>(silence) - 1);
  int errors = refusals(1);
  ASSERT_TRUE(w.client(1).SetMasterClient(2));
  ASSERT_TRUE(w.Until([&] { return refusals(1) > errors; })) << "not silent long enough yet";
  // One second short plus 1.5 puts the silence at least half a second past the limit.
  w.Step(1.5f);
  errors = refusals(2);
  // The silence is now long enough, but player 2 stands before player 3, so the refusal rests on
  // the order alone.
  ASSERT_TRUE(w.client(2).SetMasterClient(3));
  ASSERT_TRUE(w.Until([&] { return refusals(2) > errors; })) << "only the first in line";
  ASSERT_TRUE(w.client(1).SetMasterClient(2));
  ASSERT_TRUE(w.Until([&] { return w.client(1).isMasterClient() && w.client(3).masterClient().number == 2; }));
  EXPECT_TRUE(w.listener(2).Has("master:2"));
}

TEST(RoomSession, DisconnectLeavesTheRoomAndKickRemovesAPlayer) {
  RoomWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  w.client(2).Disconnect();
  ASSERT_TRUE(w.Until([&] { return w.client(2).state() == ClientState::Disconnected; }));
  // The disconnect is the last entry, so the left callback checked next came before it.
  EXPECT_EQ(w.listener(2).log.back(), "disconnected:ClientDisconnect");
  EXPECT_TRUE(w.listener(2).Has("left"));
  ASSERT_TRUE(w.Until([&] { return w.client(0).playerCount() == 2; }));
  EXPECT_TRUE(w.listener(0).Has("playerLeft:3"));

  // Only the master kicks.
  int errors = w.Errors(1);
  // client(1) is player 2, not the master, so the call fails locally with an error and nothing has
  // to be waited for.
  EXPECT_FALSE(w.client(1).KickPlayer(1));
  EXPECT_EQ(w.Errors(1), errors + 1);
  ASSERT_TRUE(w.client(0).KickPlayer(2));
  ASSERT_TRUE(w.Until([&] { return !w.client(1).inRoom(); }));
  EXPECT_TRUE(w.listener(1).Has("left"));
  // A kick ends the stay in the room, not the connection: the state is the same as after leaving
  // by choice.
  EXPECT_EQ(w.client(1).state(), ClientState::ConnectedToMaster);
  ASSERT_TRUE(w.Until([&] { return w.client(0).playerCount() == 1; }));
}

// IsLocalPlayerNumber keeps whether the roster lists the local player rather than looking it up:
// after every roster change, on every client, it must answer as localPlayer() does.
TEST(RoomSession, LocalNumberFollowsTheRosterThroughJoinsLeavesKicksAndOffline) {
  RoomWorld w(3);
  // Mismatches are collected instead of reported on the spot, because check runs on each poll and
  // one fault could repeat many times.
  std::vector<std::string> wrong;
  auto check = [&](const char* when) {
    for (int i = 0; i < static_cast<int>(w.contexts.size()); ++i) {
      const RoomClient& c = w.client(i);
      const int local = c.localPlayer().number;
      // The numbers given out here reach 4, so 0 to 6 also covers no player and numbers nobody
      // holds.
      for (int n = 0; n <= 6; ++n)
        if (c.IsLocalPlayerNumber(n) != (local == n))
          wrong.push_back(std::string(when) + ": client " + std::to_string(i) + " number " + std::to_string(n));
    }
  };
  auto until = [&](const char* when, const std::function<bool()>& done) {
    return w.Until([&] {
      // Checking inside the polled condition also catches a wrong answer that lasts only while the
      // roster is changing.
      check(when);
      return done();
    });
  };
  check("fresh");
  ASSERT_TRUE(w.JoinAll());
  check("joined");
  ASSERT_TRUE(w.client(1).LeaveRoom());
  ASSERT_TRUE(until("left", [&] { return !w.client(1).inRoom() && w.client(0).playerCount() == 2; }));
  ASSERT_TRUE(w.client(1).JoinRoom("R"));
  ASSERT_TRUE(until("rejoined", [&] { return w.client(1).inRoom() && w.client(2).playerCount() == 3; }));
  // Numbers are not reused: client 1 left as player 2 and, after 1 to 3 were given out, comes back
  // as 4.
  EXPECT_EQ(w.client(1).localPlayer().number, 4);
  ASSERT_TRUE(w.client(0).KickPlayer(3));
  ASSERT_TRUE(until("kicked", [&] { return !w.client(2).inRoom() && w.client(0).playerCount() == 2; }));
  w.client(0).Disconnect();
  ASSERT_TRUE(until("disconnected", [&] { return w.client(0).state() == ClientState::Disconnected && w.client(1).isMasterClient(); }));
  ASSERT_TRUE(w.client(0).SetOfflineMode(true));
  check("offline");
  w.client(0).SetNickname("alone");
  check("offline nickname");
  // Offline the room is entered within the call, so the check follows with no step between.
  ASSERT_TRUE(w.client(0).JoinOrCreateRoom("Solo"));
  check("offline room");
  EXPECT_TRUE(w.client(0).IsLocalPlayerNumber(1));
  ASSERT_TRUE(w.client(0).LeaveRoom());
  w.Step(0.1f);
  check("offline left");
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, first: " << wrong.front();
}

TEST(RoomSession, ConnectFailsWithoutServerAndServerLossIsReported) {
  RoomWorld w(2);
  {
    // A server that is gone before the connection is made.
    Context::Options o;
    o.consoleLog = false;
    auto gone = std::make_unique<Context>(o);
    // The context dies at the end of this block, leaving the client pointed at a loopback server
    // that no longer exists when it connects.
    w.client(0).UseLoopback(gone->Service<LoopbackServer>());
  }
  ASSERT_TRUE(w.client(0).Connect("1.0"));
  ASSERT_TRUE(w.Until([&] { return w.client(0).state() == ClientState::Disconnected; }));
  EXPECT_EQ(w.listener(0).log.back(), "connectFailed:ConnectFailed");

  // The server closes every connection: a client in a room leaves it, then is disconnected.
  ASSERT_TRUE(w.Join(1));
  w.loop->Configure(ServerSettings{});
  ASSERT_TRUE(w.Until([&] { return w.client(1).state() == ClientState::Disconnected; }));
  auto& log = w.listener(1).log;
  // Must stop the test here: with fewer than two entries, size() - 2 would wrap round and index
  // far outside the log.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "left");
  EXPECT_EQ(log.back(), "disconnected:ServerClosed");
  EXPECT_EQ(w.client(1).lastDisconnectCause(), DisconnectCause::ServerClosed);
}

// A server that goes away under a connected client, with calls still queued to it: the link is
// lost (in the room: left, then disconnected), and the client's later polls and sends touch
// nothing of the gone server.
TEST(RoomSession, AServerGoneUnderAConnectedClientIsALostLink) {
  RoomWorld w(1);
  Context::Options o;
  o.consoleLog = false;
  // The server gets a context of its own so that it can be destroyed while the client's world
  // lives on.
  auto server = std::make_unique<Context>(o);
  server->Service<LoopbackServer>().SetLatency(0.02);
  RoomClient& c = w.client(0);
  c.UseLoopback(server->Service<LoopbackServer>());
  auto until = [&](const std::function<bool()>& done) {
    // Steps both contexts while the server exists and only the client's after the reset, for at
    // most 600 frames, which is ten seconds of simulated time.
    for (int i = 0; i < 600 && !done(); ++i) {
      if (server) server->Step(1.0f / 60);
      w.harness.Step(1.0f / 60);
    }
    // Asked once more so that a condition met by the very last step still counts.
    return done();
  };
  ASSERT_TRUE(c.Connect("1.0"));
  ASSERT_TRUE(until([&] { return c.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(c.JoinOrCreateRoom("R"));
  ASSERT_TRUE(until([&] { return c.inRoom(); }));
  // No step follows before the reset, so this call is still on its way when the server goes.
  ASSERT_TRUE(w.sceneView(0).Rpc("Say", Target::AllViaServer, std::string("queued")));
  server.reset();
  ASSERT_TRUE(until([&] { return c.state() == ClientState::Disconnected; }));
  auto& log = w.listener(0).log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "left");
  EXPECT_EQ(log.back(), "disconnected:ConnectionLost");
  // Later frames, and a connection tried again, find the server gone.
  w.Step(0.5f);
  // Accepted again although the server is gone; the failure is reported as connectFailed, since
  // this time no connection was made that could be lost.
  ASSERT_TRUE(c.Connect("1.0"));
  ASSERT_TRUE(w.Until([&] { return c.state() == ClientState::Disconnected; }));
  EXPECT_EQ(log.back(), "connectFailed:ConnectFailed");
}

TEST(RoomSession, NicknameChangeReachesTheRoom) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  w.client(1).SetNickname("renamed");
  // Looked up by number on the other client, so the new name must have travelled through the
  // server and not just changed locally.
  ASSERT_TRUE(w.Until([&] { return w.client(0).FindPlayer(2).nickname == "renamed"; }));
}

}  // namespace
}  // namespace engine::room::testing
