// Gate load over loopback: logins per second and heartbeats with 500 connections. Every loop is
// bounded in count and time; nothing leaves 127.0.0.1.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/gate/gate_server.h"
#include "tests/gate/gate_test_client.h"

namespace {

namespace fs = std::filesystem;
using gatetest::GateClient;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr int kConnections = 500;
constexpr int64_t kVersion = 1001;
const Ms kRoundLimit(60000);

// CPU time of all threads in the process together, so a difference of two readings can exceed the
// wall time between them.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Owns the temporary directory, the server and its clients for one benchmark run. Callers check
// ok() first, then call RegisterAll() before LoginAll(), because the logins use the accounts that
// registration created.
class Load {
 public:
  Load(int pbkdf2Iterations, int heartbeatMs) {
    // The process id keeps concurrent runs apart. Within one process the path repeats, so
    // leftovers are removed first: RegisterAll() uses the same names each time and needs an empty
    // database. Two Load objects alive at once would share this directory.
    dir_ = fs::temp_directory_path() / ("gate_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    gate::GateSettings s;
    // Port 0 lets the system pick a free port; the clients ask server_.Port() for it after
    // Start().
    s.port = 0;
    s.databasePath = (dir_ / "gate.db").string();
    s.acceptedVersion = kVersion;
    s.pbkdf2Iterations = pbkdf2Iterations;
    s.heartbeatIntervalMs = heartbeatMs;
    s.maxConnections = kConnections + 16;
    // Every connection of the load comes from 127.0.0.1, and each registers once.
    s.maxConnectionsPerAddress = kConnections + 16;
    s.maxConnectionsNotLoggedIn = kConnections + 16;
    // 100 * 500 = 50000 per minute, far above the 500 registrations one Load makes, so the limit
    // does not shape the result.
    s.registrationsPerAddressPerMinute = 100 * kConnections;
    s.registrationsPerMinute = 100 * kConnections;
    // A round puts one request on every connection before waiting, so all 500 can be pending
    // together.
    s.maxPendingAuth = kConnections;
    s.authBurst = 1000;
    s.authPerSecond = 1000;
    s.requestBurst = 1000;
    s.requestsPerSecond = 1000;
    ok_ = server_.Start(s);
    // Stops at the first failed connect, and makes no client if the server did not start. clients_
    // may then hold fewer than kConnections entries, so client(i) may be used only when ok() is
    // true.
    for (int i = 0; ok_ && i < kConnections; ++i) {
      auto c = std::make_unique<GateClient>();
      ok_ = c->Connect(server_.Port());
      clients_.push_back(std::move(c));
    }
  }
  ~Load() {
    // Clients go before the server they are connected to, and the directory goes last because the
    // server's database lies in it.
    clients_.clear();
    server_.Stop();
    fs::remove_all(dir_);
  }
  bool ok() const { return ok_; }
  GateClient& client(int i) { return *clients_[static_cast<size_t>(i)]; }

  // Reads from every connection until done() or the time runs out.
  template <class F>
  bool PumpUntil(F done, Ms limit) {
    auto deadline = Clock::now() + limit;
    std::vector<pollfd> fds(clients_.size());
    // done() is tested before the deadline, so a condition that already holds succeeds whatever
    // the limit. It runs once per pass and may have side effects; the heartbeat benchmark sends
    // from it.
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      for (size_t i = 0; i < clients_.size(); ++i) fds[i] = {clients_[i]->fd(), POLLIN, 0};
      // The 20 ms cap brings control back to done() and the deadline even when no data arrives. A
      // timeout or error gives n <= 0, which skips the reads and tries again.
      int n = ::poll(fds.data(), fds.size(), 20);
      for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
        // Any event counts, not just POLLIN, so hang-ups and errors also reach ReadReady().
        if (fds[i].revents) clients_[i]->ReadReady();
      }
    }
    return true;
  }

  // One request of P on every connection at once; true when all were answered and accepted.
  template <class P, class Make, class Check>
  bool Round(Make make, Check check) {
    std::vector<int64_t> sessions(clients_.size(), 0);
    // All requests are started before any reply is awaited, which is what loads the server with
    // 500 at once.
    for (size_t i = 0; i < clients_.size(); ++i) {
      auto req = make(static_cast<int>(i));
      auto sid = clients_[i]->Start<P>(req.get());
      if (!sid) return false;
      sessions[i] = *sid;
    }
    bool answered = PumpUntil(
        [&] {
          for (size_t i = 0; i < clients_.size(); ++i) {
            if (!clients_[i]->HasReply(sessions[i])) return false;
          }
          return true;
        },
        kRoundLimit);
    if (!answered) return false;
    bool all = true;
    for (size_t i = 0; i < clients_.size(); ++i) {
      // Taken before the test of all, so every reply is collected even after one was missing or
      // refused; check runs only on a reply that exists.
      auto r = clients_[i]->TakeReply<P>(sessions[i]);
      all = all && r && check(*r);
    }
    return all;
  }

  // Names and passwords derive from the connection index, bench0 to bench499, and must match those
  // in LoginAll().
  bool RegisterAll() {
    return Round<Protocol::Register>(
        [](int i) {
          auto r = std::make_unique<SprotoType::Register::request>();
          r->set_username("bench" + std::to_string(i));
          r->set_password("digest" + std::to_string(i));
          return r;
        },
        [](const SprotoType::Register::response& r) { return r.ok(); });
  }
  bool LoginAll() {
    return Round<Protocol::Login>(
        [](int i) {
          auto r = std::make_unique<SprotoType::Login::request>();
          r->set_username("bench" + std::to_string(i));
          r->set_password("digest" + std::to_string(i));
          r->set_version(kVersion);
          return r;
        },
        [](const SprotoType::Login::response& r) { return r.ok(); });
  }
  // Sends a null request and accepts any response, so it measures a bare round trip.
  bool HandshakeAll() {
    return Round<Protocol::Handshake>([](int) { return std::unique_ptr<sproto::TypeBase>(); },
                                      [](const SprotoType::Handshake::response&) { return true; });
  }
  // A running total since the connections opened; callers subtract an earlier reading to get a
  // window.
  int Heartbeats() const {
    int n = 0;
    for (auto& c : clients_) n += c->heartbeats();
    return n;
  }

 private:
  fs::path dir_;
  gate::GateServer server_;
  std::vector<std::unique_ptr<GateClient>> clients_;
  bool ok_ = false;
};

// 500 connections log in at once, again each iteration. Arg: PBKDF2 iterations (the default
// 100000, and 1000 to show the cost around the hash).
void BM_GateLogins(benchmark::State& state) {
  Load load(static_cast<int>(state.range(0)), 3000);
  // Registration also stays outside the timed loop, leaving only logins to be measured.
  if (!load.ok() || !load.RegisterAll()) {
    state.SkipWithError("gate set-up failed");
    return;
  }
  int64_t logins = 0;
  for (auto _ : state) {
    if (!load.LoginAll()) {
      state.SkipWithError("a login failed or timed out");
      return;
    }
    logins += kConnections;
  }
  // kIsRate divides by the elapsed time, which is wall time here because of UseRealTime().
  state.counters["logins/s"] = benchmark::Counter(double(logins), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GateLogins)->Arg(100000)->Arg(1000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// 500 logged-in connections; each iteration is a 2 s window in which every connection sends its
// own heartbeat every 100 ms and counts the server's, then one request round trip on all of them.
// Arg: the server heartbeat interval in ms.
void BM_GateHeartbeatLoad(benchmark::State& state) {
  int interval = static_cast<int>(state.range(0));
  // The low PBKDF2 count keeps set-up short, as logins are not measured here.
  Load load(1000, interval);
  if (!load.ok() || !load.RegisterAll() || !load.LoginAll()) {
    state.SkipWithError("gate set-up failed");
    return;
  }
  const Ms window(2000);
  double windows = 0, received = 0, roundMs = 0, cpu = 0;
  for (auto _ : state) {
    int before = load.Heartbeats();
    double cpu0 = ProcessCpuSeconds();
    auto start = Clock::now();
    // Starting at start makes the first batch go out at once. Adding 100 ms to the schedule, not
    // to the current time, keeps a late pass from lowering the average rate.
    auto nextSend = start;
    bool ok = true;
    // The return value is not needed: a failed send ends the pump through ok, and the limit lies a
    // second beyond the window.
    load.PumpUntil(
        [&] {
          auto now = Clock::now();
          if (now >= nextSend) {
            for (int i = 0; i < kConnections && ok; ++i) {
              ok = load.client(i).Send<Protocol::HeartbeatC2S>(nullptr);
            }
            nextSend += Ms(100);
          }
          return !ok || now - start >= window;
        },
        window + Ms(1000));
    auto t0 = Clock::now();
    ok = ok && load.HandshakeAll();
    roundMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - cpu0;
    if (!ok) {
      state.SkipWithError("a connection failed");
      return;
    }
    received += load.Heartbeats() - before;
    // Taken after the handshake round, so the time covers the same span as the heartbeats counted
    // and the CPU time.
    windows += std::chrono::duration<double>(Clock::now() - start).count();
  }
  // One heartbeat per connection and interval: 500 * 1000 / 100 = 5000 per second for Arg 100, and
  // 500 for Arg 1000.
  double expected = kConnections * 1000.0 / interval;
  state.counters["hb_s2c/s"] = received / windows;
  state.counters["hb_s2c_expected/s"] = expected;
  // Follows from the 100 ms send schedule, ten per second and connection; it is not a measured
  // count.
  state.counters["hb_c2s/s"] = kConnections * 10.0;
  state.counters["round_500_ms"] = roundMs / double(state.iterations());
  state.counters["cpu_share"] = cpu / windows;  // whole process: server and these clients
}
BENCHMARK(BM_GateHeartbeatLoad)->Arg(100)->Arg(1000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
