// Ownership of a node's room view and the age of a received remote call, over a loopback room.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/context.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "foundation/helpers/scene_node_extension.h"
#include "tests/support/room_world.h"

using namespace foundation;
using engine::Context;
using testsupport::Quiet;
namespace room = engine::room;

namespace {

// Asks for the age inside the handler, while the message is being delivered, and keeps it for the
// test to read later.
class AgeProbe : public engine::Component, public room::RpcTarget {
 public:
  std::vector<float> ages;
  // The sender's Rpc call must use this same name to reach the handler.
  void DeclareRpcs(room::RpcTable& t) override { t.Add("Ping", &AgeProbe::Ping); }
  void Ping(int, const room::MessageInfo& info) { ages.push_back(SceneNodeExtension::RoundTripTime(info)); }
};

}  // namespace

TEST(HelperRoom, ViewOwnershipAndMessageAge) {
  room::testing::RoomWorld w(2, /*latency=*/0.1);
  // Both clients need the template: the first instantiates it, and the second one's copy must
  // carry an AgeProbe too.
  for (int i = 0; i < 2; ++i) {
    w.ctx(i).templates().Add("AgeBall", [](engine::Node& root) {
      root.AddComponent<room::RoomView>();
      root.AddComponent<AgeProbe>();
    });
  }
  ASSERT_TRUE(w.JoinAll());
  Context& a = w.ctx(0);
  Context& b = w.ctx(1);
  engine::Harness& h = w.harness;

  engine::Node* mine = nullptr;
  {
    Context::Scope s(a);
    mine = a.Service<room::RoomClient>().Instantiate("AgeBall", {}, {});
  }
  ASSERT_NE(mine, nullptr);
  engine::Ref<engine::Node> remote;
  // The copy appears on the second client only after some steps, and is looked up with and without
  // the clone suffix.
  ASSERT_TRUE(h.StepUntil(
      [&] {
        remote = b.FindNode("AgeBall");
        if (!remote) remote = b.FindNode("AgeBall(Clone)");
        return static_cast<bool>(remote);
      },
      5));
  // Four cases: the creator's own view, the other client's copy of it, a node without a view, and
  // null.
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
  // With a latency of 0.1 the age must land between 0.05 and 0.3, which leaves room for frame
  // steps and clock error.
  EXPECT_GT(probe->ages[0], 0.05f);
  EXPECT_LT(probe->ages[0], 0.3f);

  // No server time on the message, or no room client at all: age 0.
  room::MessageInfo offline;
  // The send time is nonzero, so the 0 can come only from the cleared flag.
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
  // Offline mode needs no join: a view added by hand already counts as the local player's.
  ASSERT_TRUE(rc.SetOfflineMode(true));
  engine::Node* n = c.CreateNode("thing");
  n->AddComponent<room::RoomView>();
  EXPECT_TRUE(SceneNodeExtension::IsMine(n));
}
