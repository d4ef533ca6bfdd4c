#include "hud/dialogs/confirm_dialog.h"

#include "engine/core/context.h"

namespace hud {

ConfirmDialog* ConfirmDialog::Instance() { return engine::InstanceOf<ConfirmDialog>(); }

void ConfirmDialog::Show(std::string_view text, std::function<void()> confirm) {
  text_ = std::string(text);
  confirm_ = std::move(confirm);
  shown_ = true;
}

void ConfirmDialog::OnYes() {
  // Taken first: the action may show the dialog again.
  auto action = std::move(confirm_);
  confirm_ = nullptr;
  Hide();
  if (action) action();
}

void ConfirmDialog::OnNo() { Hide(); }

void ConfirmDialog::Hide() {
  shown_ = false;
  confirm_ = nullptr;
}

void ConfirmDialog::Awake() {
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  context().DontDestroyOnLoad(&node());
  Hide();
  engine::Provide<foundation::IConfirmDialog>(context(), this, this);
}

void ConfirmDialog::OnDestroy() {
  engine::Unprovide<foundation::IConfirmDialog>(context(), this);
  engine::ReleaseInstance(this);
}

}  // namespace hud
