/*
 * Runs one text panel with a timed hide. Awake claims the single instance, builds the canvas and
 * publishes the service; Show fills and reveals the panel and restarts the timer, and OnDestroy
 * withdraws the service and the claim.
 */
#include "hud/dialogs/full_screen_message.h"

#include "engine/core/context.h"
#include "engine/ui/ui_builder.h"
#include "hud/presentation/screen_adaptation.h"

namespace hud {

FullScreenMessage* FullScreenMessage::Instance() { return engine::InstanceOf<FullScreenMessage>(); }

void FullScreenMessage::Show(std::string_view message, float autoHideTime) {
  text_ = std::string(message);
  shown_ = true;
  if (engine::Text* l = label_.get()) l->text = text_;
  if (engine::Node* p = panel_.get()) p->SetActive(true);
  // The earlier message's timer must go first: if a 5 s message is replaced after 4 s, its old
  // timer would hide the new one after 1 s.
  CancelInvoke("AutoHide");
  Invoke("AutoHide", autoHideTime, [this] { Hide(); });
}

void FullScreenMessage::Hide() {
  CancelInvoke("AutoHide");
  shown_ = false;
  if (engine::Node* p = panel_.get()) p->SetActive(false);
}

engine::Node* FullScreenMessage::panel() const { return panel_.get(); }

void FullScreenMessage::Awake() {
  // A duplicate leaves before building anything, so it makes no second canvas and does not replace
  // the published service.
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  context().DontDestroyOnLoad(&node());
  engine::UiBuilder ui{context()};
  // Over everything, the confirmation dialog included.
  engine::Node* canvas = ui.Canvas("FullScreenCanvas", &node(), 200);
  AdaptToDevice(canvas);
  auto& bg = ui.Stretch(canvas, "Background").node().AddComponent<engine::Image>();
  bg.color = {0.05f, 0.05f, 0.08f, 0.92f};
  label_ = &ui.Label(canvas, "Text", {0, 0}, {1100, 300}, "", 34, ui.style.textLight);
  panel_ = canvas;
  engine::Provide<foundation::IFullScreenMessage>(context(), this, this);
}

void FullScreenMessage::OnDestroy() {
  engine::Unprovide<foundation::IFullScreenMessage>(context(), this);
  engine::ReleaseInstance(this);
}

}  // namespace hud
