#pragma once
// Touch, mouse and keyboard state of one context, fed by the window (or by tests) between frames
// and read by everything during the frame. Screen points are in pixels from the lower-left corner
// of the screen, y up.
//
// Frame semantics: what is fed before ctx.Step() is what that frame sees; "down" and "up" flags
// and the typed text last exactly one frame (cleared when the frame ends). A press and a release
// fed before the same frame are both seen: the key reads down and up in that frame, not held.
// A touch that begins and ends before one frame shows as Began in that frame and Ended in the next,
// so no tap is lost.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/context.h"
#include "engine/input/key_code.h"
#include "engine/math/vector.h"

namespace engine {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int fingerId = 0;
  Vector2 position;
  Vector2 deltaPosition;  // since the last frame
  Vector2 rawPosition;    // where it began
  TouchPhase phase = TouchPhase::Began;
  int tapCount = 1;
};

class Input : public System {
 public:
  static constexpr int kMouseButtons = 3;  // 0 left, 1 right, 2 middle

  explicit Input(Context&) {}
  int Order() const override { return -1000; }
  void OnPreUpdate() override;
  void OnEndFrame() override;

  // ---- reading ----
  bool GetKey(KeyCode k) const { return Valid(k) && held_[Index(k)]; }
  bool GetKeyDown(KeyCode k) const { return Valid(k) && down_[Index(k)]; }
  bool GetKeyUp(KeyCode k) const { return Valid(k) && up_[Index(k)]; }
  bool anyKey() const;
  bool anyKeyDown() const;

  Vector3 mousePosition() const { return {mouse_.x, mouse_.y, 0}; }
  Vector2 mouseDelta() const { return mouse_ - mouseFramePos_; }  // since the last frame
  Vector2 mouseScrollDelta() const { return scroll_; }
  bool mousePresent() const { return mousePresent_; }
  bool GetMouseButton(int b) const { return b >= 0 && b < kMouseButtons && mouseHeld_[b]; }
  bool GetMouseButtonDown(int b) const { return b >= 0 && b < kMouseButtons && mouseDown_[b]; }
  bool GetMouseButtonUp(int b) const { return b >= 0 && b < kMouseButtons && mouseUp_[b]; }

  int touchCount() const { return static_cast<int>(frameTouches_.size()); }
  // The i-th touch of this frame (a default touch when out of range).
  Touch GetTouch(int i) const;
  const std::vector<Touch>& touches() const { return frameTouches_; }

  // UTF-8 text typed this frame; a backspace shows as '\b' and return as '\n', as text fields
  // expect them.
  const std::string& inputString() const { return text_; }

  // ---- feeding (window or tests), before the frame that should see it ----
  void KeyDown(KeyCode k);
  void KeyUp(KeyCode k);
  void MouseMove(Vector2 screenPos);
  void MouseButtonDown(int button);
  void MouseButtonUp(int button);
  void MouseScroll(Vector2 delta);
  void SetMousePresent(bool on) { mousePresent_ = on; }
  void TouchDown(int fingerId, Vector2 pos);
  void TouchMove(int fingerId, Vector2 pos);
  void TouchUp(int fingerId, Vector2 pos);
  void TouchCancel(int fingerId);
  void AddText(std::string_view utf8);
  // Releases every key, button and touch (focus loss).
  void ReleaseAll();

 private:
  static bool Valid(KeyCode k) { return static_cast<int>(k) > 0 && static_cast<int>(k) < kKeyCodeCount; }
  static int Index(KeyCode k) { return static_cast<int>(k); }
  struct LiveTouch {
    Touch t;
    Vector2 lastFramePos;
    bool began = false;     // began since the last frame
    bool ended = false;     // released since the last frame
    bool canceled = false;
    bool moved = false;
  };
  LiveTouch* FindTouch(int id);

  std::array<bool, kKeyCodeCount> held_{}, down_{}, up_{};
  bool mouseHeld_[kMouseButtons] = {}, mouseDown_[kMouseButtons] = {}, mouseUp_[kMouseButtons] = {};
  Vector2 mouse_, mouseFramePos_, scroll_;
  // A mouse is known once it has said something: a headless context never points.
  bool mousePresent_ = false;
  std::vector<LiveTouch> live_;
  std::vector<Touch> frameTouches_;
  std::string text_;
};

}  // namespace engine
