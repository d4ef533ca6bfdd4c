// The display flags a role's owner decides (hidden, hit highlight, shield) as every client shows
// them over a whole match: each client shows each role's flags in the order its owner showed them.
// The role sets them every frame, nearly always to what they are, so a shortcut that drops a real
// change, or lets a client other than the owner change them, shows here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/net/room_view.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/role/role_renderer.h"
#include "tests/support/short_match.h"

namespace {

using testsupport::ShortMatch;

struct Shown {
  std::string last;                 // the flags in the last frame, as "V H S" bits
  std::vector<std::string> changes;  // every value the flags took, in order
};

TEST(RoleFlagsMatch, EveryClientShowsEachRolesFlagsInTheOrderItsOwnerShowedThem) {
  constexpr int kClients = 3;
  // Per client, per role id.
  std::vector<std::map<int, Shown>> shown(kClients);
  std::map<int, int> owner;  // role id -> the client that owns it
  ShortMatch::Options o{.clients = kClients, .seed = 3};
  o.describeWorlds = false;
  o.everyFrame = [&](ShortMatch& m) {
    for (int i = 0; i < kClients; ++i) {
      engine::Context& ctx = m.world().client(i);
      engine::Context::Scope scope(ctx);
      for (match::Role* r : match::RoleManager::Of(ctx).AllRoles()) {
        match::RoleRenderer* rr = r->renderer();
        if (!rr || !r->view()) continue;
        if (r->view()->isMine()) owner[r->Id] = i;
        std::string now = std::string(rr->IsVisible() ? "1" : "0") + (rr->IsHighlight() ? "1" : "0") +
                          (rr->IsShieldActive() ? "1" : "0");
        Shown& s = shown[static_cast<size_t>(i)][r->Id];
        if (now == s.last) continue;
        s.last = now;
        s.changes.push_back(now);
      }
    }
  };
  ShortMatch m(o);
  ASSERT_TRUE(m.Run());
  int highlights = 0, ends = 0, compared = 0;
  for (const auto& [id, ownerClient] : owner) {
    SCOPED_TRACE("role " + std::to_string(id) + " owned by client " + std::to_string(ownerClient));
    const std::vector<std::string>& theirs = shown[static_cast<size_t>(ownerClient)][id].changes;
    // A highlight lasts a tenth of a second: each ends, but one begun as the role died.
    int on = 0, off = 0;
    for (size_t k = 1; k < theirs.size(); ++k) {
      on += theirs[k - 1][1] == '0' && theirs[k][1] == '1';
      off += theirs[k - 1][1] == '1' && theirs[k][1] == '0';
    }
    EXPECT_GE(off + 1, on);
    highlights += on;
    ends += off;
    for (int i = 0; i < kClients; ++i) {
      if (i == ownerClient) continue;
      SCOPED_TRACE(i);
      const std::vector<std::string>& mine = shown[static_cast<size_t>(i)][id].changes;
      // A copy goes a little before its owner's (a dead role's node is destroyed on every client
      // on its own clock): what it showed is the start of the owner's order, and nearly all of it.
      ASSERT_LE(mine.size(), theirs.size());
      EXPECT_EQ(mine, std::vector<std::string>(theirs.begin(), theirs.begin() + static_cast<long>(mine.size())));
      EXPECT_GE(mine.size() + 2, theirs.size());
      ++compared;
    }
  }
  // Only owners set the flags: no client ran a flag call that its peers then refused.
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(m.world().room(i).stats().refusedCalls, 0u) << "client " << i;
  EXPECT_GE(owner.size(), 8u) << "players and robots";
  EXPECT_EQ(compared, static_cast<int>(owner.size()) * (kClients - 1));
  EXPECT_GT(highlights, static_cast<int>(owner.size())) << "the poison hit everyone, some more than once";
  EXPECT_GE(ends, highlights - static_cast<int>(owner.size()));
  EXPECT_GT(ends, 0);
}

}  // namespace
