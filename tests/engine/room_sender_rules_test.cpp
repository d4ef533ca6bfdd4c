// Sender rules of remote calls: master-only and owner-only handlers are checked against the
// server's stamp of the sender, as of the send (kept calls and calls just before a hand-over).
#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

class Guarded : public Component, public RpcTarget {
 public:
  std::vector<int> master, owner, anyone;
  void DeclareRpcs(RpcTable& t) override {
    t.Add("MasterOnly", &Guarded::MasterOnly, SenderRule::Master);
    t.Add("OwnerOnly", &Guarded::OwnerOnly, SenderRule::Owner);
    t.Add("Anyone", &Guarded::Anyone);
  }
  void MasterOnly(int n) { master.push_back(n); }
  void OwnerOnly(int n) { owner.push_back(n); }
  void Anyone(int n) { anyone.push_back(n); }
};

void AddGuarded(RoomWorld& w, int i) {
  w.ctx(i).templates().Add("Guarded", [](Node& root) {
    root.AddComponent<RoomView>();
    root.AddComponent<Guarded>();
  });
}

Guarded* FindGuarded(Context& c, int viewId) {
  RoomView* v = c.Service<RoomClient>().FindView(viewId);
  return v ? v->node().GetComponent<Guarded>() : nullptr;
}

int Warnings(RoomWorld& w, int i) { return w.ctx(i).logger().Count(LogType::Warning); }

TEST(RoomSenderRules, ForgedCallsReachNoHandlerAnywhereAndLogOnce) {
  RoomWorld w(3, 0.05);
  for (int i = 0; i < 3; ++i) AddGuarded(w, i);
  ASSERT_TRUE(w.JoinAll());
  // Player 2 owns the object; player 1 is the master.
  Node* n = w.client(1).Instantiate("Guarded", {}, {});
  ASSERT_NE(n, nullptr);
  int id = n->GetComponent<RoomView>()->viewId();
  ASSERT_TRUE(w.Until([&] { return FindGuarded(w.ctx(0), id) && FindGuarded(w.ctx(2), id); }));
  RoomView* atMaster = w.client(0).FindView(id);
  RoomView* atOther = w.client(2).FindView(id);
  RoomView* atOwner = w.client(1).FindView(id);

  int before[3] = {Warnings(w, 0), Warnings(w, 1), Warnings(w, 2)};
  // A non-master's master-only call and a non-owner's owner-only call, twice each.
  for (int k = 0; k < 2; ++k) {
    atOther->Rpc("MasterOnly", Target::All, 1);
    atOther->Rpc("OwnerOnly", Target::All, 2);
    atMaster->Rpc("OwnerOnly", Target::AllViaServer, 3);  // the master does not own it
  }
  // The rightful senders.
  atMaster->Rpc("MasterOnly", Target::All, 10);
  atOwner->Rpc("OwnerOnly", Target::All, 20);
  atOther->Rpc("Anyone", Target::All, 30);
  w.Step(0.5f);
  for (int i = 0; i < 3; ++i) {
    Guarded* g = FindGuarded(w.ctx(i), id);
    EXPECT_EQ(g->master, std::vector<int>{10}) << "client " << i;
    EXPECT_EQ(g->owner, std::vector<int>{20}) << "client " << i;
    EXPECT_EQ(g->anyone, std::vector<int>{30}) << "client " << i;
  }
  // Each client saw two distinct forgeries (call name, sender) per foreign sender and logs each once:
  // the master and the owner refuse player 3's two and the master's one; player 3 refuses its
  // own two locally and the master's one.
  EXPECT_EQ(Warnings(w, 0) - before[0], 3);
  EXPECT_EQ(Warnings(w, 1) - before[1], 3);
  EXPECT_EQ(Warnings(w, 2) - before[2], 3);
  EXPECT_GT(w.client(1).stats().refusedCalls, 0u);
}

TEST(RoomSenderRules, ASenderIsJudgedAsOfItsSend) {
  RoomWorld w(2, 0.05);
  for (int i = 0; i < 2; ++i) AddGuarded(w, i);
  ASSERT_TRUE(w.JoinAll());
  // A room object: its owner is the master of the moment.
  Node* n = w.client(0).InstantiateRoomObject("Guarded", {}, {});
  ASSERT_NE(n, nullptr);
  int id = n->GetComponent<RoomView>()->viewId();
  ASSERT_TRUE(w.Until([&] { return FindGuarded(w.ctx(1), id) != nullptr; }));
  RoomView* atOld = w.client(0).FindView(id);

  // Kept calls of the master (owner of the room object), then a hand-over in the same batch.
  atOld->Rpc("OwnerOnly", Target::AllBuffered, 1);
  atOld->Rpc("MasterOnly", Target::AllBuffered, 2);
  atOld->Rpc("MasterOnly", Target::All, 3);
  ASSERT_TRUE(w.client(0).SetMasterClient(2));
  ASSERT_TRUE(w.Until([&] { return w.client(1).isMasterClient() && w.client(0).masterClient().number == 2; }));
  Guarded* g1 = FindGuarded(w.ctx(1), id);
  EXPECT_EQ(g1->owner, std::vector<int>{1});
  EXPECT_EQ(g1->master, (std::vector<int>{2, 3}));

  // Now the former master is refused; a later joiner gets the kept calls as they were sent.
  atOld->Rpc("MasterOnly", Target::All, 4);
  w.Step(0.3f);
  EXPECT_EQ(g1->master, (std::vector<int>{2, 3}));
  int late = w.AddClient();
  AddGuarded(w, late);
  ASSERT_TRUE(w.Join(late));
  ASSERT_TRUE(w.Until([&] { return FindGuarded(w.ctx(late), id) != nullptr; }));
  w.Step(0.3f);
  Guarded* g3 = FindGuarded(w.ctx(late), id);
  EXPECT_EQ(g3->owner, std::vector<int>{1});
  EXPECT_EQ(g3->master, std::vector<int>{2});
}

}  // namespace
}  // namespace engine::room::testing
