#pragma once
// The HUD's feed, full-screen message, confirmation dialog and minimap as earlier modules use
// them. The HUD's MessageList, FullScreenMessage, ConfirmDialog and Minimap implement these and
// install themselves while they live; with none installed the callers do nothing.
#include <functional>
#include <string_view>

#include "engine/core/event.h"

namespace foundation {

class IMessageList {
 public:
  virtual ~IMessageList() = default;
  // A line in the info (or warning) colour for `time` seconds; 0 means 0.2 s per character + 1 s.
  virtual void Info(std::string_view text, float time) = 0;
  virtual void Warning(std::string_view text, float time) = 0;
};

class IFullScreenMessage {
 public:
  virtual ~IFullScreenMessage() = default;
  virtual void Show(std::string_view message, float autoHideTime) = 0;
};

class IConfirmDialog {
 public:
  virtual ~IConfirmDialog() = default;
  // Shows the panel with the text; yes runs `confirm` (if any) and hides, no only hides.
  virtual void Show(std::string_view text, std::function<void()> confirm) = 0;
};

class IMinimap {
 public:
  virtual ~IMinimap() = default;
  virtual void HideAll() = 0;
  virtual void ShowRadar() = 0;
  virtual void HideRader() = 0;
  virtual void ShowCenter() = 0;   // raises CenterShowed
  virtual void ShowRightup() = 0;  // raises RightupShowed
  virtual engine::Event<>& CenterShowed() = 0;
  virtual engine::Event<>& RightupShowed() = 0;
};

}  // namespace foundation
