#pragma once
// Multicast events. Subscribing and unsubscribing while the event is raised is safe: a slot
// added during a raise is first called by the next raise, a slot removed is not called again.
// A subscription made with an owner dies with the owner.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/object.h"

namespace engine {

namespace detail {
struct SlotBase {
  bool alive = true;
};
}  // namespace detail

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<detail::SlotBase> s) : slot_(std::move(s)) {}
  void Disconnect() {
    if (auto s = slot_.lock()) s->alive = false;
    slot_.reset();
  }
  bool Connected() const {
    auto s = slot_.lock();
    return s && s->alive;
  }

 private:
  std::weak_ptr<detail::SlotBase> slot_;
};

// Disconnects when it goes out of scope; hold one as a member to tie a subscription to an object.
class ScopedConnection {
 public:
  ScopedConnection() = default;
  ScopedConnection(Connection c) : c_(std::move(c)) {}
  ScopedConnection(ScopedConnection&& o) noexcept : c_(std::exchange(o.c_, {})) {}
  ScopedConnection& operator=(ScopedConnection&& o) noexcept {
    if (this != &o) {
      c_.Disconnect();
      c_ = std::exchange(o.c_, {});
    }
    return *this;
  }
  ~ScopedConnection() { c_.Disconnect(); }
  void Disconnect() { c_.Disconnect(); }
  bool Connected() const { return c_.Connected(); }

 private:
  Connection c_;
};

template <class... Args>
class Event {
 public:
  using Fn = std::function<void(Args...)>;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() {
    for (auto& s : slots_) s->alive = false;
  }

  Connection Subscribe(Fn fn) {
    auto s = std::make_shared<Slot>();
    s->fn = std::move(fn);
    slots_.push_back(s);
    return Connection(s);
  }
  // The subscription ends when `owner` is destroyed.
  template <class O>
  Connection Subscribe(O* owner, Fn fn) {
    auto s = std::make_shared<Slot>();
    s->fn = std::move(fn);
    s->owner = Ref<Object>(static_cast<Object*>(owner));
    s->hasOwner = true;
    slots_.push_back(s);
    return Connection(s);
  }

  void Raise(Args... args) {
    ++depth_;
    size_t n = slots_.size();
    for (size_t i = 0; i < n; ++i) {
      // The list only drops slots outside a raise, so a slot that unsubscribes itself while it
      // runs stays alive till the raise ends.
      Slot* s = slots_[i].get();
      if (!s->alive) {
        sawDead_ = true;
        continue;
      }
      if (s->hasOwner && !s->owner) {
        s->alive = false;
        sawDead_ = true;
        continue;
      }
      s->fn(args...);
    }
    // Dead slots go when a raise has met one (most raises meet none and scan nothing more).
    if (--depth_ == 0 && sawDead_) {
      sawDead_ = false;
      Compact();
    }
  }
  void operator()(Args... args) { Raise(args...); }

  // No slot at all (a slot ended since the last raise still counts).
  bool empty() const { return slots_.empty(); }
  size_t Count() const {
    return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) {
      return s->alive && (!s->hasOwner || s->owner);
    }));
  }
  void Clear() {
    for (auto& s : slots_) s->alive = false;
    if (depth_ == 0)
      slots_.clear();
    else
      sawDead_ = true;
  }

 private:
  struct Slot : detail::SlotBase {
    Fn fn;
    Ref<Object> owner;
    bool hasOwner = false;
  };
  void Compact() {
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s->alive; }), slots_.end());
  }
  std::vector<std::shared_ptr<Slot>> slots_;
  int depth_ = 0;
  bool sawDead_ = false;
};

}  // namespace engine
