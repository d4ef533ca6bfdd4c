#pragma once
// A text shown over the whole screen for a while (match errors). A persistent root kept across
// scenes; a later duplicate destroys itself.
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "foundation/contracts/hud_services.h"

namespace engine {
class Node;
class Text;
}  // namespace engine

namespace hud {

class FullScreenMessage : public engine::Component, public foundation::IFullScreenMessage {
 public:
  static FullScreenMessage* Instance();

  void Show(std::string_view message, float autoHideTime) override;
  void Hide();
  bool isShown() const { return shown_; }
  const std::string& text() const { return text_; }
  engine::Node* panel() const;

  void Awake() override;
  void OnDestroy() override;

 private:
  bool shown_ = false;
  std::string text_;
  engine::Ref<engine::Node> panel_;
  engine::Ref<engine::Text> label_;
};

}  // namespace hud
