/*
 * Runs several full client contexts on one thread and steps them by wall-clock time, so that their
 * ENet traffic to a room server flows while a test waits. Everything that waits goes through
 * Until; nothing moves outside it unless a test steps a context itself. All loops share `last`, so
 * time spent between two of them reaches the next step as one larger dt.
 */
#pragma once
// Client contexts on the ENet transport, stepped on real time against a room server on
// loopback: what the room server's tests over a socket share.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/room_world.h"

namespace engine::room::testing {

using Clock = std::chrono::steady_clock;

// Client contexts stepped on real time, as a running game steps them.
struct RealClients {
  std::vector<std::unique_ptr<Context>> contexts;
  std::vector<bool> frozen;  // not stepped: a client that stops reading
  Clock::time_point last = Clock::now();

  RoomClient& Add(const std::string& host, uint16_t port) {
    Context::Options o;
    o.name = "enet" + std::to_string(contexts.size() + 1);
    o.consoleLog = false;
    contexts.push_back(std::make_unique<Context>(o));
    Context& c = *contexts.back();
    AddTemplates(c);
    Node* n = c.CreateNode("Coordinator");
    n->AddComponent<RoomView>().SetSceneViewId(1);
    n->AddComponent<Probe>();
    auto& rc = c.Service<RoomClient>();
    rc.UseEnet(host, port);
    rc.SetNickname(o.name);
    return rc;
  }
  RoomClient& client(size_t i) { return contexts[i]->Service<RoomClient>(); }
  Probe& probe(size_t i) { return *contexts[i]->FindNode("Coordinator")->GetComponent<Probe>(); }
  RoomView& view(size_t i) { return *contexts[i]->FindNode("Coordinator")->GetComponent<RoomView>(); }

  // The condition is tested before the clock: one that already holds costs no step, and the effect
  // of the last step still counts.
  bool Until(const std::function<bool()>& done, double seconds = 5) {
    auto start = Clock::now();
    for (;;) {
      if (done()) return true;
      auto now = Clock::now();
      if (std::chrono::duration<double>(now - start).count() > seconds) return false;
      float dt = std::chrono::duration<float>(now - last).count();
      last = now;
      // `frozen` may be shorter than `contexts`; an index past its end is stepped, so an empty
      // vector freezes nobody.
      for (size_t i = 0; i < contexts.size(); ++i)
        if (i >= frozen.size() || !frozen[i]) contexts[i]->Step(dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void For(double seconds) {
    Until([] { return false; }, seconds);
  }
  // Clients enter one after another, so in a fresh room client 0 creates it. The final wait wants
  // exactly as many players as contexts, so nobody else may be in the room.
  bool JoinAll(const std::string& room) {
    for (size_t i = 0; i < contexts.size(); ++i) {
      if (!client(i).Connect("1.0")) return false;
      if (!Until([&] { return client(i).state() == ClientState::ConnectedToMaster; })) return false;
      if (!client(i).JoinOrCreateRoom(room)) return false;
      if (!Until([&] { return client(i).inRoom(); })) return false;
    }
    return Until([&] {
      for (size_t i = 0; i < contexts.size(); ++i)
        if (client(i).playerCount() != static_cast<int>(contexts.size())) return false;
      return true;
    });
  }
};

}  // namespace engine::room::testing
