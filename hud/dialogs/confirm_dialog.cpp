#include "hud/dialogs/confirm_dialog.h"

#include "engine/core/context.h"
#include "engine/ui/ui_builder.h"
#include "foundation/contracts/match.h"

namespace hud {

ConfirmDialog* ConfirmDialog::Instance() { return engine::InstanceOf<ConfirmDialog>(); }

void ConfirmDialog::Show(std::string_view text, std::function<void()> confirm) {
  text_ = std::string(text);
  confirm_ = std::move(confirm);
  shown_ = true;
  if (engine::Text* l = label_.get()) l->text = text_;
  if (engine::Node* p = panel_.get()) p->SetActive(true);
}

engine::Node* ConfirmDialog::panel() const { return panel_.get(); }
engine::Button* ConfirmDialog::yesButton() const { return yes_.get(); }
engine::Button* ConfirmDialog::noButton() const { return no_.get(); }

void ConfirmDialog::BuildPanel() {
  engine::UiBuilder ui{context()};
  // Above every screen; the dimmed backdrop takes the pointer so nothing below is pressed.
  engine::Node* canvas = ui.Canvas("ConfirmCanvas", &node(), 100);
  auto& dim = ui.Stretch(canvas, "Backdrop").node().AddComponent<engine::Image>();
  dim.color = {0, 0, 0, 0.55f};
  engine::Node* box = &ui.Image(canvas, "Panel", {0, 0}, {560, 300}, {0.16f, 0.20f, 0.29f, 1}).node();
  label_ = &ui.Label(box, "Text", {0, 45}, {500, 170}, "", 26, ui.style.textLight);
  yes_ = &ui.Button(box, "YesButton", {-120, -100}, {200, 60}, "确定");
  no_ = &ui.Button(box, "NoButton", {120, -100}, {200, 60}, "取消", engine::Color{0.45f, 0.45f, 0.5f, 1});
  ConfirmDialog* self = this;
  yes_->onClick.Subscribe(self, [self] { self->OnYes(); });
  no_->onClick.Subscribe(self, [self] { self->OnNo(); });
  panel_ = canvas;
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
  if (engine::Node* p = panel_.get()) p->SetActive(false);
}

void ConfirmDialog::Awake() {
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  context().DontDestroyOnLoad(&node());
  BuildPanel();
  Hide();
  // A question asked before the match loads no longer applies once it does.
  ConfirmDialog* self = this;
  context().Service<foundation::GameManagerEvents>().GameLoadingStarted.Subscribe(self, [self](foundation::IGameManager*) { self->Hide(); });
  engine::Provide<foundation::IConfirmDialog>(context(), this, this);
}

void ConfirmDialog::OnDestroy() {
  engine::Unprovide<foundation::IConfirmDialog>(context(), this);
  engine::ReleaseInstance(this);
}

}  // namespace hud
