#pragma once
// Clients of one loopback room, each set up as the game sets up a match client: the match,
// entity and bot component types, the repository's designer data and role template, a settings
// store with its own user id (client i has user id 11 + i). Built on the engine's room fixture.
#include <gtest/gtest.h>

#include "ai/role_ai.h"
#include "engine/core/loader.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/net/net_objects_manager.h"
#include "match/register_match.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/engine/room_test_util.h"

namespace matchtest {

using engine::room::testing::RoomWorld;

inline void SetUpMatchClient(engine::Context& c, int userId) {
  engine::Context::Scope scope(c);
  foundation::SetDesignerDataRoot(c, MC_SOURCE_DIR "/data");
  foundation::RegisterEntityComponents(c.componentTypes());
  ai::RegisterAIComponents(c.componentTypes());
  match::RegisterMatchComponents(c.componentTypes());
  match::InstallMatchServices(c);
  c.templates().LoadDirectory(c, MC_SOURCE_DIR "/data/templates");
  auto& gs = c.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
  gs.SetUserId(userId);
}

class RoleWorld {
 public:
  explicit RoleWorld(int clients, double latency = 0.05) : room(0, latency) {
    for (int i = 0; i < clients; ++i) AddClient();
  }
  int AddClient() {
    int i = room.AddClient();
    SetUpMatchClient(room.ctx(i), UserId(i));
    return i;
  }
  static int UserId(int i) { return 11 + i; }
  engine::Context& ctx(int i) { return room.ctx(i); }
  match::RoleManager& roles(int i) { return match::RoleManager::Of(ctx(i)); }
  match::NetObjectsManager& nets(int i) { return match::NetObjectsManager::Of(ctx(i)); }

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
    int n = static_cast<int>(room.contexts.size());
    room.Until([&] {
      for (int k = 0; k < n; ++k)
        if (!RoleOf(k, id)) return false;
      return true;
    });
    return r;
  }
  // Client i's copy of the role with that view id (a live role only).
  match::Role* RoleOf(int i, int viewId) { return nets(i).GetRole(viewId); }
  // Client i's copy, also after its death until its node goes.
  match::Role* NodeRole(int i, int viewId) {
    auto* v = room.client(i).FindView(viewId);
    return v ? v->node().GetComponent<match::Role>() : nullptr;
  }
  int Warnings(int i) { return ctx(i).logger().Count(engine::LogType::Warning); }
  int Errors(int i) { return ctx(i).logger().Count(engine::LogType::Error); }

  RoomWorld room;
};

}  // namespace matchtest
