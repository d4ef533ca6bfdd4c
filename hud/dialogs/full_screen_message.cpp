#include "hud/dialogs/full_screen_message.h"

#include "engine/core/context.h"

namespace hud {

FullScreenMessage* FullScreenMessage::Instance() { return engine::InstanceOf<FullScreenMessage>(); }

void FullScreenMessage::Show(std::string_view message, float autoHideTime) {
  text_ = std::string(message);
  shown_ = true;
  CancelInvoke("AutoHide");
  Invoke("AutoHide", autoHideTime, [this] { Hide(); });
}

void FullScreenMessage::Hide() {
  CancelInvoke("AutoHide");
  shown_ = false;
}

void FullScreenMessage::Awake() {
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  context().DontDestroyOnLoad(&node());
  engine::Provide<foundation::IFullScreenMessage>(context(), this, this);
}

void FullScreenMessage::OnDestroy() {
  engine::Unprovide<foundation::IFullScreenMessage>(context(), this);
  engine::ReleaseInstance(this);
}

}  // namespace hud
