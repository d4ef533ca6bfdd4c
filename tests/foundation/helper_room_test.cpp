// Ownership of a node's room view and the age of a received remote call, over a loopback room.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/net/loopback.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "foundation/helpers/scene_node_extension.h"

using namespace foundation;
using engine::Context;
namespace room = engine::room;

namespace {

class AgeProbe : public engine::Component, public room::RpcTarget {
 public:
  std::vector<float> ages;
  void DeclareRpcs(room::RpcTable& t) override { t.Add("Ping", &AgeProbe::Ping); }
  void Ping(int, const room::MessageInfo& info) { ages.push_back(SceneNodeExtension::RoundTripTime(info)); }
};

Context::Options Quiet(const char* name) {
  Context::Options o;
  o.name = name;
  o.consoleLog = false;
  return o;
}

}  // namespace

TEST(HelperRoom, ViewOwnershipAndMessageAge) {
  Context server(Quiet("server"));
  auto& loop = server.Service<room::LoopbackServer>();
  loop.SetLatency(0.1);
  Context a(Quiet("a")), b(Quiet("b"));
  engine::Harness h;
  h.Add(server);
  h.Add(a);
  h.Add(b);
  for (Context* c : {&a, &b}) {
    c->templates().Add("Ball", [](engine::Node& root) {
      root.AddComponent<room::RoomView>();
      root.AddComponent<AgeProbe>();
    });
    auto& rc = c->Service<room::RoomClient>();
    rc.UseLoopback(loop);
    ASSERT_TRUE(rc.Connect("1.0"));
    ASSERT_TRUE(h.StepUntil([&] { return rc.state() == room::ClientState::ConnectedToMaster; }, 5));
    ASSERT_TRUE(rc.JoinOrCreateRoom("R"));
    ASSERT_TRUE(h.StepUntil([&] { return rc.inRoom(); }, 5));
  }
  ASSERT_TRUE(h.StepUntil([&] { return b.Service<room::RoomClient>().playerCount() == 2; }, 5));

  engine::Node* mine = nullptr;
  {
    Context::Scope s(a);
    mine = a.Service<room::RoomClient>().Instantiate("Ball", {}, {});
  }
  ASSERT_NE(mine, nullptr);
  engine::Ref<engine::Node> remote;
  ASSERT_TRUE(h.StepUntil(
      [&] {
        remote = b.FindNode("Ball");
        if (!remote) remote = b.FindNode("Ball(Clone)");
        return static_cast<bool>(remote);
      },
      5));
  EXPECT_TRUE(SceneNodeExtension::IsMine(mine));
  EXPECT_FALSE(SceneNodeExtension::IsMine(remote.get()));
  EXPECT_FALSE(SceneNodeExtension::IsMine(a.CreateNode("plain")));
  EXPECT_FALSE(SceneNodeExtension::IsMine(nullptr));

  // Let the clocks settle, then the age of a call is about the one-way latency.
  h.StepFor(2);
  {
    Context::Scope s(a);
    ASSERT_TRUE(mine->GetComponent<room::RoomView>()->Rpc("Ping", room::Target::Others, 1));
  }
  auto* probe = remote->GetComponent<AgeProbe>();
  ASSERT_TRUE(h.StepUntil([&] { return !probe->ages.empty(); }, 5));
  EXPECT_GT(probe->ages[0], 0.05f);
  EXPECT_LT(probe->ages[0], 0.3f);

  // No server time on the message, or no room client at all: age 0.
  room::MessageInfo offline;
  offline.sentServerTime = 5;
  offline.hasServerTime = false;
  {
    Context::Scope s(b);
    EXPECT_EQ(SceneNodeExtension::RoundTripTime(offline), 0);
  }
  Context lone(Quiet("lone"));
  Context::Scope s(lone);
  room::MessageInfo stamped;
  stamped.hasServerTime = true;
  stamped.sentServerTime = 1;
  EXPECT_EQ(SceneNodeExtension::RoundTripTime(stamped), 0);
}

TEST(HelperRoom, OfflineViewsAreMine) {
  Context c(Quiet("offline"));
  Context::Scope s(c);
  auto& rc = c.Service<room::RoomClient>();
  ASSERT_TRUE(rc.SetOfflineMode(true));
  engine::Node* n = c.CreateNode("thing");
  n->AddComponent<room::RoomView>();
  EXPECT_TRUE(SceneNodeExtension::IsMine(n));
}
