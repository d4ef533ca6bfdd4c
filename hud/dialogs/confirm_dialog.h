#pragma once
// The one confirmation dialog: a text with yes and no. A persistent root kept across scenes; a
// later duplicate destroys itself. The panel is hidden when it wakes and whenever match loading
// begins.
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "foundation/contracts/hud_services.h"

namespace engine {
class Node;
class Text;
class Button;
}  // namespace engine

namespace hud {

class ConfirmDialog : public engine::Component, public foundation::IConfirmDialog {
 public:
  static ConfirmDialog* Instance();

  // The dialog's panel, its text and the stored actions of its two buttons (none allowed).
  engine::Ref<engine::Text> tipText;
  std::function<void()> clickYesAction, clickNoAction;

  // A second Show replaces the text and both actions of an open dialog; nothing is queued.
  void Show(std::string_view text, std::function<void()> clickYes, std::function<void()> clickNo);
  // With a do-nothing No.
  void Show(std::string_view text, std::function<void()> confirm) override;
  // The buttons: hide the panel, then run the stored action (if any).
  void ClickYes();
  void ClickNo();
  // Hides without running either action; the stored actions are dropped, so a Yes can never
  // reach into a scene or coordinator that has gone meanwhile.
  void Hide();
  bool isShown() const { return shown_; }
  const std::string& text() const { return text_; }
  // The panel's widgets (its canvas is a child of the dialog's node).
  engine::Node* panel() const;
  engine::Button* yesButton() const;
  engine::Button* noButton() const;

  void Awake() override;
  void OnDestroy() override;

 private:
  void Click(std::function<void()>& chosen);
  void BuildPanel();

  bool shown_ = false;
  std::string text_;
  engine::Ref<engine::Node> panel_;
  engine::Ref<engine::Button> yes_, no_;
};

}  // namespace hud
