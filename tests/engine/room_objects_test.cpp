// Instantiation, kept calls and their removal, late joiners, network destroy, room objects that
// follow the master, ownership transfer.
#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

std::vector<int> Pings(Probe* p) {
  std::vector<int> out;
  if (!p) return out;
  for (auto& c : p->calls)
    if (c.name == "Ping") out.push_back(std::get<int32_t>(c.args[0]));
  return out;
}

TEST(RoomObjects, InstantiationKeptCallsAndLateJoiners) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  auto data = MakeValues(5, std::string("name"), true);
  Node* made = w.client(1).Instantiate("Pair", Vector3(1, 0, 2), Quaternion::Euler(0, 90, 0), 0, data);
  ASSERT_NE(made, nullptr);
  RoomView* root = Find<RoomView>(made);
  RoomView* child = Find<RoomView>(made->child(0));
  // Ids from the creator's range, in the tree's order; data on every view.
  EXPECT_EQ(root->viewId(), 2001);
  EXPECT_EQ(child->viewId(), 2002);
  EXPECT_TRUE(root->isMine());
  EXPECT_EQ(root->owner().number, 2);
  EXPECT_EQ(root->instantiationData(), data);
  EXPECT_EQ(child->instantiationData(), data);

  ASSERT_TRUE(root->Rpc("Ping", Target::AllBuffered, 1));
  ASSERT_TRUE(root->Rpc("Ping", Target::Others, 2));
  ASSERT_TRUE(child->Rpc("Ping", Target::AllBufferedViaServer, 3));
  ASSERT_TRUE(w.Until([&] { return w.client(0).FindView(2002) && Pings(Find<Probe>(&w.client(0).FindView(2002)->node())).size() == 1; }));
  RoomView* seen = w.client(0).FindView(2001);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(seen->isMine());
  EXPECT_EQ(seen->owner().number, 2);
  EXPECT_EQ(seen->instantiationData(), data);
  EXPECT_EQ(seen->node().position(), Vector3(1, 0, 2));
  EXPECT_EQ(Pings(Find<Probe>(&seen->node())), (std::vector<int>{1, 2}));

  // A later joiner gets the object and the kept calls, not the others.
  int late = w.AddClient();
  ASSERT_TRUE(w.Join(late));
  ASSERT_TRUE(w.Until([&] { return w.client(late).FindView(2002) != nullptr; }));
  w.Step(0.2f);
  RoomView* lateRoot = w.client(late).FindView(2001);
  ASSERT_NE(lateRoot, nullptr);
  EXPECT_EQ(lateRoot->instantiationData(), data);
  EXPECT_EQ(Pings(Find<Probe>(&lateRoot->node())), (std::vector<int>{1}));
  EXPECT_EQ(Pings(Find<Probe>(&w.client(late).FindView(2002)->node())), (std::vector<int>{3}));

  // Removed kept calls are not replayed; the object still is.
  ASSERT_TRUE(root->RemoveKeptCalls());
  ASSERT_TRUE(child->RemoveKeptCalls());
  int later = w.AddClient();
  ASSERT_TRUE(w.Join(later));
  ASSERT_TRUE(w.Until([&] { return w.client(later).FindView(2002) != nullptr; }));
  w.Step(0.2f);
  EXPECT_TRUE(Pings(Find<Probe>(&w.client(later).FindView(2001)->node())).empty());
  EXPECT_TRUE(Pings(Find<Probe>(&w.client(later).FindView(2002)->node())).empty());

  // A network destroy takes it away everywhere, and from the replay.
  ASSERT_TRUE(w.client(1).Destroy(made));
  ASSERT_TRUE(w.Until([&] {
    for (int i = 0; i < 4; ++i)
      if (w.client(i).FindView(2001)) return false;
    return true;
  }));
  w.Step(0.1f);
  EXPECT_EQ(w.ctx(0).FindNode("Pair"), nullptr);
  int last = w.AddClient();
  ASSERT_TRUE(w.Join(last));
  w.Step(0.3f);
  EXPECT_EQ(w.client(last).FindView(2001), nullptr);
  EXPECT_EQ(w.loop->server().KeptCount("1.0", "R"), 0);
}

// Kept calls on a scene view, removed by player, then all (the master's start of the match).
TEST(RoomObjects, KeptCallRemovalScopes) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  ASSERT_TRUE(w.sceneView(0).Rpc("Ping", Target::AllBufferedViaServer, 10));
  ASSERT_TRUE(w.sceneView(1).Rpc("Ping", Target::AllBufferedViaServer, 20));
  ASSERT_TRUE(w.sceneView(1).Rpc("Ping", Target::AllBuffered, 21));
  w.Step(0.3f);
  auto replayed = [&] {
    int i = w.AddClient();
    EXPECT_TRUE(w.Join(i));
    w.Step(0.3f);
    return Pings(&w.sceneProbe(i));
  };
  EXPECT_EQ(replayed(), (std::vector<int>{10, 20, 21}));

  // A player removes its own; removing another's or all is the master's.
  int errors = w.Errors(1);
  EXPECT_FALSE(w.client(1).RemoveKeptCalls());
  EXPECT_FALSE(w.client(1).RemoveKeptCalls(w.client(1).FindPlayer(1)));
  EXPECT_EQ(w.Errors(1), errors + 2);
  ASSERT_TRUE(w.client(1).RemoveKeptCalls(w.client(1).localPlayer()));
  w.Step(0.2f);
  EXPECT_EQ(replayed(), (std::vector<int>{10}));
  ASSERT_TRUE(w.client(0).RemoveKeptCalls());
  w.Step(0.2f);
  EXPECT_TRUE(replayed().empty());
}

TEST(RoomObjects, ALeaversObjectsAndKeptCallsGoWithIt) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Node* ball = w.client(1).Instantiate("Ball", {}, {});
  int id = Find<RoomView>(ball)->viewId();
  ASSERT_TRUE(w.sceneView(1).Rpc("Ping", Target::AllBuffered, 1));
  ASSERT_TRUE(w.Until([&] { return w.client(0).FindView(id) != nullptr && w.sceneProbe(0).Count("Ping") == 1; }));
  ASSERT_TRUE(w.client(1).LeaveRoom());
  ASSERT_TRUE(w.Until([&] { return w.client(0).FindView(id) == nullptr; }));
  w.Step(0.1f);
  EXPECT_EQ(w.ctx(0).FindNode("Ball"), nullptr);
  // Leaving took the leaver's own copy away too.
  EXPECT_EQ(w.ctx(1).FindNode("Ball"), nullptr);
  int late = w.AddClient();
  ASSERT_TRUE(w.Join(late));
  w.Step(0.3f);
  EXPECT_EQ(w.client(late).FindView(id), nullptr);
  EXPECT_EQ(w.sceneProbe(late).Count("Ping"), 0);
}

// Room objects and scene views belong to the master of the moment.
TEST(RoomObjects, RoomObjectsFollowTheMaster) {
  RoomWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  int errors = w.Errors(1);
  EXPECT_EQ(w.client(1).InstantiateRoomObject("Ball", {}, {}), nullptr);
  EXPECT_EQ(w.Errors(1), errors + 1);

  Node* robot = w.client(0).InstantiateRoomObject("Ball", {}, {}, 0, MakeValues(42));
  ASSERT_NE(robot, nullptr);
  int id = Find<RoomView>(robot)->viewId();
  EXPECT_EQ(Find<RoomView>(robot)->ownerNumber(), 0);
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(id) && w.client(2).FindView(id); }));
  EXPECT_TRUE(Find<RoomView>(robot)->isMine());
  EXPECT_FALSE(w.client(1).FindView(id)->isMine());
  EXPECT_EQ(w.client(1).FindView(id)->owner().number, 1);

  // The master leaves: player 2 is master and owns the room's views, with a notice for each.
  w.client(0).Disconnect();
  ASSERT_TRUE(w.Until([&] { return w.client(1).isMasterClient() && w.client(2).masterClient().number == 2; }));
  RoomView* kept = w.client(1).FindView(id);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->isMine());
  EXPECT_TRUE(w.sceneView(1).isMine());
  EXPECT_FALSE(w.client(2).FindView(id)->isMine());
  EXPECT_EQ(w.client(2).FindView(id)->owner().number, 2);
  auto& t = w.listener(1).transfers;
  EXPECT_NE(std::find(t.begin(), t.end(), std::make_pair(id, 2)), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), std::make_pair(1, 2)), t.end());
  EXPECT_TRUE(w.listener(1).Has("master:2"));

  // It outlives its creator, also for later joiners.
  int late = w.AddClient();
  ASSERT_TRUE(w.Join(late));
  ASSERT_TRUE(w.Until([&] { return w.client(late).FindView(id) != nullptr; }));
  EXPECT_EQ(w.client(late).FindView(id)->instantiationData(), MakeValues(42));
  EXPECT_EQ(w.client(late).FindView(id)->owner().number, 2);
}

TEST(RoomObjects, OwnershipTransfer) {
  RoomWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  Node* ball = w.client(1).Instantiate("Ball", {}, {});
  RoomView* v = Find<RoomView>(ball);
  int id = v->viewId();
  ASSERT_TRUE(w.Until([&] { return w.client(0).FindView(id) && w.client(2).FindView(id); }));

  ASSERT_TRUE(v->TransferOwnership(3));
  ASSERT_TRUE(w.Until([&] {
    for (int i = 0; i < 3; ++i)
      if (w.client(i).FindView(id)->owner().number != 3) return false;
    return true;
  }));
  EXPECT_TRUE(w.client(2).FindView(id)->isMine());
  EXPECT_FALSE(v->isMine());
  EXPECT_EQ(w.listener(2).transfers.back(), std::make_pair(id, 3));

  // No longer the owner, nor the master: refused here, nothing sent.
  int errors = w.Errors(1);
  EXPECT_FALSE(v->TransferOwnership(2));
  EXPECT_FALSE(w.client(1).Destroy(*v));
  EXPECT_EQ(w.Errors(1), errors + 2);

  // A later joiner learns the present owner.
  int late = w.AddClient();
  ASSERT_TRUE(w.Join(late));
  ASSERT_TRUE(w.Until([&] { return w.client(late).FindView(id) && w.client(late).FindView(id)->owner().number == 3; }));

  // The master may always take it back; the new owner leaving hands it to the room.
  ASSERT_TRUE(w.client(0).FindView(id)->TransferOwnership(2));
  ASSERT_TRUE(w.Until([&] { return v->isMine(); }));
  ASSERT_TRUE(v->TransferOwnership(3));
  ASSERT_TRUE(w.Until([&] { return w.client(2).FindView(id)->isMine(); }));
  w.client(2).Disconnect();
  ASSERT_TRUE(w.Until([&] { return w.client(0).FindView(id)->isMine(); }));
  EXPECT_EQ(v->owner().number, 1);
  EXPECT_EQ(w.client(0).FindView(id)->ownerNumber(), 0);
}

TEST(RoomObjects, InstantiateRefusals) {
  RoomWorld w(1);
  int errors = w.Errors(0);
  EXPECT_EQ(w.client(0).Instantiate("Ball", {}, {}), nullptr);  // not in a room
  ASSERT_TRUE(w.Join(0));
  EXPECT_EQ(w.client(0).Instantiate("Unknown", {}, {}), nullptr);
  EXPECT_EQ(w.client(0).Instantiate("NoView", {}, {}), nullptr);
  std::vector<Value> huge = {Value(std::string(70 * 1024, 'x'))};
  EXPECT_EQ(w.client(0).Instantiate("Ball", {}, {}, 0, huge), nullptr);
  EXPECT_EQ(w.Errors(0), errors + 4);
  w.Step(0.1f);
  EXPECT_EQ(w.ctx(0).FindNode("NoView"), nullptr);
}

// isMine as the view's fields and its client's state give it, asked afresh.
bool PlainIsMine(Context& ctx, const RoomView& v) {
  auto* c = ctx.FindService<RoomClient>();
  if (!c) return false;
  if (c->offlineMode()) return true;
  return c->inRoom() && c->IsLocalPlayerNumber(c->EffectiveOwner(v));
}

// A seeded walk of instantiations, room objects, transfers, master switches, network destroys,
// leaving and joining again: every view of every client answers isMine as asked afresh.
TEST(RoomObjects, IsMineFollowsEveryChangeOfOwnerRosterAndMaster) {
  RoomWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  std::mt19937 rng(3);
  std::set<int> ids = {1};
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto randomView = [&](int i) -> RoomView* {
    auto it = ids.begin();
    std::advance(it, any(static_cast<int>(ids.size())));
    return w.client(i).FindView(*it);
  };
  int checked = 0;
  for (int step = 0; step < 80; ++step) {
    SCOPED_TRACE(step);
    const int i = any(3);
    RoomClient& c = w.client(i);
    const int player = 1 + any(5);
    switch (any(7)) {
      case 0:
        if (Node* n = c.Instantiate("Ball", {}, {})) ids.insert(Find<RoomView>(n)->viewId());
        break;
      case 1:
        if (Node* n = c.InstantiateRoomObject("Ball", {}, {})) ids.insert(Find<RoomView>(n)->viewId());
        break;
      case 2:
        if (RoomView* v = randomView(i)) v->TransferOwnership(player);
        break;
      case 3: c.SetMasterClient(player); break;
      case 4:
        if (RoomView* v = randomView(i); v && v->viewId() != 1) c.Destroy(*v);
        break;
      case 5:
        if (c.inRoom()) c.LeaveRoom();
        else w.Join(i);
        break;
      default: break;
    }
    // Half of the checks inside the frame the change was made in.
    for (int k = 0; k < 2; ++k) {
      for (int j = 0; j < 3; ++j)
        for (int id : ids)
          if (RoomView* v = w.client(j).FindView(id)) {
            EXPECT_EQ(v->isMine(), PlainIsMine(w.ctx(j), *v)) << "client " << j << " view " << id;
            ++checked;
          }
      w.Step(0.1f);
    }
  }
  EXPECT_GT(checked, 500);
}

// The same over the changes of a whole connection: disconnecting mid-room, connecting and joining
// again, kicks by the master, offline mode on and off, a master leaving (the hand-over), each
// checked in the frame it was asked for and after the server answered.
TEST(RoomObjects, IsMineFollowsConnectionsKicksAndOfflineMode) {
  RoomWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  std::mt19937 rng(11);
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::set<int> ids = {1};
  int checked = 0, offline = 0, kicks = 0;
  for (int step = 0; step < 90; ++step) {
    SCOPED_TRACE(step);
    const int i = any(3);
    RoomClient& c = w.client(i);
    switch (any(8)) {
      case 0:
        if (Node* n = c.Instantiate("Ball", {}, {})) ids.insert(Find<RoomView>(n)->viewId());
        break;
      case 1:
        if (Node* n = c.InstantiateRoomObject("Ball", {}, {})) ids.insert(Find<RoomView>(n)->viewId());
        break;
      case 2: c.Disconnect(); break;
      case 3:
        if (c.isMasterClient() && c.playerCount() > 1) kicks += c.KickPlayer(c.players()[1 + any(c.playerCount() - 1)].number);
        break;
      case 4:
        if (c.state() == ClientState::Disconnected) offline += c.SetOfflineMode(true);
        else if (c.offlineMode()) c.SetOfflineMode(false);
        break;
      case 5:
        if (c.inRoom() && c.isMasterClient()) c.LeaveRoom();
        break;
      default:
        if (!c.inRoom() && c.state() != ClientState::Disconnecting && c.state() != ClientState::Leaving) w.Join(i);
        break;
    }
    for (int k = 0; k < 3; ++k) {
      if (k > 0) w.Step(0.1f);
      for (int j = 0; j < 3; ++j)
        for (int id : ids)
          if (RoomView* v = w.client(j).FindView(id)) {
            EXPECT_EQ(v->isMine(), PlainIsMine(w.ctx(j), *v)) << "client " << j << " view " << id;
            ++checked;
          }
    }
  }
  EXPECT_GT(checked, 500);
  EXPECT_GT(offline, 0);
  EXPECT_GT(kicks, 0);
}

// A view kept by a client, one it displaced (same id) and one never registered outlive the
// client: they answer for no client, then for the next one (offline, so theirs), and never
// read the client gone.
TEST(RoomObjects, ViewsOutlivingTheirClientAskTheOneOfTheMoment) {
  Context ctx(testsupport::Quiet("views"));
  Harness h;
  h.Add(ctx);
  RoomView& first = ctx.CreateNode("First")->AddComponent<RoomView>();
  first.SetSceneViewId(7);
  RoomView& second = ctx.CreateNode("Second")->AddComponent<RoomView>();
  second.SetSceneViewId(7);  // takes the id: the first is no longer in the client's list
  RoomView& third = ctx.CreateNode("Third")->AddComponent<RoomView>();
  RoomView& kept = ctx.CreateNode("Kept")->AddComponent<RoomView>();
  kept.SetSceneViewId(8);
  h.StepFor(0.05f);
  ASSERT_EQ(ctx.Service<RoomClient>().FindView(7), &second);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RoomClient& c = ctx.Service<RoomClient>();
    ASSERT_TRUE(c.SetOfflineMode(true));
    for (RoomView* v : {&first, &second, &third, &kept}) EXPECT_TRUE(v->isMine()) << v->node().name();
    ctx.RemoveService<RoomClient>();
    for (RoomView* v : {&first, &second, &third, &kept}) EXPECT_FALSE(v->isMine()) << v->node().name();
  }
}

// The client's view by id against the plain list of who holds each id: a view registering an id
// takes it (from another view too), and leaving an id (a new id, a destroy, now or at the end of
// the frame) frees it only when the view held it. A seeded walk over ids that share the client's
// look-up slots (1 and 65, ...), asked after every change and every frame.
TEST(RoomObjects, AViewFoundByIdIsTheOneHoldingItOverASeededWalk) {
  Context ctx(testsupport::Quiet("view-ids"));
  Harness h;
  h.Add(ctx);
  RoomClient& c = ctx.Service<RoomClient>();
  struct Held {
    Node* node;
    Ref<RoomView> view;
    int id;
    bool registered;
    bool dying;
  };
  std::vector<Held> views;
  std::map<int, Ref<RoomView>> holders;  // the plain list
  auto leave = [&](Held& v) {
    v.registered = false;
    auto it = holders.find(v.id);
    if (it != holders.end() && (!it->second.get() || it->second == v.view)) holders.erase(it);
  };
  const int ids[] = {1, 2, 3, 4, 65, 66, 129, 130, 193, 999};
  std::mt19937 rng(17);
  auto any = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  int checked = 0, found = 0, displaced = 0;
  auto check = [&] {
    for (int id : ids) {
      auto it = holders.find(id);
      RoomView* want = it == holders.end() ? nullptr : it->second.get();
      ASSERT_EQ(c.FindView(id), want) << id;
      ++checked;
      found += want != nullptr;
    }
    EXPECT_EQ(c.FindView(0), nullptr);
    EXPECT_EQ(c.FindView(-63), nullptr);
  };
  auto frame = [&] {
    h.StepFor(0.02f);
    for (auto& v : views)
      if (v.dying) {
        leave(v);
        v.dying = false;
      }
  };
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    // Ask for some ids first, so the look-up holds answers that the change must not leave behind.
    for (int k = 0; k < 3; ++k) c.FindView(ids[any(std::size(ids))]);
    const size_t op = views.empty() ? 0 : any(6);
    if (op == 0 || op == 1) {
      RoomView& v = ctx.CreateNode("V" + std::to_string(step))->AddComponent<RoomView>();
      const int id = ids[any(std::size(ids))];
      displaced += holders.count(id) > 0 && holders[id].get() != nullptr;
      v.SetSceneViewId(id);
      holders[id] = Ref<RoomView>(&v);
      views.push_back({&v.node(), Ref<RoomView>(&v), id, true, false});
    } else {
      Held& v = views[any(views.size())];
      if (!v.view.get() || v.dying) {
        frame();
      } else if (op == 2 || op == 3) {
        const int id = ids[any(std::size(ids))];
        displaced += holders.count(id) > 0 && holders[id].get() != nullptr && holders[id] != v.view;
        if (v.registered) leave(v);
        v.view->SetSceneViewId(id);
        v.id = id;
        v.registered = true;
        holders[id] = v.view;
      } else if (op == 4) {
        leave(v);
        ctx.DestroyImmediate(v.node);
      } else {
        // Gone at the end of the frame: found until then.
        ctx.Destroy(v.node);
        v.dying = true;
      }
    }
    check();
    if (any(4) == 0) {
      frame();
      check();
    }
  }
  EXPECT_GT(found, 2000);
  EXPECT_GT(displaced, 100);
  EXPECT_GT(checked, 15000);
}

}  // namespace
}  // namespace engine::room::testing
