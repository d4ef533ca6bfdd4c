/*
 * Runs a room server, a matchmaking gate and a number of whole game clients in one process,
 * advanced together in fixed frames. Each client has its own context, a counted loopback link to
 * the server and an agent answered by the gate, whose clock is the server's. What happens to the
 * clients in matching and in rooms is written to one shared transcript, tagged with frame and
 * client. A match is normally set up by MatchAll, which agrees on a room name, then JoinAll, which
 * brings everyone into that room. Whatever waits does so by stepping the whole world, so the other
 * clients move on too.
 */
#include "tests/support/match_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <sstream>
#include <type_traits>
#include <variant>

#include "app/client_app.h"
#include "engine/core/format.h"
#include "engine/core/load_share.h"
#include "engine/net/room_transport.h"
#include "foundation/config/app_config.h"
#include "foundation/settings/game_states.h"
#include "match/tutorial/tutorial_match_manager.h"
#include "tests/support/quiet.h"

namespace testsupport {

namespace room = engine::room;
using engine::Context;

namespace {

// The environment variable wins over the path built in, and an empty one counts as unset. With
// neither, the data is looked for under the working directory.
std::string DesignerData() {
  if (const char* src = std::getenv("MC_SOURCE_DIR"); src && *src) return std::string(src) + "/data";
#ifdef MC_SOURCE_DIR
  return std::string(MC_SOURCE_DIR) + "/data";
#else
  return "data";
#endif
}

// Used by Connect only when a client has no GameStates to give its version.
const char* kGameVersion = "1.0";

template <class T>
void Put(std::ostringstream& out, const T& v) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    out << "none";
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Quoted, so the string "1" and the number 1 read differently in a transcript.
    out << '"' << v << '"';
  } else if constexpr (std::is_same_v<T, engine::Vector2>) {
    out << '(' << v.x << ',' << v.y << ')';
  } else if constexpr (std::is_same_v<T, engine::Vector3>) {
    out << '(' << v.x << ',' << v.y << ',' << v.z << ')';
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    // A stream would print a byte as a character, 65 as A, so it is widened to a number first.
    out << static_cast<int>(v);
  } else {
    out << v;
  }
}

// The loopback link of one client, counting what passes.
class CountingTransport : public room::ClientTransport {
 public:
  // The counters are shared with the client's record, so they outlast any one link. The frame list
  // is the world's own and may be null, which turns the recording of single frames off.
  CountingTransport(std::unique_ptr<room::ClientTransport> inner, std::shared_ptr<MatchWorld::Traffic> traffic,
                    std::vector<MatchWorld::SentFrame>* frames, int client)
      : inner_(std::move(inner)), traffic_(std::move(traffic)), frames_(frames), client_(client) {}
  bool Connect() override { return inner_->Connect(); }
  void Disconnect() override { inner_->Disconnect(); }
  void Send(room::Channel channel, std::span<const uint8_t> frame) override {
    ++traffic_->framesSent;
    traffic_->bytesSent += frame.size();
    if (frames_) frames_->push_back({client_, static_cast<uint32_t>(frame.size())});
    inner_->Send(channel, frame);
  }
  void Flush() override { inner_->Flush(); }
  void Poll(std::vector<room::TransportEvent>& out) override {
    // The list may already hold events when it comes in, so only those the inner link appends are
    // counted, and of those only received data.
    const size_t before = out.size();
    inner_->Poll(out);
    for (size_t k = before; k < out.size(); ++k)
      if (out[k].kind == room::TransportEvent::Kind::Received) {
        ++traffic_->framesReceived;
        traffic_->bytesReceived += out[k].data.size();
      }
  }
  void SetTimeout(double seconds) override { inner_->SetTimeout(seconds); }
  void Recycle(std::vector<uint8_t>& buffer) override { inner_->Recycle(buffer); }

 private:
  std::unique_ptr<room::ClientTransport> inner_;
  std::shared_ptr<MatchWorld::Traffic> traffic_;
  std::vector<MatchWorld::SentFrame>* frames_;
  int client_;
};

}  // namespace

// Values are parted by commas and the elements of an array by spaces: the number 3, the string a
// and the array 1, 2 give 3, "a", [1 2].
std::string ValuesText(const std::vector<room::Value>& values) {
  std::ostringstream out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out << ", ";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::vector<bool>> || std::is_same_v<T, std::vector<uint8_t>> ||
                        std::is_same_v<T, std::vector<int32_t>> || std::is_same_v<T, std::vector<float>> ||
                        std::is_same_v<T, std::vector<double>> || std::is_same_v<T, std::vector<std::string>> ||
                        std::is_same_v<T, std::vector<engine::Vector2>> ||
                        std::is_same_v<T, std::vector<engine::Vector3>>) {
            out << '[';
            for (size_t k = 0; k < v.size(); ++k) {
              if (k) out << ' ';
              // Indexing a vector of bool yields a proxy object; the cast makes Put see a plain
              // bool.
              Put(out, static_cast<typename T::value_type>(v[k]));
            }
            out << ']';
          } else {
            Put(out, v);
          }
        },
        values[i]);
  }
  return out.str();
}

// One player reads id:team:kind:level, so robot 1001 of team 2 at level 3 gives 1001:2:robot:3.
std::string RosterText(const std::vector<SprotoType::PlayerInfo>& roster) {
  std::ostringstream out;
  for (size_t i = 0; i < roster.size(); ++i) {
    const auto& p = roster[i];
    if (i) out << ' ';
    out << p.id() << ':' << p.team_id() << ':' << (p.is_robot() ? "robot" : "human") << ':' << p.ai_level();
  }
  return out.str();
}

// Members are destroyed in reverse order, so the references to components go before the context
// that holds those components.
struct MatchWorld::Client {
  std::shared_ptr<Traffic> traffic = std::make_shared<Traffic>();
  std::unique_ptr<Context> ctx;
  engine::Ref<LockstepAgent> agent;
  engine::Ref<backend::Matching> matching;
  engine::Ref<room::RoomView> view;
  engine::Ref<MatchBoard> board;
};

MatchWorld::MatchWorld(Options options) : options_(options) {
  // One share handed to every client's context; without the option each gets a null one.
  if (options_.shareLoading) loadShare_ = std::make_shared<engine::LoadShare>();
  serverCtx_ = std::make_unique<Context>(Quiet("room-server"));
  loop_ = &serverCtx_->Service<room::LoopbackServer>();
  loop_->SetLatency(options_.serverLatency);
  Context* server = serverCtx_.get();
  LockstepGate::Options g;
  g.seed = options_.seed;
  // The gate holds a plain pointer to the server's context for its clock, so it must not be asked
  // for the time once that context is gone.
  gate_ = std::make_unique<LockstepGate>(g, [server] { return server->time().time; });
  // The server steps first in every frame, on its own so its time can be told apart.
  for (int i = 0; i < options_.clients; ++i) AddClient();
}

MatchWorld::~MatchWorld() {
  // Clients go before the server and the gate they talk to.
  clients_.clear();
}

// Builds a client and steps the world until it stands in the main menu. Trouble on the way is
// reported as a test failure and the setup carries on. The index counts from 0, while the user id
// and the nickname count from 1.
void MatchWorld::AddClient() {
  const int i = size();
  const std::string nick = "player" + std::to_string(i + 1);
  auto c = std::make_unique<Client>();
  Context::Options o = Quiet("client" + std::to_string(i + 1));
  // Every client gets a seed of its own that is the same in each run: with world seed 2 the third
  // client has 2 * 1000 + 2 + 1 = 2003. Seeds of different worlds stay apart up to 1000 clients.
  o.seed = static_cast<int>(options_.seed * 1000 + static_cast<uint64_t>(i) + 1);
  o.loadShare = loadShare_;
  c->ctx = std::make_unique<Context>(o);
  Context& ctx = *c->ctx;
  Context::Scope scope(ctx);

  // No gate is reached: the agent below answers the matching requests.
  const foundation::AppConfig& config = app::ConfigureGameContext(
      ctx, options_.designerData.empty() ? DesignerData() : options_.designerData, "127.0.0.1", 1);
  auto& rc = ctx.Service<room::RoomClient>();
  // The factory keeps the counters by shared pointer, so a client that connects again adds to the
  // same totals.
  rc.SetTransportFactory([inner = loop_->Factory(), traffic = c->traffic,
                          frames = options_.recordFrames ? &sentFrames_ : nullptr, i] {
    return std::unique_ptr<room::ClientTransport>(new CountingTransport(inner(), traffic, frames, i));
  });
  rc.SetNickname(nick);
  if (options_.lagMs || options_.jitterMs || options_.lossPercent) {
    room::NetworkSimulation& sim = rc.networkSimulation();
    room::NetworkSimulationSettings& s = sim.settings();
    // The settings apply each way: a lag of 50 ms adds 100 ms to a round trip.
    s.outgoingLag = s.incomingLag = options_.lagMs;
    s.outgoingJitter = s.incomingJitter = options_.jitterMs;
    s.outgoingLoss = s.incomingLoss = options_.lossPercent;
    // Seeded per client, so the links do not all lose and delay alike: with world seed 1 the first
    // two clients get 7920 and 7921.
    sim.SetSeed(static_cast<int>(options_.seed * 7919 + static_cast<uint64_t>(i) + 1));
    sim.SetEnabled(true);
  }
  // The tutorial matches' root precedes the agent, as in the program.
  match::TutorialMatchManager::CreateRoot(ctx);
  // Before the first scene, so its login screen finds this agent logged in.
  auto& agent = ctx.CreateNode("Agent")->AddComponent<LockstepAgent>();
  agent.Bind(*gate_, i + 1, nick);
  c->agent = engine::Ref<LockstepAgent>(&agent);
  if (!app::EnterFirstScene(ctx, config)) ADD_FAILURE() << "client " << i << ": the first scene did not load";
  if (auto* gs = foundation::GameStates::Instance(&ctx)) {
    // The same id the agent was bound with, so the game's state and the gate mean the same user.
    gs->SetUserId(i + 1);
    gs->SetUsername(nick);
    gs->SetIsTeamMode(options_.teamMode);
    // A returning player of this gate: the login screen goes on to the main menu.
    gs->SetLastGateHost(gs->GateHost());
    gs->SetIsFinishTutorial(true);
    gs->SetIsDisableMatchTutorial(!options_.matchTutorial);
  }
  // The client must be listed before Watch, which looks it up by index, and its context must be in
  // the harness before the wait below, or it would never be stepped. The local pointer is empty
  // from here on.
  clients_.push_back(std::move(c));
  harness_.Add(ctx);
  Watch(i);

  // The login screen sees the agent logged in and loads the main menu; the match's nodes
  // belong to the scene after it.
  const std::string menu = config.sceneMainUI;
  if (!StepUntil(
          [&] {
            engine::Scene* s = ctx.scenes().activeScene();
            // The path alone is not enough: the scene must also have finished loading.
            return s && s->path() == menu && !ctx.scenes().isLoading();
          },
          300)) {
    ADD_FAILURE() << "client " << i << " did not reach the main menu";
  }
  Client& cl = *clients_.back();
  cl.matching = engine::Ref<backend::Matching>(&ctx.CreateNode("Matching")->AddComponent<backend::Matching>());
  engine::Node* coordinator = ctx.CreateNode("Coordinator");
  auto& view = coordinator->AddComponent<room::RoomView>();
  // The same fixed id on every client, so that their coordinators are one object to the room.
  view.SetSceneViewId(1);
  cl.view = engine::Ref<room::RoomView>(&view);
  cl.board = engine::Ref<MatchBoard>(&coordinator->AddComponent<MatchBoard>());
  backend::Matching& m = *cl.matching;
  // The handlers keep the index and look the component up when they run. They are subscribed
  // before any matching starts, so no result is missed.
  m.MatchingSucceed.Subscribe(&m, [this, i] {
    backend::Matching& mm = matching(i);
    Record(i, engine::Format("matched room {0} team {1}", mm.RoomName, mm.TeamIdWhileWaiting));
  });
  m.MatchingFailed.Subscribe(&m, [this, i](backend::Matching::ErrorType e) {
    Record(i, engine::Format("matching failed {0}", static_cast<int>(e)));
  });
  m.GameStartSucceed.Subscribe(&m, [this, i] { Record(i, "roster " + RosterText(*matching(i).PlayerInfos())); });
  m.GameStartFailed.Subscribe(&m, [this, i](backend::Matching::ErrorType e) {
    Record(i, engine::Format("start failed {0}", static_cast<int>(e)));
  });
}

void MatchWorld::Watch(int i) {
  room::RoomClient& rc = room(i);
  // The room client is a service of the client's context, which dies before this world's
  // transcript: no owner needed.
  rc.joinedRoom.Subscribe([this, i] {
    room::RoomClient& r = room(i);
    std::string players;
    for (const auto& p : r.players()) {
      if (!players.empty()) players += ' ';
      players += std::to_string(p.number);
    }
    Record(i, engine::Format("joined {0} as {1}, master {2}, players {3}", r.roomName(), r.localPlayer().number,
                             r.masterClient().number, players));
  });
  rc.leftRoom.Subscribe([this, i] { Record(i, "left the room"); });
  rc.joinRoomFailed.Subscribe([this, i](room::RoomError e, const std::string&) {
    Record(i, std::string("join failed ") + room::RoomErrorName(e));
  });
  rc.disconnected.Subscribe([this, i](room::DisconnectCause c) { Record(i, std::string("disconnected ") + room::CauseName(c)); });
  rc.playerEntered.Subscribe([this, i](const room::Player& p) {
    Record(i, engine::Format("entered {0} {1}", p.number, p.nickname));
  });
  rc.playerLeft.Subscribe([this, i](const room::Player& p) { Record(i, engine::Format("left {0}", p.number)); });
  rc.masterClientSwitched.Subscribe([this, i](const room::Player& p) { Record(i, engine::Format("master {0}", p.number)); });
  // Everything above is always transcribed; calls are taken down only on request, as each one
  // copies its arguments.
  if (!options_.transcribeRpcs) return;
  rc.rpcDelivered.Subscribe(
      [this, i](room::RoomView& v, const std::string& method, const std::vector<room::Value>& args,
                const room::MessageInfo& info) {
        // An empty line holds the call's place among the other events and its text is made later,
        // outside the measured stepping. The size is read before that line is added, so it is the
        // line's index.
        pendingRpcs_.push_back({transcript_.size(), frame_, i, method, v.viewId(), info.sender.number, args});
        transcript_.emplace_back();
        transcriptClient_.push_back(i);
      });
}

// The transcript and the list of its clients grow together, one entry each, so an index means the
// same line in both.
void MatchWorld::Record(int i, const std::string& line) {
  transcript_.push_back(engine::Format("{0} c{1}: {2}", frame_, i, line));
  transcriptClient_.push_back(i);
}

// Fills in the lines kept free for calls, and has to run before the transcript is read. The
// indices still hold because lines are only appended. The queue is emptied at the end, so a second
// run does nothing.
void MatchWorld::FormatPendingRpcs() const {
  for (const PendingRpc& r : pendingRpcs_)
    transcript_[r.line] = engine::Format("{0} c{1}: {2}", r.frame, r.client,
                                         engine::Format("rpc {0} view {1} from {2} ({3})", r.method, r.view, r.sender,
                                                        ValuesText(r.args)));
  pendingRpcs_.clear();
}

std::vector<std::string> MatchWorld::TranscriptOf(int i) const {
  FormatPendingRpcs();
  std::vector<std::string> out;
  for (size_t k = 0; k < transcript_.size(); ++k)
    if (transcriptClient_[k] == i) out.push_back(transcript_[k]);
  return out;
}

// An index out of range throws here and in the accessors below.
Context& MatchWorld::client(int i) { return *clients_.at(static_cast<size_t>(i))->ctx; }
room::RoomClient& MatchWorld::room(int i) { return client(i).Service<room::RoomClient>(); }
// The view, the board and the matching component are set at the end of AddClient, so these cannot
// be used while a client is still on its way to the menu.
room::RoomView& MatchWorld::view(int i) { return *clients_.at(static_cast<size_t>(i))->view; }
MatchBoard& MatchWorld::board(int i) { return *clients_.at(static_cast<size_t>(i))->board; }
backend::Matching& MatchWorld::matching(int i) { return *clients_.at(static_cast<size_t>(i))->matching; }
LockstepAgent& MatchWorld::agent(int i) { return *clients_.at(static_cast<size_t>(i))->agent; }
const MatchWorld::Traffic& MatchWorld::traffic(int i) const { return *clients_.at(static_cast<size_t>(i))->traffic; }

int MatchWorld::Errors(int i) {
  engine::Logger& log = client(i).logger();
  return log.Count(engine::LogType::Error) + log.Count(engine::LogType::Assert);
}

// The server steps before the clients, so what a client sends in frame 10 reaches it in frame 11
// at the earliest. The seconds added up are real time spent on the server, not simulated time.
void MatchWorld::Step(int frames) {
  using Clock = std::chrono::steady_clock;
  for (int k = 0; k < frames; ++k) {
    ++frame_;
    const Clock::time_point t0 = Clock::now();
    serverCtx_->Step(kFrame);
    serverSeconds_ += std::chrono::duration<double>(Clock::now() - t0).count();
    harness_.Step(kFrame);
  }
}

// The condition is tested before each step and once more after the last, so one that already holds
// costs no frame, and a limit of 3 means three steps and up to four tests.
bool MatchWorld::StepUntil(const std::function<bool()>& done, int maxFrames) {
  for (int k = 0; k < maxFrames; ++k) {
    if (done()) return true;
    Step();
  }
  return done();
}

// Takes all clients through matching and the start of the game. A client whose matching fails does
// not end the wait early: the call returns false when the frames run out.
bool MatchWorld::MatchAll() {
  using State = backend::Matching::State;
  for (int i = 0; i < size(); ++i) {
    Context::Scope scope(client(i));
    matching(i).StartMatching();
  }
  auto all = [this](auto&& pred) {
    for (int i = 0; i < size(); ++i)
      if (!pred(matching(i))) return false;
    return true;
  };
  if (!StepUntil([&] { return all([](backend::Matching& m) { return m.CurrentState() == State::Matching; }); }))
    return false;
  // Clients spread over several matches could not meet later, so this counts as a failure.
  for (int i = 1; i < size(); ++i)
    if (matching(i).RoomName != matching(0).RoomName) return false;
  for (int i = 0; i < size(); ++i) {
    Context::Scope scope(client(i));
    matching(i).StartGame();
  }
  if (!StepUntil([&] { return all([](backend::Matching& m) { return m.IsStartSucceed(); }); })) return false;
  // Kept for JoinAll and AddLateJoiner, which use it when no other name is given.
  roomName_ = matching(0).RoomName;
  return true;
}

bool MatchWorld::Connect(int i) {
  room::RoomClient& rc = room(i);
  if (rc.connected()) return true;
  bool asked = false;
  {
    // The client's context is current only while it asks; the wait afterwards steps every context.
    Context::Scope scope(client(i));
    // The application's game version, as the match coordinator connects with it.
    auto* gs = foundation::GameStates::Instance(&client(i));
    asked = rc.Connect(gs ? gs->appConfig().Version() : std::string(kGameVersion));
  }
  // A request refused on the spot is not worth waiting for.
  if (!asked) return false;
  return StepUntil([&] { return rc.state() == room::ClientState::ConnectedToMaster; });
}

bool MatchWorld::Join(int i, const std::string& name) {
  room::RoomClient& rc = room(i);
  // Being in a room is enough here; its name is not compared.
  if (rc.inRoom()) return true;
  if (!Connect(i)) return false;
  {
    Context::Scope scope(client(i));
    if (!rc.JoinOrCreateRoom(name)) return false;
  }
  return StepUntil([&] { return rc.inRoom(); });
}

bool MatchWorld::JoinAll(const std::string& roomName) {
  // A name passed in comes first, then the one from matching, then "Match". The choice is stored,
  // so a late joiner looks for the same room.
  const std::string name = roomName.empty() ? (roomName_.empty() ? std::string("Match") : roomName_) : roomName;
  roomName_ = name;
  for (int i = 0; i < size(); ++i)
    if (!Join(i, name)) return false;
  // Being in the room is not enough: the first client in hears of the others only later, so the
  // wait lasts until each client counts all of them.
  return StepUntil([&] {
    for (int i = 0; i < size(); ++i)
      if (room(i).playerCount() != size()) return false;
    return true;
  });
}

// Freezing goes through the harness, which does not step the server, so the server runs on
// meanwhile.
void MatchWorld::Freeze(int i) { harness_.SetFrozen(client(i), true); }
void MatchWorld::Thaw(int i) { harness_.SetFrozen(client(i), false); }

// Only asks to leave; the caller has to step the world for the rest to happen.
void MatchWorld::Leave(int i) {
  Context::Scope scope(client(i));
  room(i).LeaveRoom();
}

// Gives the new client's index, or -1 if it did not get into the room. Even then the client stays
// in the world and size() has grown by one.
int MatchWorld::AddLateJoiner() {
  AddClient();
  const int i = size() - 1;
  if (!Connect(i)) return -1;
  room::RoomClient& rc = room(i);
  {
    Context::Scope scope(client(i));
    // Joins without creating, so a missing room is a failure and not a new, empty match.
    if (!rc.JoinRoom(roomName_.empty() ? std::string("Match") : roomName_)) return -1;
  }
  if (!StepUntil([&] { return rc.inRoom(); })) return -1;
  return i;
}

}  // namespace testsupport
