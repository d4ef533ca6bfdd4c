/*
 * Runs the choice of a skin, from drawing the slots to storing the pick. The manager gathers the
 * children of the items node in Awake and binds them in Start, where each child's index becomes
 * its slot in the RoleSkinConfig held by GameStates, so child order must match slot order. A pick
 * travels back from toggle to item to manager, which writes the skin's name to GameStates; the
 * menu's skin button reads that name in its own Start to choose its picture.
 */
#include "hud/screens/select_skin.h"

#include "foundation/audio/music_player.h"

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/app/app_manager.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/skin/role_skin_config.h"

namespace hud {

namespace {
const match::RoleSkinConfig* Skins(engine::Context& ctx) {
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  return gs ? &gs->skinConfig() : nullptr;
}
}  // namespace

// The signed id is checked before the cast, as -1 would turn into a huge index. With three slots,
// ids 0 to 2 give a name, while -1 and 3 give an empty string.
std::string SelectSkinItem::SkinName() const {
  const match::RoleSkinConfig* skins = Skins(context());
  if (!skins || id < 0 || id >= static_cast<int>(skins->slots.size())) return {};
  return skins->slots[static_cast<size_t>(id)].skinName;
}

void SelectSkinItem::SetIsEnabled(bool enabled) {
  if (engine::Node* l = locker.get()) l->SetActive(!enabled);
  if (engine::Toggle* t = toggle.get()) t->SetInteractable(enabled);
}

bool SelectSkinItem::IsSelected() const {
  engine::Toggle* t = toggle.get();
  return t && t->isOn();
}

void SelectSkinItem::SetIsSelected(bool on) {
  if (engine::Toggle* t = toggle.get()) t->SetIsOn(on);
}

void SelectSkinItem::SetConditionText(const std::string& text) {
  if (engine::Text* t = conditionText.get()) t->text = text;
}

void SelectSkinItem::Bind(int slot) {
  id = slot;
  // Showing the stored selection can switch the toggle on and so reach OnToggle; the flag keeps
  // that from sounding like a pick.
  isMuteSelectSound = true;
  if (const match::RoleSkinConfig* skins = Skins(context())) {
    SetIsEnabled(skins->IsSkinEnable(id));
    SetIsSelected(skins->IsSelect(id));
    SetConditionText(skins->GetConditionText(id));
    const std::string sprite = skins->GetSelectSkinButtonSprite(id);
    if (engine::Image* i = toggleImage.get()) i->sprite = sprite;
    if (engine::Image* i = toggleSelectImage.get()) i->sprite = sprite;
  }
  isMuteSelectSound = false;
}

void SelectSkinItem::OnToggle(bool isOn) {
  // Raised for off as well as on; listeners must look at the flag.
  SelectStateChanged.Raise(this, isOn);
  if (isOn && !isMuteSelectSound && !selectSound.empty()) foundation::SceneNodeExtension::Play(selectSound, nullptr);
}

// The toggle is looked up once, so its reference must be set before the item wakes.
void SelectSkinItem::Awake() {
  if (engine::Toggle* t = toggle.get()) {
    SelectSkinItem* self = this;
    t->onValueChanged.Subscribe(self, [self](bool on) { self->OnToggle(on); });
  }
}

void SelectSkinItem::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "toggle", toggle);
  scope.ReadComponentRef(fields, "conditionText", conditionText);
  scope.ReadComponentRef(fields, "toggleImage", toggleImage);
  scope.ReadComponentRef(fields, "toggleSelectImage", toggleSelectImage);
  scope.Read(fields, "selectSound", selectSound);
}

void SelectSkinManager::Awake() {
  items.clear();
  engine::Node* root = itemsRootNode.get();
  if (!root) return;
  // A child without the component still takes an entry, which keeps the index in items equal to
  // the child index.
  for (size_t i = 0; i < root->childCount(); ++i) items.emplace_back(root->child(i)->GetComponent<SelectSkinItem>());
}

void SelectSkinManager::Start() {
  SelectSkinManager* self = this;
  for (size_t id = 0; id < items.size(); ++id) {
    SelectSkinItem* item = items[id].get();
    if (!item) {
      engine::log::ErrorF("SelectSkinManager: child {0} carries no SelectSkinItem", id);
      continue;
    }
    item->Bind(static_cast<int>(id));
    // After Bind: the stored selection is shown, not written back.
    item->SelectStateChanged.Subscribe(self, [self](SelectSkinItem* from, bool isSelected) {
      // Going from slot 0 to slot 2, the off of slot 0 is dropped and the on of slot 2 stores its
      // name. Switching a skin off alone leaves the stored name as it was.
      if (!isSelected) return;
      if (auto* gs = foundation::GameStates::Instance(&self->context())) gs->SetSkinName(from->SkinName());
    });
  }
}

void SelectSkin::Start() {
  if (auto* music = foundation::MusicPlayer::Instance(&context()))
    music->Play(foundation::MusicType::Main, foundation::MusicPlayMode::JustOne);
}

void SelectSkin::ReturnToMainUI() {
  if (auto* app = foundation::AppManager::Instance(&context())) {
    app->LoadScene("MainUI");
  } else {
    engine::log::Error("ReturnToMainUI without AppManager: the scene is loaded directly");
    context().scenes().LoadSceneAsync("MainUI");
  }
}

void SelectSkinButton::Start() {
  // An assigned config wins over the one in GameStates, but GameStates is still needed for the
  // selected name.
  const match::RoleSkinConfig* skins = roleSkinConfig ? roleSkinConfig : Skins(context());
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (!skins || !gs) return;
  if (engine::Image* i = buttonImage.get()) i->sprite = skins->GetSelectButtonSprite(gs->SkinName());
}

void SelectSkinButton::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "buttonImage", buttonImage);
}

}  // namespace hud
