// A whole match of eight clients simulated headless on the lockstep world (no real-time pacing),
// from the match scene to its end on the short test configuration: how many times faster than real
// time it runs on this one thread, the room traffic per client, and the room server's relay cost
// per message against a bare relay that only copies the same frames to every other client, timed
// in the same run. The match's first part, from entering the match scene until every client has
// started playing (the loading, and the waits of the count-downs between), is also counted alone,
// and so is the playing part after it. Run once as played and once with every client's own role
// driven by its robot tree once it plays (as under -autorun).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string_view>
#include <vector>

#include "engine/net/loopback.h"
#include "engine/net/room_client.h"
#include "engine/net/room_server.h"
#include "ai/role_ai.h"
#include "foundation/contracts/match.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/short_match.h"

// Under callgrind with --collect-atstart=no the instructions counted are those of the load
// window alone (the match's first part, as load_cpu_ms_per_client times it), or with
// MC_CALLGRIND_WINDOW=play those of the playing part alone; a no-op elsewhere.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define MC_WINDOW_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define MC_WINDOW_TOGGLE() ((void)0)
#endif

namespace {

bool PlayWindow() {
  const char* w = std::getenv("MC_CALLGRIND_WINDOW");
  return w && std::string_view(w) == "play";
}

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every recorded frame copied into the inbox of each other client, the inboxes drained once per
// 60th of the frames: the least a relay does. Seconds for one pass over the frames.
double BareRelaySeconds(const std::vector<testsupport::MatchWorld::SentFrame>& frames, int clients, uint64_t& deliveries) {
  std::vector<std::deque<std::vector<uint8_t>>> inboxes(static_cast<size_t>(clients));
  std::vector<uint8_t> payload(64 * 1024, 0x5a);
  const size_t drainEvery = frames.size() / 60 + 1;
  const Clock::time_point t0 = Clock::now();
  size_t n = 0;
  for (const auto& f : frames) {
    const size_t bytes = std::min<size_t>(f.bytes, payload.size());
    for (int c = 0; c < clients; ++c) {
      if (c == f.client) continue;
      inboxes[static_cast<size_t>(c)].emplace_back(payload.begin(), payload.begin() + static_cast<long>(bytes));
      ++deliveries;
    }
    if (++n % drainEvery == 0)
      for (auto& in : inboxes) {
        for (auto& v : in) benchmark::DoNotOptimize(v.data());
        in.clear();
      }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void RobotsPlayEveryRole(testsupport::ShortMatch& m) {
  for (int i = 0; i < m.size(); ++i) {
    engine::Context::Scope scope(m.world().client(i));
    match::Role* self = match::RoleManager::Of(m.world().client(i)).Self();
    if (self && self->node().activeInHierarchy() && self->ai() && !self->ai()->IsRunning()) self->ai()->Run();
  }
}

void BM_WholeMatch8Clients(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  constexpr int kClients = 8;
  const bool robots = state.range(0) != 0;
  double wall = 0, cpu = 0, game = 0, serverSec = 0, bareSec = 0, loadCpu = 0;
  double playCpu = 0, playWall = 0, playGame = 0;
  uint64_t framesUp = 0, framesDown = 0, bytesUp = 0, bytesDown = 0, messagesDown = 0;
  uint64_t serverIn = 0, serverRelayed = 0, bareDeliveries = 0;
  int ended = 0, runs = 0;
  for (auto _ : state) {
    int started = 0;  // before the match, whose clients' events count into it
    double startedCpu = 0;
    Clock::time_point startedWall;
    int64_t startedFrame = 0;
    // Setting up eight clients at the main menu is not part of the match.
    // What the tests observe of the match (the world described, the calls transcribed) is no
    // client's work.
    testsupport::ShortMatch::Options o{
        .clients = kClients, .seed = 3, .recordFrames = true, .describeWorlds = false, .transcribeRpcs = false};
    if (robots) o.everyFrame = RobotsPlayEveryRole;
    testsupport::ShortMatch m(o);
    testsupport::MatchWorld& w = m.world();
    const int64_t frame0 = w.frame();
    const double server0 = w.serverSeconds();
    const engine::room::ServerStats s0 = w.server().server().stats();
    std::vector<testsupport::MatchWorld::Traffic> t0;
    std::vector<uint64_t> m0;
    for (int i = 0; i < kClients; ++i) {
      t0.push_back(w.traffic(i));
      m0.push_back(w.room(i).stats().messagesReceived);
    }
    const size_t sent0 = w.sentFrames().size();
    for (int i = 0; i < kClients; ++i)
      w.client(i).Service<foundation::GameManagerEvents>().GameStarted.Subscribe([&](foundation::IGameManager*) {
        if (++started != kClients) return;
        startedCpu = ProcessCpuSeconds();
        startedWall = Clock::now();
        startedFrame = w.frame();
        MC_WINDOW_TOGGLE();  // the load window ends, or the playing one begins
      });

    const double c0 = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    const bool play = PlayWindow();
    if (!play) MC_WINDOW_TOGGLE();
    const bool ok = m.Run();
    const Clock::time_point end = Clock::now();
    const double c1 = ProcessCpuSeconds();
    if ((started < kClients) != play) MC_WINDOW_TOGGLE();
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    cpu += c1 - c0;
    loadCpu += startedCpu > 0 ? startedCpu - c0 : 0;
    if (startedCpu > 0) {
      playCpu += c1 - startedCpu;
      playWall += std::chrono::duration<double>(end - startedWall).count();
      playGame += static_cast<double>(w.frame() - startedFrame) * testsupport::MatchWorld::kFrame;
    }
    wall += seconds;
    ++runs;
    if (ok) ++ended;
    game += static_cast<double>(w.frame() - frame0) * testsupport::MatchWorld::kFrame;
    serverSec += w.serverSeconds() - server0;
    const engine::room::ServerStats s1 = w.server().server().stats();
    serverIn += s1.messagesIn - s0.messagesIn;
    serverRelayed += s1.messagesRelayed - s0.messagesRelayed;
    for (int i = 0; i < kClients; ++i) {
      const auto& t = w.traffic(i);
      framesUp += t.framesSent - t0[static_cast<size_t>(i)].framesSent;
      framesDown += t.framesReceived - t0[static_cast<size_t>(i)].framesReceived;
      bytesUp += t.bytesSent - t0[static_cast<size_t>(i)].bytesSent;
      bytesDown += t.bytesReceived - t0[static_cast<size_t>(i)].bytesReceived;
      messagesDown += w.room(i).stats().messagesReceived - m0[static_cast<size_t>(i)];
    }
    // The same frames through the bare relay, repeated until the timing means something.
    std::vector<testsupport::MatchWorld::SentFrame> frames(w.sentFrames().begin() + static_cast<long>(sent0),
                                                           w.sentFrames().end());
    double bare = 0;
    uint64_t bareN = 0;
    int passes = 0;
    while (bare < 0.05 && passes < 1000) {
      bare += BareRelaySeconds(frames, kClients, bareN);
      ++passes;
    }
    bareSec += bare / passes;
    bareDeliveries += bareN / static_cast<uint64_t>(passes);
  }
  const double perClientSecond = 1.0 / (game * kClients);
  state.counters["matches_ended"] = static_cast<double>(ended) / runs;
  state.counters["game_s"] = game / runs;
  state.counters["x_realtime"] = game / wall;
  state.counters["cpu_per_wall"] = cpu / wall;  // 1: one core, had to itself
  // On a shared machine the wall clock includes waiting for the core; the process's own CPU time
  // is what one core of its own would take.
  state.counters["x_realtime_cpu"] = game / cpu;
  // Process CPU until the last client's first playing frame, per client, and its share of the match.
  state.counters["load_cpu_ms_per_client"] = loadCpu / runs / kClients * 1e3;
  state.counters["load_share_of_cpu"] = loadCpu / cpu;
  // From the frame on which the last client began playing to the end: what a playing client costs.
  state.counters["play_game_s"] = playGame / runs;
  state.counters["play_x_realtime"] = playWall > 0 ? playGame / playWall : 0;
  state.counters["play_x_realtime_cpu"] = playCpu > 0 ? playGame / playCpu : 0;
  state.counters["frames_up_per_s_client"] = static_cast<double>(framesUp) * perClientSecond;
  state.counters["frames_down_per_s_client"] = static_cast<double>(framesDown) * perClientSecond;
  state.counters["bytes_up_per_s_client"] = static_cast<double>(bytesUp) * perClientSecond;
  state.counters["bytes_down_per_s_client"] = static_cast<double>(bytesDown) * perClientSecond;
  state.counters["msgs_up_per_s_client"] = static_cast<double>(serverIn) * perClientSecond;
  state.counters["msgs_down_per_s_client"] = static_cast<double>(messagesDown) * perClientSecond;
  state.counters["server_share"] = serverSec / wall;
  state.counters["relay_ns_per_msg"] = serverSec / static_cast<double>(serverRelayed) * 1e9;
  state.counters["relay_ns_per_frame"] = serverSec / static_cast<double>(framesDown) * 1e9;
  state.counters["bare_ns_per_frame"] = bareSec / static_cast<double>(bareDeliveries) * 1e9;
  state.counters["relay_vs_bare_per_frame"] =
      (serverSec / static_cast<double>(framesDown)) / (bareSec / static_cast<double>(bareDeliveries));
}
BENCHMARK(BM_WholeMatch8Clients)->ArgName("robots")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same match with the clients sharing what they load alike (as above) and with each loading
// everything itself, alternated in one run: process CPU until every client plays, per client, and
// of the whole match.
void BM_WholeMatch8ClientsSharedLoadingVsAlone(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  constexpr int kClients = 8;
  double load[2] = {0, 0}, whole[2] = {0, 0};
  int runs = 0, ended = 0;
  for (auto _ : state) {
    for (int shared = 1; shared >= 0; --shared) {
      int started = 0;
      double startedCpu = 0;
      testsupport::ShortMatch m({.clients = kClients,
                                 .seed = 3,
                                 .shareLoading = shared == 1,
                                 .describeWorlds = false,
                                 .transcribeRpcs = false});
      for (int i = 0; i < kClients; ++i)
        m.world().client(i).Service<foundation::GameManagerEvents>().GameStarted.Subscribe([&](foundation::IGameManager*) {
          if (++started == kClients) startedCpu = ProcessCpuSeconds();
        });
      const double c0 = ProcessCpuSeconds();
      if (m.Run()) ++ended;
      const double c1 = ProcessCpuSeconds();
      load[shared] += startedCpu > 0 ? startedCpu - c0 : 0;
      whole[shared] += c1 - c0;
      if (shared) state.SetIterationTime(c1 - c0);
    }
    ++runs;
  }
  state.counters["matches_ended"] = static_cast<double>(ended) / (2 * runs);
  state.counters["load_ms_per_client_shared"] = load[1] / runs / kClients * 1e3;
  state.counters["load_ms_per_client_alone"] = load[0] / runs / kClients * 1e3;
  state.counters["load_shared_vs_alone"] = load[1] / load[0];
  state.counters["match_shared_vs_alone"] = whole[1] / whole[0];
}
BENCHMARK(BM_WholeMatch8ClientsSharedLoadingVsAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
