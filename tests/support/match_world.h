#pragma once
// A whole match in one process: N fully set-up client contexts, the room server on loopback and
// a lockstep gate, stepped together on one clock. Clients reach the main menu through the real
// login screen (their agent is logged in), match through the gate's own matchmaker into one room
// and roster, and join that room with their own network conditions. Everything is seeded, so a
// seed gives one transcript: what each client received, frame by frame.
//
//   MatchWorld w({.clients = 8, .seed = 1});
//   ASSERT_TRUE(w.MatchAll());
//   ASSERT_TRUE(w.JoinAll());
//   w.view(0).Rpc("Say", engine::room::Target::AllBuffered, std::string("hi"));
//   w.Step(30);
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/matching.h"
#include "engine/core/context.h"
#include "engine/net/loopback.h"
#include "engine/net/net_sim.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "tests/support/lockstep_gate.h"

namespace testsupport {

// The coordinator of the match scene stands in as scene view 1 on every client; it answers
// "Say"(string) and "Ping"(int).
class MatchBoard : public engine::Component, public engine::room::RpcTarget {
 public:
  std::vector<std::string> said;
  std::vector<int> pings;
  void DeclareRpcs(engine::room::RpcTable& t) override {
    t.Add("Say", &MatchBoard::Say);
    t.Add("Ping", &MatchBoard::Ping);
  }
  void Say(const std::string& s) { said.push_back(s); }
  void Ping(int n) { pings.push_back(n); }
};

class MatchWorld {
 public:
  struct Options {
    int clients = 2;  // 1..16
    uint64_t seed = 1;
    // Every client's room link in both directions (seeded per client); off when all are 0.
    int lagMs = 0;
    int jitterMs = 0;
    int lossPercent = 0;
    double serverLatency = 0.02;  // one-way, loopback
    bool teamMode = false;        // the team match config instead of the single one
    bool recordFrames = false;    // keep the size of every frame a client sends (sentFrames)
    std::string designerData;     // every client's config assets and scenes; empty: data/
    bool matchTutorial = false;   // the scripted first matches apply (stored setting off)
    // The clients share what they load alike (one engine::LoadShare); off: each loads alone.
    bool shareLoading = true;
    // Delivered remote calls go into the transcript; off where only the clients' own cost is
    // wanted (a bench).
    bool transcribeRpcs = true;
  };
  // What one client's room link carried, counted at its transport.
  struct Traffic {
    uint64_t framesSent = 0, bytesSent = 0, framesReceived = 0, bytesReceived = 0;
  };
  struct SentFrame {
    int client = 0;
    uint32_t bytes = 0;
  };
  static constexpr float kFrame = 1.0f / 60.0f;

  explicit MatchWorld(Options options);
  ~MatchWorld();
  MatchWorld(const MatchWorld&) = delete;
  MatchWorld& operator=(const MatchWorld&) = delete;

  int size() const { return static_cast<int>(clients_.size()); }
  int64_t frame() const { return frame_; }
  engine::Context& client(int i);
  engine::room::RoomClient& room(int i);
  engine::room::RoomView& view(int i);  // scene view 1
  MatchBoard& board(int i);
  backend::Matching& matching(int i);
  LockstepAgent& agent(int i);
  LockstepGate& gate() { return *gate_; }
  engine::room::LoopbackServer& server() { return *loop_; }
  const Traffic& traffic(int i) const;
  // Wall-clock seconds spent stepping the room server's context, where it relays.
  double serverSeconds() const { return serverSeconds_; }
  // With Options::recordFrames, every frame the clients sent, in sending order.
  const std::vector<SentFrame>& sentFrames() const { return sentFrames_; }
  // Errors and assertions logged by a client so far.
  int Errors(int i);

  void Step(int frames = 1);
  // Steps until `done` holds, at most `maxFrames`; true when it held.
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 600);

  // Every client asks the gate for a match, then to start it; true once all hold one roster of
  // one match. Its room becomes the world's room.
  bool MatchAll();
  // Every client not in a room joins `roomName` (default: the matched room), one after another,
  // so player numbers follow client order; true once everyone sees everyone.
  bool JoinAll(const std::string& roomName = {});
  const std::string& roomName() const { return roomName_; }

  // A frozen client is not stepped (a hung client); peers and servers go on.
  void Freeze(int i);
  void Thaw(int i);
  // The client leaves the room (its context goes on).
  void Leave(int i);
  // A new client, set up like the others, joins the world's room; its index, or -1.
  int AddLateJoiner();

  // "frame client: event" lines, in the order they happened.
  const std::vector<std::string>& transcript() const {
    FormatPendingRpcs();
    return transcript_;
  }
  std::vector<std::string> TranscriptOf(int i) const;

 private:
  struct Client;
  void AddClient();
  void Watch(int i);
  void Record(int i, const std::string& line);
  // Delivered calls are written down as they come and put into words when the transcript is read:
  // a whole match delivers thousands, and the words would cost more than the clients' own work.
  struct PendingRpc {
    size_t line;
    int64_t frame;
    int client;
    std::string method;
    int view;
    int sender;
    std::vector<engine::room::Value> args;
  };
  void FormatPendingRpcs() const;
  bool Connect(int i);
  bool Join(int i, const std::string& roomName);

  Options options_;
  mutable std::vector<std::string> transcript_;  // outlives the contexts that write into it
  mutable std::vector<PendingRpc> pendingRpcs_;  // lines of transcript_ still to be put into words
  std::vector<SentFrame> sentFrames_;    // likewise
  std::vector<int> transcriptClient_;
  std::shared_ptr<engine::LoadShare> loadShare_;  // with Options::shareLoading
  std::unique_ptr<engine::Context> serverCtx_;
  engine::room::LoopbackServer* loop_ = nullptr;
  std::unique_ptr<LockstepGate> gate_;
  engine::Harness harness_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::string roomName_;
  int64_t frame_ = 0;
  double serverSeconds_ = 0;
};

// A roster as one line ("id:team:robot:level ..."), for comparing rosters across clients.
std::string RosterText(const std::vector<SprotoType::PlayerInfo>& roster);
// Call arguments as one line.
std::string ValuesText(const std::vector<engine::room::Value>& values);

}  // namespace testsupport
