/*
 * Suspends routines, either on a child routine or on a timed or conditional wait. A wait is
 * described by a small state that the factory functions fill in and that moves into the routine's
 * promise when it suspends.
 */
#include "engine/core/routine.h"

#include "engine/core/context.h"

namespace engine {

// Swallowing the exception here keeps it from reaching whoever resumed the routine.
void Routine::promise_type::unhandled_exception() {
  done = true;
  log::Error("Unhandled exception in a routine; the routine ends");
}

// Returning false lets the parent continue at once, without suspending. Both links are set before
// the child runs, since it may itself await further routines.
bool Routine::Awaiter::await_suspend(Handle parent) {
  Handle c = child.handle();
  parent.promise().child = c;
  c.promise().parent = parent;
  // The child runs at once until its first wait, as a started routine does.
  c.resume();
  // Its own children may have finished it already.
  if (c.promise().done) {
    parent.promise().child = {};
    return false;
  }
  return true;
}

void detail::WaitAwaiter::await_suspend(Routine::Handle h) {
  Context* ctx = Context::Current();
  state.frame = ctx ? ctx->time().frameCount : 0;
  if (ctx) {
    // Until arrives as a duration and becomes a deadline on the matching clock: WaitFrames(3)
    // awaited in frame 100 gives 103.
    if (state.kind == WaitKind::GameSeconds) state.until += ctx->time().time;
    if (state.kind == WaitKind::RealSeconds) state.until += ctx->time().realtimeSinceStartup;
    if (state.kind == WaitKind::Frames) state.until += static_cast<double>(ctx->time().frameCount);
    if (state.kind == WaitKind::EndOfFrame) ctx->NoteEndOfFrameWait();
  }
  h.promise().wait = std::move(state);
}

detail::WaitAwaiter WaitSeconds(float s) { return {{WaitKind::GameSeconds, s, 0, {}}}; }
detail::WaitAwaiter WaitRealSeconds(float s) { return {{WaitKind::RealSeconds, s, 0, {}}}; }
detail::WaitAwaiter NextFrame() { return {{WaitKind::NextFrame, 0, 0, {}}}; }
detail::WaitAwaiter WaitFrames(int frames) { return {{WaitKind::Frames, static_cast<double>(frames < 1 ? 1 : frames), 0, {}}}; }
detail::WaitAwaiter WaitEndOfFrame() { return {{WaitKind::EndOfFrame, 0, 0, {}}}; }
detail::WaitAwaiter WaitUntil(std::function<bool()> c) { return {{WaitKind::Until, 0, 0, std::move(c)}}; }
detail::WaitAwaiter WaitWhile(std::function<bool()> c) {
  return {{WaitKind::Until, 0, 0, [c = std::move(c)] { return !c(); }}};
}

}  // namespace engine
