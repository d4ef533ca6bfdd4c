/*
 * Turns key, mouse, touch and text events into state that game code can read during a frame. The
 * event methods set held state and one-frame edges as they arrive, and OnEndFrame clears the edges
 * while what is held stays held. Touches live twice: live_ keeps the true state of each finger,
 * and frameTouches_ is the view that GetTouch gives out, so an event has to update both.
 */
#include "engine/input/input.h"

#include <algorithm>
#include <cstring>

namespace engine {

void Input::OnPreUpdate() {}

void Input::OnEndFrame() {
  down_.fill(false);
  up_.fill(false);
  for (int b = 0; b < kMouseButtons; ++b) mouseDown_[b] = mouseUp_[b] = false;
  mouseFramePos_ = mouse_;
  scroll_ = {};
  text_.clear();
  // Touches shown as ended or canceled this frame go; one that began and ended before this
  // frame shows as ended in the next.
  size_t kept = 0;
  // Packs the surviving touches to the front in place; kept does not run ahead of the touch being
  // read, so nothing unread is overwritten.
  for (auto& lt : live_) {
    bool shownBegan = lt.began;
    if (!shownBegan && (lt.ended || lt.canceled)) continue;
    lt.began = false;
    lt.moved = false;
    lt.lastFramePos = lt.t.position;
    live_[kept++] = lt;
  }
  live_.resize(kept);
  frameTouches_.clear();
  for (auto& lt : live_) {
    Touch t = lt.t;
    t.deltaPosition = {};
    t.phase = lt.ended ? TouchPhase::Ended : lt.canceled ? TouchPhase::Canceled : TouchPhase::Stationary;
    frameTouches_.push_back(t);
  }
}

bool Input::anyKey() const {
  for (bool h : held_)
    if (h) return true;
  for (bool b : mouseHeld_)
    if (b) return true;
  return false;
}

bool Input::anyKeyDown() const {
  // Asked every frame (the cheats' listener): a byte search, as a bool that holds is a byte of 1.
  static_assert(sizeof(bool) == 1);
  if (std::memchr(down_.data(), 1, down_.size())) return true;
  for (bool b : mouseDown_)
    if (b) return true;
  return false;
}

Touch Input::GetTouch(int i) const {
  if (i < 0 || i >= static_cast<int>(frameTouches_.size())) return Touch{};
  return frameTouches_[i];
}

void Input::KeyDown(KeyCode k) {
  if (!Valid(k)) return;
  int i = Index(k);
  if (!held_[i]) down_[i] = true;  // key repeat is no new press
  held_[i] = true;
  // Outside the held check on purpose of repeat: a held Backspace adds another '\b' for each
  // repeated event.
  if (k == KeyCode::Backspace) text_.push_back('\b');
  if (k == KeyCode::Return) text_.push_back('\n');
}

void Input::KeyUp(KeyCode k) {
  if (!Valid(k)) return;
  int i = Index(k);
  // A release without a press leaves no edge. A key pressed and released within one frame shows
  // both its down and its up edge.
  if (held_[i]) up_[i] = true;
  held_[i] = false;
}

void Input::MouseMove(Vector2 p) {
  mouse_ = p;
  mousePresent_ = true;
}

void Input::MouseButtonDown(int b) {
  if (b < 0 || b >= kMouseButtons) return;
  mousePresent_ = true;
  if (!mouseHeld_[b]) mouseDown_[b] = true;
  mouseHeld_[b] = true;
}

void Input::MouseButtonUp(int b) {
  if (b < 0 || b >= kMouseButtons) return;
  mousePresent_ = true;
  if (mouseHeld_[b]) mouseUp_[b] = true;
  mouseHeld_[b] = false;
}

void Input::MouseScroll(Vector2 d) {
  scroll_ += d;
  mousePresent_ = true;
}

Input::LiveTouch* Input::FindTouch(int id) {
  // Finished touches stay in live_ until the frame ends, so they are passed over here and a reused
  // finger id finds its new touch.
  for (auto& lt : live_)
    if (lt.t.fingerId == id && !lt.ended && !lt.canceled) return &lt;
  return nullptr;
}

namespace {
TouchPhase PhaseOf(bool began, bool ended, bool canceled, bool moved) {
  // Began comes first so that a quick tap is not missed: pressed and lifted in one frame, it shows
  // Began now, Ended in the next frame, and is then dropped.
  if (began) return TouchPhase::Began;
  if (ended) return TouchPhase::Ended;
  if (canceled) return TouchPhase::Canceled;
  return moved ? TouchPhase::Moved : TouchPhase::Stationary;
}
}  // namespace

void Input::TouchDown(int id, Vector2 pos) {
  if (FindTouch(id)) TouchUp(id, pos);  // a finger id reused without its release
  LiveTouch lt;
  lt.t.fingerId = id;
  lt.t.position = lt.t.rawPosition = pos;
  lt.lastFramePos = pos;
  lt.began = true;
  live_.push_back(lt);
  frameTouches_.clear();
  for (auto& x : live_) {
    Touch t = x.t;
    t.phase = PhaseOf(x.began, x.ended, x.canceled, x.moved);
    t.deltaPosition = x.began ? Vector2{} : x.t.position - x.lastFramePos;
    frameTouches_.push_back(t);
  }
}

void Input::TouchMove(int id, Vector2 pos) {
  LiveTouch* lt = FindTouch(id);
  if (!lt) return;
  lt->t.position = pos;
  lt->moved = true;
  for (auto& t : frameTouches_)
    if (t.fingerId == id) {
      t.position = pos;
      if (t.phase == TouchPhase::Stationary) t.phase = TouchPhase::Moved;
      // Measured from the end of the last frame, not from the last event: from x 100, moves to 130
      // and then 140 give a delta of 40.
      if (t.phase != TouchPhase::Began) t.deltaPosition = pos - lt->lastFramePos;
    }
}

void Input::TouchUp(int id, Vector2 pos) {
  LiveTouch* lt = FindTouch(id);
  if (!lt) return;
  lt->t.position = pos;
  lt->ended = true;
  for (auto& t : frameTouches_)
    if (t.fingerId == id) {
      t.position = pos;
      // A touch that began this frame keeps showing Began; its end is held in live_ and OnEndFrame
      // brings it out.
      if (t.phase != TouchPhase::Began) {
        t.phase = TouchPhase::Ended;
        t.deltaPosition = pos - lt->lastFramePos;
      }
    }
}

void Input::TouchCancel(int id) {
  LiveTouch* lt = FindTouch(id);
  if (!lt) return;
  lt->canceled = true;
  for (auto& t : frameTouches_)
    if (t.fingerId == id && t.phase != TouchPhase::Began) t.phase = TouchPhase::Canceled;
}

void Input::AddText(std::string_view utf8) { text_.append(utf8); }

// Goes through the normal release methods, so held keys and buttons get their up edges this frame.
// Fingers end as Canceled rather than Ended, and the mouse counts as present afterwards.
void Input::ReleaseAll() {
  for (int i = 1; i < kKeyCodeCount; ++i)
    if (held_[i]) KeyUp(static_cast<KeyCode>(i));
  for (int b = 0; b < kMouseButtons; ++b) MouseButtonUp(b);
  std::vector<int> ids;
  for (auto& lt : live_)
    if (!lt.ended && !lt.canceled) ids.push_back(lt.t.fingerId);
  for (int id : ids) TouchCancel(id);
}

}  // namespace engine
