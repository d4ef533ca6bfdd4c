// Per-frame cost, on one client (the master), of 64 roles of an 8-client room with their room
// synchronisation: every role mirrors its flags each frame, the master deals a hit per frame
// (health calls to all) and the owners flip a state bit now and then. The baseline is the same
// client's frame with 64 nodes carrying as many components that do nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ai/role_ai.h"
#include "engine/core/context.h"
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
constexpr float kDt = 1.0f / 60;

Context::Options Quiet(const char* name) {
  Context::Options o;
  o.name = name;
  o.consoleLog = false;
  return o;
}

struct Room {
  Context server{Quiet("server")};
  std::vector<std::unique_ptr<Context>> clients;
  std::vector<match::Role*> roles;  // on client 0

  explicit Room(bool withRoles) {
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
      auto& rc = c.Service<engine::room::RoomClient>();
      rc.UseLoopback(loop);
      rc.Connect("1.0");
    }
    Run(1);
    // Client 0 creates the room first, so it is the master.
    clients[0]->Service<engine::room::RoomClient>().JoinOrCreateRoom("R");
    Run(0.5f);
    for (size_t i = 1; i < clients.size(); ++i) clients[i]->Service<engine::room::RoomClient>().JoinOrCreateRoom("R");
    Run(1);
    if (!withRoles) return;
    // Each client its own role; the master seven robots for each client's worth.
    for (int i = 0; i < kClients; ++i) {
      Context::Scope scope(*clients[static_cast<size_t>(i)]);
      match::RoleInitData d;
      d.id = 100 + i;
      d.name = "P" + std::to_string(i);
      d.teamId = i + 1;
      match::RoleManager::Of(*clients[static_cast<size_t>(i)]).Create({static_cast<float>(i), 0, 0}, d);
    }
    {
      Context::Scope scope(*clients[0]);
      for (int k = 0; k < kClients * (kRolesPerClient - 1); ++k) {
        match::RoleInitData d;
        d.id = 1000 + k;
        d.name = "Bot" + std::to_string(k);
        d.teamId = k % kClients + 1;
        d.isRobot = true;
        match::RoleManager::Of(*clients[0]).Create({static_cast<float>(k % 8), 0, static_cast<float>(k / 8)}, d);
      }
    }
    Run(1);
    roles = match::RoleManager::Of(*clients[0]).AllRoles();
  }

  void StepOthers() {
    {
      Context::Scope s(server);
      server.Step(kDt);
    }
    for (size_t i = 1; i < clients.size(); ++i) {
      Context::Scope s(*clients[i]);
      clients[i]->Step(kDt);
    }
  }
  void Run(float seconds) {
    // Client 0 steps first, so it joins first and is the master.
    for (int f = 0; f < static_cast<int>(seconds / kDt); ++f) {
      {
        Context::Scope s(*clients[0]);
        clients[0]->Step(kDt);
      }
      StepOthers();
    }
  }
};

struct Idle : engine::Component {
  void Update() override {}
};

void BM_MasterFrame64RolesWithSync(benchmark::State& state) {
  Room room(true);
  if (room.roles.size() != static_cast<size_t>(kClients * kRolesPerClient)) {
    state.SkipWithError(("the roles did not all arrive: " + std::to_string(room.roles.size()) + " in room " + std::to_string(room.clients[0]->Service<engine::room::RoomClient>().playerCount())).c_str());
    return;
  }
  Context& c = *room.clients[0];
  size_t frame = 0;
  for (auto _ : state) {
    room.StepOthers();
    auto t0 = std::chrono::steady_clock::now();
    {
      Context::Scope s(c);
      match::Role* r = room.roles[frame % room.roles.size()];
      if (r && r->health()) {
        // Hits that heal back, so nobody dies during the run.
        r->health()->TakeDamage(nullptr, 5);
        r->health()->AddHP(5);
      }
      if (frame % 30 == 0)
        for (match::Role* own : room.roles)
          if (own && own->view()->isMine()) own->state()->Set(match::RoleState::Type::IsMapSight, (frame / 30) % 2 == 1);
      c.Step(kDt);
    }
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++frame;
  }
  state.counters["roles"] = static_cast<double>(room.roles.size());
}
BENCHMARK(BM_MasterFrame64RolesWithSync)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MasterFrame64IdleNodes(benchmark::State& state) {
  Room room(false);
  Context& c = *room.clients[0];
  {
    Context::Scope s(c);
    for (int i = 0; i < kClients * kRolesPerClient; ++i) {
      engine::Node* n = c.CreateNode("Idle");
      for (int k = 0; k < 26; ++k) n->AddComponent<Idle>();
    }
  }
  for (auto _ : state) {
    room.StepOthers();
    auto t0 = std::chrono::steady_clock::now();
    {
      Context::Scope s(c);
      c.Step(kDt);
    }
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_MasterFrame64IdleNodes)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
