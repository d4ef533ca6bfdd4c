#pragma once
// Inside the gate: the server state and its connections. Everything here runs on the one I/O
// thread unless a comment says otherwise.
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/protocol/protocol.h"
#include "backend/protocol/sproto_type.h"
#include "backend/sproto/stream.h"
#include "server/gate/gate_settings.h"
#include "server/gate/gate_store.h"
#include "server/gate/matchmaker.h"

namespace gate {
class GateServer;
}

namespace gate::detail {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Code beyond the client's table, for failures of the server itself (the client shows "未知错误").
constexpr int kInternalError = 100;

class TokenBucket {
 public:
  void Init(double rate, double burst, Clock::time_point now) {
    rate_ = rate;
    burst_ = burst;
    tokens_ = burst;
    last_ = now;
  }
  bool Take(Clock::time_point now, double amount = 1.0) {
    double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    tokens_ = std::min(burst_, tokens_ + dt * rate_);
    if (tokens_ < amount) return false;
    tokens_ -= amount;
    return true;
  }

 private:
  double rate_ = 0, burst_ = 0, tokens_ = 0;
  Clock::time_point last_;
};

// Failed credential checks by one key (a name and address, a name, an address): past the free
// failures each attempt waits, the wait doubling per failure. An attempt under way counts as a
// failure for the next one's wait until it ends, so parallel connections gain nothing.
class FailureTracker {
 public:
  struct Policy {
    int freeFailures = 5;
    Clock::duration delay{}, maxDelay{}, memory{};
    size_t maxEntries = 100000;
  };
  void Init(const Policy& policy) { policy_ = policy; }
  // When the next attempt of the key may run; not after now: at once. A key without an entry
  // while the table is full of throttling ones shares the overflow entry's wait, unless
  // `orOverflow` is false.
  Clock::time_point ReadyAt(const std::string& key, bool orOverflow = true) const;
  void Begin(const std::string& key, Clock::time_point now);
  void Failed(const std::string& key, Clock::time_point now);
  // The attempt did not fail: its hold on the next one ends (and with `clear` every failure).
  void Ended(const std::string& key, bool clear);
  // Drops what is past its memory; also done when the table is full.
  void Forget(Clock::time_point now);
  int Failures(const std::string& key) const;
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point readyAt{}, lastFailure{};
  };
  Clock::duration Delay(int failures) const;
  bool Throttling(const Entry& e, Clock::time_point now) const {
    return e.failures >= policy_.freeFailures || e.readyAt > now;
  }
  // Room for one more entry: forgotten ones first, then ones that slow nobody. False: every
  // entry throttles, and a new key is charged to the overflow entry instead.
  bool MakeRoom(Clock::time_point now);
  Entry* Find(const std::string& key);
  Policy policy_;
  std::unordered_map<std::string, Entry> entries_;
  Entry overflow_;
  bool overflowInUse_ = false;
  Clock::time_point noRoomUntil_{};
};

// Tokens per key (an address) refilled over time, for budgets of bytes or lines; keys whose
// bucket is full again are dropped by Forget.
class BudgetTable {
 public:
  void Init(double perSecond, double burst) {
    rate_ = perSecond;
    burst_ = burst;
  }
  // Takes `amount` when it is there.
  bool Take(const std::string& key, double amount, Clock::time_point now);
  void Forget(Clock::time_point now);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point last{};
  };
  double Refill(Bucket& b, Clock::time_point now) const;
  double rate_ = 1, burst_ = 1;
  std::unordered_map<std::string, Bucket> buckets_;
};

class Server;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket, uint64_t id);

  void Start();
  // Idempotent; `why` goes to the log. With `flush`, the replies already queued are still
  // written before the socket closes; nothing more is read or queued.
  void Close(const char* why, bool flush = false);
  // Queues one frame; a peer that lets too much pile up is closed.
  void Send(const SprotoType::VexaPackage& header, const sproto::TypeBase* body);
  // A reply: header with the request's session only.
  void Reply(int64_t session, const sproto::TypeBase* body);
  void StartHeartbeat();
  // A credential job finished: handle what arrived meanwhile, then read on.
  void Resume();

  const uint64_t id;  // counts up: a smaller id is an older link
  std::string peer;
  std::string address;  // the remote IP, for the limits per address
  int64_t userId = 0;  // 0 = not logged in
  std::string username;
  bool closed = false;
  bool authPending = false;  // frames wait while a credential job runs, so replies keep order
  Clock::time_point lastActivity;
  Clock::time_point loginClockStart;  // the login deadline runs from here while not logged in
  TokenBucket authBucket;
  int recordsAdded = 0;
  bool recordRefusalLogged = false;
  asio::steady_timer hold;  // a credential request waiting out earlier failures
  size_t PendingOutput() const { return outBytes_; }

 private:
  void Read();
  void Process();
  void Write();
  void ArmHeartbeat();
  void CloseSocket();

  Server& server_;
  tcp::socket socket_;
  asio::steady_timer heartbeat_;
  bool heartbeatRunning_ = false;
  std::vector<uint8_t> in_;
  size_t inBegin_ = 0, inEnd_ = 0;
  bool reading_ = false;
  std::deque<std::vector<uint8_t>> out_;
  size_t outBytes_ = 0;
  bool writing_ = false;
  bool flushing_ = false;  // closed, writing what was queued before
  TokenBucket requests_;
};

struct TestHooks {
  std::mutex mu;
  std::atomic<bool> heartbeats{true};
  std::set<int> silentTags;
  std::map<int, int> forcedReasons;
};

class Server {
 public:
  Server();
  ~Server();

  bool Start(const GateSettings& settings);
  void Stop();

  // Runs fn on the I/O thread and waits for it; directly when already there.
  template <class F>
  auto RunOnIo(F fn) -> decltype(fn());

  // ---- called by sessions (I/O thread) ----
  void HandleFrame(Session& s, const uint8_t* body, size_t size);
  void OnClosed(Session& s);
  int64_t NowMs() const;
  // Whether a log line caused by a peer of this address fits the log budget; the lines that do
  // not are counted and summed up later.
  bool PeerLog(const std::string& address);
  // Replies queued for a session grew or shrank by `delta` bytes; over the total, the session
  // with the longest queue goes.
  void OutputChanged(int64_t delta);

  GateSettings settings;
  asio::io_context io;
  GateStore store;
  TestHooks hooks;
  std::atomic<int> connectionCount{0};
  std::atomic<int> loggedInCount{0};
  std::atomic<uint16_t> port{0};
  std::atomic<bool> running{false};
  std::atomic<int64_t> pendingOutput{0};  // bytes queued for peers, all sessions
  sproto::SprotoStream encodeWork{4096};  // reused for every frame sent

 private:
  void Accept();
  void Sweep();
  // Message handlers; `sid` is the request's session (none: no answer wanted).
  using Sid = std::optional<int64_t>;
  bool Forced(Session& s, int tag, const Sid& sid);
  void OnLogin(Session& s, const Sid& sid, const SprotoType::Login::request& r,
               Clock::time_point since = {});
  void OnRegister(Session& s, const Sid& sid, const SprotoType::Register::request& r,
                  Clock::time_point since = {});
  void OnChangePassword(Session& s, const Sid& sid, const SprotoType::ChangePassword::request& r,
                        Clock::time_point since = {});
  void OnGetRankList(Session& s, const Sid& sid, const SprotoType::GetRankList::request& r);
  void OnEndBattle(Session& s, const SprotoType::EndBattle::request& r);
  void OnLogout(Session& s);
  void OnResetPlayer(Session& s);
  void OnAddRecord(Session& s, const SprotoType::AddRecord::request& r);
  void OnGetRecord(Session& s, const Sid& sid, const SprotoType::GetRecord::request& r);
  void OnStartMatching(Session& s, const Sid& sid, const SprotoType::StartMatching::request& r);
  void OnStopMatching(Session& s, const Sid& sid, const SprotoType::StopMatching::request& r);
  void OnGetMatchingStatus(Session& s, const Sid& sid,
                           const SprotoType::GetMatchingStatus::request& r);
  void OnStartGame(Session& s, const Sid& sid, const SprotoType::StartGame::request& r);
  void OnAddRobot(Session& s, const Sid& sid, const SprotoType::AddRobot::request& r);
  void OnGet(Session& s, const Sid& sid, const SprotoType::Get::request& r);
  void OnSet(Session& s, const SprotoType::Set::request& r);

  // Credential work on the pool; `done` runs on the I/O thread with the session still there.
  template <class Work, class Done>
  bool RunAuth(Session& s, const Sid& sid, int tag, Work work, Done done);
  // A registration's check ended: the next waiting one takes its place in the pool.
  void RegistrationDone();
  // Who a credential check is about: the name, the address and, for a device secret, its
  // lookup key; `known` when that address or device has logged in to the name before.
  struct Attempt {
    std::string name, pair, serial, deviceKey;
    bool known = false;
  };
  Attempt MakeAttempt(Session& s, const std::string& name, const std::string& secret);
  // The wait before a credential check; zero: none. Sets *refused (logged) when the wait is
  // longer than a request may be held.
  Clock::duration CredentialWait(Session& s, const Attempt& a, Clock::time_point since,
                                 const char* what, bool* refused);
  // Holds the session's frames for `wait`, then calls again(session).
  template <class F>
  void Hold(Session& s, Clock::duration wait, F again);
  void CredentialBegin(Session& s, const Attempt& a);
  void CredentialEnd(Session& s, const Attempt& a, bool failed, bool cleared);
  // An address or device that logged in to the account is not slowed by others' failures.
  void Trust(const std::string& name, const std::string& token);
  bool Trusted(const std::string& name, const std::string& token) const;
  // Closes the oldest link not logged in (of `address`, or of any address when empty); false
  // when there is none.
  bool CloseOldestNotLoggedIn(const std::string& address);
  // `bytes`: the value's size; `stored`: all the record's texts, for the budgets.
  bool RecordAllowed(Session& s, size_t bytes, size_t stored);
  void FinishLogin(Session& s, const Sid& sid, int reason, const Account& account);
  void Logout(Session& s);

  tcp::acceptor acceptor_;
  asio::steady_timer sweep_;
  asio::steady_timer acceptRetry_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::thread ioThread_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::unique_ptr<Matchmaker> matchmaker_;
  std::string pepper_;
  std::string dummyHash_;  // verified against when an account is unknown, to cost the same time
  FailureTracker pairFailures_, nameFailures_, addressFailures_;
  FailureTracker takenNames_;  // registrations of taken names per address
  std::unordered_map<std::string, std::vector<std::string>> trusted_;  // name -> sources
  // Names (or device keys) with a check under way, and the link that runs it.
  std::unordered_map<std::string, uint64_t> checking_;
  BudgetTable registrationsPerAddress_, recordBytesPerAddress_, logLinesPerAddress_;
  TokenBucket registrations_, recordBytes_, logLines_;
  uint64_t suppressedLogLines_ = 0;
  Clock::time_point lastSuppressedReport_{};
  uint64_t evictedConnections_ = 0;
  size_t kvBytes_ = 0;
  // The match the gate started for a user, until its result comes: what the result may claim.
  struct StartedBattle {
    int64_t matchId = 0;
    int64_t robots = 0, players = 0;  // in the roster, the user not counted
    bool resultTaken = false;
    Clock::time_point at;
  };
  std::unordered_map<int64_t, StartedBattle> battles_;
  std::unordered_map<std::string, int> connectionsPerAddress_;
  uint64_t refusedConnections_ = 0;
  Clock::time_point startTime_;
  uint64_t nextSessionId_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<Session>> sessions_;
  std::unordered_map<int64_t, Session*> online_;  // user id -> its logged-in connection
  std::map<std::string, std::string> kv_;
  std::atomic<int> pendingAuth_{0};
  int registrationsRunning_ = 0;
  std::deque<std::function<void()>> waitingRegistrations_;
  std::vector<uint8_t> unpacked_;

  friend class ::gate::GateServer;
};

template <class F>
auto Server::RunOnIo(F fn) -> decltype(fn()) {
  if (io.get_executor().running_in_this_thread() || !running) return fn();
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  asio::post(io, [&task] { task(); });
  return result.get();
}

}  // namespace gate::detail
