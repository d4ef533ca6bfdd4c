#pragma once
// Cooperative routines on C++20 coroutines, owned by a component:
//
//   engine::Routine Blink(Node* n) {
//     for (;;) { n->SetActive(!n->activeSelf()); co_await engine::WaitSeconds(0.5f); }
//   }
//   StartRoutine(Blink(node));
//
// A routine runs at once until its first wait. Waits resume in the routine phase of a later
// frame (after Update); a routine may await another routine, which then runs to its end first.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <utility>

namespace engine {

enum class WaitKind : uint8_t { None, NextFrame, GameSeconds, RealSeconds, Frames, EndOfFrame, Until, Child };

struct WaitState {
  WaitKind kind = WaitKind::None;
  double until = 0;          // deadline (game or real time) or target frame
  int64_t frame = 0;         // frame in which the wait began
  std::function<bool()> predicate;
};

class Routine {
 public:
  struct promise_type {
    WaitState wait;
    std::coroutine_handle<promise_type> child;   // innermost routine runs first
    std::coroutine_handle<promise_type> parent;
    bool done = false;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept {
      done = true;
      return {};
    }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  ~Routine() {
    if (h_) h_.destroy();
  }
  Handle release() { return std::exchange(h_, {}); }
  bool valid() const { return static_cast<bool>(h_); }

  // Awaiting a routine runs it as a child: the awaiting routine goes on after it ends.
  struct Awaiter;
  Awaiter operator co_await() &&;
  Handle handle() const { return h_; }

 private:
  Handle h_;
};

struct Routine::Awaiter {
  Routine child;
  bool await_ready() const noexcept { return !child.handle() || child.handle().promise().done; }
  bool await_suspend(Handle parent);
  void await_resume() const noexcept {}
};
inline Routine::Awaiter Routine::operator co_await() && { return Awaiter{std::move(*this)}; }

namespace detail {
// Records the wait in the awaiting routine's promise; the scheduler resumes it when satisfied.
struct WaitAwaiter {
  WaitState state;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};
}  // namespace detail

// Game seconds; a deadline already past resumes on the next frame.
detail::WaitAwaiter WaitSeconds(float seconds);
detail::WaitAwaiter WaitRealSeconds(float seconds);
detail::WaitAwaiter NextFrame();
detail::WaitAwaiter WaitFrames(int frames);
detail::WaitAwaiter WaitEndOfFrame();
detail::WaitAwaiter WaitUntil(std::function<bool()> condition);
detail::WaitAwaiter WaitWhile(std::function<bool()> condition);

using RoutineId = uint64_t;

}  // namespace engine
