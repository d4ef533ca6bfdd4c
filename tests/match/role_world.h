#pragma once
// Roles on the whole-match harness: MatchWorld clients (fully set-up game contexts that reached
// the main menu, user id i + 1, player numbers in client order) in one room "R", with helpers to
// create roles and find every client's copy of one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "engine/nav/navigation_world.h"
#include "match/net/net_objects_manager.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/match_world.h"

namespace matchtest {

// An open walkable field of size x size cells from the origin, for roles that move.
inline void BuildOpenField(engine::Context& ctx, int size) {
  const std::vector<uint8_t> cells(static_cast<size_t>(size * size), 1);
  engine::NavGrid g;
  g.width = size;
  g.height = size;
  g.walkable = cells;
  ASSERT_TRUE(ctx.Service<engine::NavigationWorld>().Build(g));
}

class RoleWorld {
 public:
  explicit RoleWorld(int clients) : mw({.clients = clients}) {}
  explicit RoleWorld(const testsupport::MatchWorld::Options& options) : mw(options) {}

  static int UserId(int i) { return i + 1; }
  engine::Context& ctx(int i) { return mw.client(i); }
  engine::room::RoomClient& room(int i) { return mw.room(i); }
  match::RoleManager& roles(int i) { return match::RoleManager::Of(ctx(i)); }
  match::NetObjectsManager& nets(int i) { return match::NetObjectsManager::Of(ctx(i)); }

  bool JoinAll() { return mw.JoinAll("R"); }
  void Step(float seconds) { mw.Step(static_cast<int>(seconds * 60 + 0.5f)); }
  bool Until(const std::function<bool()>& done, float maxSeconds = 5) {
    return mw.StepUntil(done, static_cast<int>(maxSeconds * 60));
  }
  int AddLateJoiner() { return mw.AddLateJoiner(); }
  int KeptCalls() { return mw.server().server().KeptCount(room(0).gameVersion(), "R"); }

  static match::RoleInitData Data(int id, const std::string& name, int team, bool robot = false) {
    match::RoleInitData d;
    d.id = id;
    d.name = name;
    d.teamId = team;
    d.isRobot = robot;
    d.level = ai::RoleAILevel::Level2;
    d.skinName = "Player02";
    return d;
  }
  // Client i creates a role (its own when id is its user id) and waits until every client has it.
  match::Role* Create(int i, const match::RoleInitData& d, engine::Vector3 at = {}) {
    match::Role* r = nullptr;
    {
      engine::Context::Scope scope(ctx(i));
      r = roles(i).Create(at, d);
    }
    if (!r) return nullptr;
    int id = r->view()->viewId();
    Until([&] {
      for (int k = 0; k < mw.size(); ++k)
        if (!RoleOf(k, id)) return false;
      return true;
    });
    return r;
  }
  // Client i's copy of the role with that view id (a live role only).
  match::Role* RoleOf(int i, int viewId) { return nets(i).GetRole(viewId); }
  // Client i's copy, also after its death until its node goes.
  match::Role* NodeRole(int i, int viewId) {
    auto* v = room(i).FindView(viewId);
    return v ? v->node().GetComponent<match::Role>() : nullptr;
  }
  int Warnings(int i) { return ctx(i).logger().Count(engine::LogType::Warning); }
  int Errors(int i) { return ctx(i).logger().Count(engine::LogType::Error); }

  testsupport::MatchWorld mw;
};

}  // namespace matchtest
