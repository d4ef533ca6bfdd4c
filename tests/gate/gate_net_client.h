/*
 * Runs one NetCore from the test's own thread, so that a test reads as plain sequential calls.
 * Callbacks set a local flag, a local reply or the heartbeat counter, and one private polling loop
 * dispatches until the caller's condition sees the change. This class dispatches nothing between
 * waits, so heartbeats are counted while a wait is running.
 */
#pragma once
// The client's own transport (NetCore) as a blocking test driver: every wait dispatches until
// its condition holds or a time-out passes.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "backend/net/net_core.h"
#include "backend/protocol/protocol.h"

namespace gatetest {

class NetClient {
 public:
  using Ms = std::chrono::milliseconds;

  NetClient() {
    core_.Init();
    core_.Sender().Init();
    core_.Receiver().Init();
    core_.Receiver().AddHandler<Protocol::HeartbeatS2C>([this](const sproto::TypeBase*) {
      ++heartbeats_;
      return std::unique_ptr<sproto::TypeBase>();
    });
  }

  bool Connect(uint16_t port, Ms timeout = Ms(5000)) {
    bool done = false, ok = false;
    core_.Connect("127.0.0.1", port, [&](bool success, const std::string&) {
      done = true;
      ok = success;
    });
    Until([&] { return done; }, timeout);
    return ok;
  }

  template <class P>
  bool Send(const sproto::TypeBase* record) {
    return core_.Send<P>(record);
  }

  template <class P>
  std::optional<typename P::response> Call(const sproto::TypeBase* request, Ms timeout = Ms(5000)) {
    std::optional<typename P::response> reply;
    if (!core_.Sender().Send<P>(request, [&](const typename P::response& r) { reply = r; })) {
      return std::nullopt;
    }
    Until([&] { return reply.has_value(); }, timeout);
    return reply;
  }

  bool WaitHeartbeats(int count, Ms timeout) {
    // Counts from now: with 3 heartbeats already seen and a count of 2, the wait ends at 5.
    int target = heartbeats_ + count;
    return Until([&] { return heartbeats_ >= target; }, timeout);
  }
  bool WaitClosed(Ms timeout) {
    return Until([&] { return !core_.IsConnected(); }, timeout);
  }
  void Drain(Ms time) {
    // The condition is never true, so the full time is spent dispatching.
    Until([] { return false; }, time);
  }

  int heartbeats() const { return heartbeats_; }
  backend::NetCore& core() { return core_; }

 private:
  template <class F>
  bool Until(F done, Ms timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      core_.Dispatch();
      // Checked before the deadline, so even a zero time-out gets one dispatch and one look at the
      // result.
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(Ms(1));
    }
  }

  backend::NetCore core_;
  int heartbeats_ = 0;
};

}  // namespace gatetest
