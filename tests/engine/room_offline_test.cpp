// Offline mode: a local room in which this client is master and every call runs here.
#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

TEST(RoomOffline, ALocalRoomWhereEveryCallRunsHere) {
  RoomWorld w(1);
  RoomClient& c = w.client(0);
  Listener& l = w.listener(0);
  ASSERT_TRUE(c.SetOfflineMode(true));
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(l.log.empty());  // callbacks come from the dispatch, as online
  w.Step(0.05f);
  EXPECT_EQ(l.log, (std::vector<std::string>{"connected"}));
  ASSERT_TRUE(c.JoinOrCreateRoom("Solo"));
  // The room is entered inside the call, while its callbacks wait for the next Step. The log is
  // never cleared, so the list below still opens with "connected".
  EXPECT_TRUE(c.inRoom());
  w.Step(0.05f);
  EXPECT_EQ(l.log, (std::vector<std::string>{"connected", "created", "joined"}));
  EXPECT_TRUE(c.isMasterClient());
  EXPECT_EQ(c.localPlayer().number, 1);
  EXPECT_TRUE(w.sceneView(0).isMine());

  Node* ball = c.Instantiate("Ball", {}, {}, 0, MakeValues(3));
  ASSERT_NE(ball, nullptr);
  RoomView* v = Find<RoomView>(ball);
  EXPECT_EQ(v->viewId(), 1001);
  EXPECT_TRUE(v->isMine());
  EXPECT_EQ(v->instantiationData(), MakeValues(3));
  EXPECT_NE(c.InstantiateRoomObject("Ball", {}, {}), nullptr);

  Probe* p = Find<Probe>(ball);
  struct Case {
    Target target;
    int now;    // runs inside the call
    int later;  // runs by the next frame
  } cases[] = {
      {Target::All, 1, 1},          {Target::AllBuffered, 1, 1},          {Target::MasterClient, 1, 1},
      {Target::AllViaServer, 0, 1}, {Target::AllBufferedViaServer, 0, 1}, {Target::Others, 0, 0},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.target));
    // Counts run on from case to case, so each is measured from here. The first three targets add
    // one each: AllViaServer starts at 3, must still read 3 right after the call and 4 after the
    // Step.
    int before = p->Count("Ping");
    ASSERT_TRUE(v->Rpc("Ping", k.target, 1));
    EXPECT_EQ(p->Count("Ping") - before, k.now);
    w.Step(0.05f);
    // The total since the call, not a further run: for All, a 2 here would mean the dispatch had
    // run it again.
    EXPECT_EQ(p->Count("Ping") - before, k.later);
  }
  // No server time: every message is 0 s old.
  ASSERT_TRUE(v->Rpc("Say", Target::All, std::string("x")));
  EXPECT_FALSE(c.hasServerTime());
  // Target::All ran the handler inside the call, so the last record is "Say" with no Step in
  // between.
  EXPECT_EQ(c.MessageAge(p->calls.back().info), 0.0);
  EXPECT_EQ(p->calls.back().info.sender.number, 1);

  int events = 0;
  auto sub = ScopedConnection(c.eventReceived.Subscribe([&](uint8_t, const std::vector<Value>&, const Player&) { ++events; }));
  ASSERT_TRUE(c.RaiseEvent(1, {}, ReceiverGroup::All, true));
  ASSERT_TRUE(c.RaiseEvent(1, {}, ReceiverGroup::Others, true));
  w.Step(0.05f);
  // Others has no receiver in a room of one, so two raised events give one delivery.
  EXPECT_EQ(events, 1);

  ASSERT_TRUE(c.Destroy(*v));
  w.Step(0.05f);
  // Looked up by id, since v may no longer point to a live view.
  EXPECT_EQ(c.FindView(1001), nullptr);

  ASSERT_TRUE(c.LeaveRoom());
  w.Step(0.05f);
  EXPECT_EQ(l.log.back(), "left");
  // The player's own Ball was destroyed above, so only the one from InstantiateRoomObject could
  // still be found.
  EXPECT_EQ(w.ctx(0).FindNode("Ball"), nullptr);  // the room object went with the room
  c.Disconnect();
  w.Step(0.05f);
  EXPECT_EQ(l.log.back(), "disconnected:ClientDisconnect");
  EXPECT_FALSE(c.offlineMode());
  EXPECT_FALSE(c.connected());
}

TEST(RoomOffline, OnlyWhileDisconnected) {
  RoomWorld w(1);
  ASSERT_TRUE(w.Connect(0));
  int errors = w.Errors(0);
  EXPECT_FALSE(w.client(0).SetOfflineMode(true));
  EXPECT_EQ(w.Errors(0), errors + 1);
  w.client(0).Disconnect();
  // Going offline is accepted only once the state reads Disconnected, so the test steps until it
  // does.
  ASSERT_TRUE(w.Until([&] { return w.client(0).state() == ClientState::Disconnected; }));
  EXPECT_TRUE(w.client(0).SetOfflineMode(true));
  EXPECT_FALSE(w.client(0).Connect("1.0"));
}

}  // namespace
}  // namespace engine::room::testing
