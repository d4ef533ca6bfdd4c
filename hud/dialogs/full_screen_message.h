#pragma once
// A text shown over the whole screen for a while (match errors). A persistent root kept across
// scenes; a later duplicate destroys itself.
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "foundation/contracts/hud_services.h"

namespace hud {

class FullScreenMessage : public engine::Component, public foundation::IFullScreenMessage {
 public:
  static FullScreenMessage* Instance();

  void Show(std::string_view message, float autoHideTime) override;
  void Hide();
  bool isShown() const { return shown_; }
  const std::string& text() const { return text_; }

  void Awake() override;
  void OnDestroy() override;

 private:
  bool shown_ = false;
  std::string text_;
};

}  // namespace hud
