// Per-frame cost of 64 moving roles in an 8-client room: every owner steers its roles by joystick
// (one mesh sample and one path per role and frame, the agents' steps) and every client follows
// the others' copies through their transform streams. The baseline is the same room with the
// same roles standing still (agents idle, copies following a still stream).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "engine/core/context.h"
#include "engine/nav/navigation_world.h"
#include "engine/net/loopback.h"
#include "engine/net/room_client.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/register_match.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"

namespace {

using engine::Context;
constexpr int kClients = 8;
constexpr int kRolesPerClient = 8;
// Side of the square walking grid. The cells lie row by row, so x 15, z 6 is entry 6 * 40 + 15 =
// 255 of 1600.
constexpr int kField = 40;
constexpr float kDt = 1.0f / 60;

Context::Options Quiet(const char* name) {
  Context::Options o;
  o.name = name;
  o.consoleLog = false;
  return o;
}

// A server and eight clients in one process, joined by loopback. The constructor brings the room
// to the point where the roles are placed and sorted by owner; from then on Frame advances it,
// stepping each context inside its own Scope.
struct MovingRoom {
  // Declared ahead of the clients and so destroyed after them, because they are given its loopback
  // service by reference.
  Context server{Quiet("server")};
  std::vector<std::unique_ptr<Context>> clients;
  std::vector<uint8_t> cells;
  // Per client, the roles it owns.
  std::vector<std::vector<match::Role*>> owned;
  // The largest number of roles found on any one client; RoomFrame compares it with the 64
  // expected.
  size_t roleCount = 0;

  MovingRoom() : cells(kField * kField, 1) {
    // A few pillars, so that paths have corners.
    for (int z = 6; z < kField; z += 9)
      for (int x = 6; x < kField; x += 9) cells[static_cast<size_t>(z * kField + x)] = 0;
    auto& loop = server.Service<engine::room::LoopbackServer>();
    loop.SetLatency(0.03);
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<Context>(Quiet("client")));
      Context& c = *clients.back();
      Context::Scope scope(c);
      foundation::SetDesignerDataRoot(c, MC_SOURCE_DIR "/data");
      foundation::RegisterEntityComponents(c.componentTypes());
      ai::RegisterAIComponents(c.componentTypes());
      match::RegisterMatchComponents(c.componentTypes());
      match::InstallMatchServices(c);
      c.templates().LoadDirectory(c, MC_SOURCE_DIR "/data/templates");
      c.CreateNode("GameStates")->AddComponent<foundation::GameStates>().SetUserId(100 + i);
      engine::NavGrid g;
      g.width = kField;
      g.height = kField;
      g.walkable = cells;
      // Each client builds its own navigation world from the same cells, before any role is
      // created.
      c.Service<engine::NavigationWorld>().Build(g);
      auto& rc = c.Service<engine::room::RoomClient>();
      rc.UseLoopback(loop);
      rc.Connect("1.0");
    }
    Run(1);
    // Client 0 asks alone and gets half a second, well over the 0.03 latency, so the room exists
    // when the others ask for the same name and they join it.
    clients[0]->Service<engine::room::RoomClient>().JoinOrCreateRoom("R");
    Run(0.5f);
    for (size_t i = 1; i < clients.size(); ++i) clients[i]->Service<engine::room::RoomClient>().JoinOrCreateRoom("R");
    Run(1);
    // Spots 0 to 63 make eight rows of eight, 4 units apart, from (4, 4) to (32, 32); each row
    // holds one client's group.
    auto at = [](int k) { return engine::Vector3{static_cast<float>(4 + (k % 8) * 4), 0, static_cast<float>(4 + (k / 8) * 4)}; };
    for (int i = 0; i < kClients; ++i) {
      Context::Scope scope(*clients[static_cast<size_t>(i)]);
      match::RoleInitData d;
      // Same number as the user id given to this client's GameStates.
      d.id = 100 + i;
      d.name = "P" + std::to_string(i);
      d.teamId = i + 1;
      match::RoleManager::Of(*clients[static_cast<size_t>(i)]).Create(at(i * kRolesPerClient), d);
    }
    {
      Context::Scope scope(*clients[0]);
      // k runs on across the groups to keep the ids distinct, while the spot comes from i and r.
      // For i = 2, r = 3, k is 16: id 1016, team 3, spot 19, which is x 16, z 12.
      int k = 0;
      for (int i = 0; i < kClients; ++i)
        for (int r = 1; r < kRolesPerClient; ++r, ++k) {
          match::RoleInitData d;
          d.id = 1000 + k;
          d.name = "Bot" + std::to_string(k);
          d.teamId = i + 1;
          d.isRobot = true;
          match::RoleManager::Of(*clients[0]).Create(at(i * kRolesPerClient + r), d);
        }
    }
    // Gives the new roles time to reach the other clients before they are counted and sorted by
    // owner.
    Run(1);
    owned.resize(clients.size());
    for (size_t i = 0; i < clients.size(); ++i) {
      for (match::Role* r : match::RoleManager::Of(*clients[i]).AllRoles())
        if (r->view()->isMine()) owned[i].push_back(r);
      roleCount = std::max(roleCount, match::RoleManager::Of(*clients[i]).AllRoles().size());
    }
  }

  // One frame of the whole room; the owners steer first when `moving`.
  void Frame(size_t frame, bool moving) {
    {
      Context::Scope s(server);
      server.Step(kDt);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      Context::Scope s(*clients[i]);
      // The set-up runs pass false, since `owned` has no entries until the end of the constructor.
      if (moving) {
        size_t k = 0;
        for (match::Role* r : owned[i]) {
          // Each role walks its own circle.
          float a = static_cast<float>(frame) * 0.02f + static_cast<float>(k++) * 0.7f + static_cast<float>(i);
          // A unit direction that turns 0.02 rad a frame, a full turn in about 314 frames. Roles
          // of one client are 0.7 rad apart: at frame 100, the second role of client 1 heads along
          // 2 + 0.7 + 1 = 3.7 rad.
          r->movement()->MoveByDir({std::cos(a), 0, std::sin(a)});
        }
      }
      clients[i]->Step(kDt);
    }
  }
  void Run(float seconds) {
    // The cast drops any fraction of a frame, so Run(1) is at most 60 frames.
    for (int f = 0; f < static_cast<int>(seconds / kDt); ++f) Frame(0, false);
  }
};

// Times the server and all eight clients together, so the result is the cost of a room frame, not
// of one client's. Building the room stays outside the measured time.
void RoomFrame(benchmark::State& state, bool moving) {
  MovingRoom room;
  if (room.roleCount != static_cast<size_t>(kClients * kRolesPerClient)) {
    state.SkipWithError(("the roles did not all arrive: " + std::to_string(room.roleCount)).c_str());
    return;
  }
  size_t frame = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    room.Frame(frame++, moving);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["roles"] = static_cast<double>(room.roleCount);
  state.counters["clients"] = kClients;
}

void BM_Room64RolesMoving(benchmark::State& state) { RoomFrame(state, true); }
void BM_Room64RolesStanding(benchmark::State& state) { RoomFrame(state, false); }
BENCHMARK(BM_Room64RolesMoving)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Room64RolesStanding)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
