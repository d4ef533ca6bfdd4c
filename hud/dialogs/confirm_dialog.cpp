#include "hud/dialogs/confirm_dialog.h"

#include "engine/core/context.h"
#include "engine/core/scene.h"
#include "engine/ui/ui_builder.h"
#include "foundation/contracts/match.h"
#include "hud/presentation/screen_adaptation.h"

namespace hud {

ConfirmDialog* ConfirmDialog::Instance() { return engine::InstanceOf<ConfirmDialog>(); }

void ConfirmDialog::Show(std::string_view text, std::function<void()> confirm) {
  Show(text, std::move(confirm), [] {});
}

void ConfirmDialog::Show(std::string_view text, std::function<void()> clickYes, std::function<void()> clickNo) {
  text_ = std::string(text);
  clickYesAction = std::move(clickYes);
  clickNoAction = std::move(clickNo);
  shown_ = true;
  if (engine::Text* l = tipText.get()) l->text = text_;
  if (engine::Node* p = panel_.get()) p->SetActive(true);
}

engine::Node* ConfirmDialog::panel() const { return panel_.get(); }
engine::Button* ConfirmDialog::yesButton() const { return yes_.get(); }
engine::Button* ConfirmDialog::noButton() const { return no_.get(); }

void ConfirmDialog::BuildPanel() {
  engine::UiBuilder ui{context()};
  // Above every screen; the dimmed backdrop takes the pointer so nothing below is pressed.
  engine::Node* canvas = ui.Canvas("ConfirmCanvas", &node(), 100);
  AdaptToDevice(canvas);
  auto& dim = ui.Stretch(canvas, "Backdrop").node().AddComponent<engine::Image>();
  dim.color = {0, 0, 0, 0.55f};
  engine::Node* box = &ui.Image(canvas, "Panel", {0, 0}, {560, 300}, {0.16f, 0.20f, 0.29f, 1}).node();
  tipText = &ui.Label(box, "Text", {0, 45}, {500, 170}, "", 26, ui.style.textLight);
  yes_ = &ui.Button(box, "YesButton", {-120, -100}, {200, 60}, "确定");
  no_ = &ui.Button(box, "NoButton", {120, -100}, {200, 60}, "取消", engine::Color{0.45f, 0.45f, 0.5f, 1});
  ConfirmDialog* self = this;
  yes_->onClick.Subscribe(self, [self] { self->ClickYes(); });
  no_->onClick.Subscribe(self, [self] { self->ClickNo(); });
  panel_ = canvas;
}

void ConfirmDialog::Click(std::function<void()>& chosen) {
  // Taken first: the action may show the dialog again.
  auto action = std::move(chosen);
  Hide();
  if (action) action();
}

void ConfirmDialog::ClickYes() { Click(clickYesAction); }
void ConfirmDialog::ClickNo() { Click(clickNoAction); }

void ConfirmDialog::Hide() {
  shown_ = false;
  clickYesAction = nullptr;
  clickNoAction = nullptr;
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
  // Nor does one asked in a scene that has been left (unloaded before the next one builds, so a
  // question of the new scene's start stays).
  context().scenes().sceneUnloaded.Subscribe(self, [self](engine::Scene&) { self->Hide(); });
  engine::Provide<foundation::IConfirmDialog>(context(), this, this);
}

void ConfirmDialog::OnDestroy() {
  engine::Unprovide<foundation::IConfirmDialog>(context(), this);
  engine::ReleaseInstance(this);
}

}  // namespace hud
