/*
 * Runs the menu's selectors, manual pages, version label and settings. Stored values are pushed
 * into the toggles without notification, and the user's changes come back through listeners that
 * write them to the game states. That split keeps filling in a screen from counting as a user's
 * choice. The return buttons share LoadMainMenu, and Settings also draws a panel of buttons that
 * act as soon as they are pressed.
 */
#include "hud/screens/menu_widgets.h"

#include <string>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/quality.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/app_config.h"
#include "foundation/config/loading_config.h"
#include "foundation/contracts/quality.h"
#include "foundation/settings/game_states.h"

namespace hud {

void LoadMainMenu(engine::Context& ctx) {
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  const std::string scene = gs ? gs->appConfig().sceneMainUI : std::string();
  // Missing game states and an unset scene name both end here, and the current scene stays.
  if (scene.empty()) {
    engine::log::Error("No main-menu scene to return to");
    return;
  }
  if (auto* app = foundation::AppManager::Instance(&ctx)) {
    app->LoadScene(scene);
  } else {
    engine::log::Error("ReturnToMainUI without AppManager: the scene is loaded directly");
    ctx.scenes().LoadSceneAsync(scene);
  }
}

void GroupSelector::Select(int value) {
  selectValue = value;
  // Setting the toggles without notification keeps this loop from calling back into OnToggle. A
  // value that matches no slot switches them all off but is still kept in selectValue.
  for (Slot& s : slots)
    if (engine::Toggle* t = s.toggle.get()) t->SetIsOnWithoutNotify(s.value == value);
}

// The first toggle on, in slot order, decides. The 0 for none on looks the same as a slot whose
// value is 0.
int GroupSelector::GetSelectedValue() const {
  for (const Slot& s : slots)
    if (engine::Toggle* t = s.toggle.get(); t && t->isOn()) return s.value;
  return 0;
}

// Take slots 1, 2, 3 with 1 selected. Switching 3 on gives v = 3, Select switches 1 off and
// Changed carries 3. Switching 3 off then leaves none on, so v = 0 and Changed carries 0.
void GroupSelector::OnToggle(size_t slot, bool isOn) {
  const int old = selectValue;
  // The toggle switched on wins; switching one off leaves the first still on, if any.
  const int v = isOn ? slots[slot].value : GetSelectedValue();
  Select(v);
  // Raised after Select, so listeners find the toggles and selectValue already in agreement, and
  // not raised when the value stays the same.
  if (v != old) Changed.Raise(v);
}

void GroupSelector::Awake() {
  GroupSelector* self = this;
  for (size_t i = 0; i < slots.size(); ++i)
    if (engine::Toggle* t = slots[i].toggle.get())
      t->onValueChanged.Subscribe(self, [self, i](bool on) {
        // The listener holds an index, not a pointer to the slot, so it must check that the list
        // is still long enough.
        if (i < self->slots.size()) self->OnToggle(i, on);
      });
  // Taken from the toggles as loaded, so the first OnToggle compares against what was really
  // selected.
  selectValue = GetSelectedValue();
}

void SelectTeamId::Start() {
  GroupSelector* group = teamIdGroup.get();
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (!group || !gs) return;
  // The stored team is applied before the subscription below, so filling in the selector can't
  // write the value back.
  group->SetSelectValue(gs->FriendTeamId());
  engine::Context* ctx = &context();
  group->Changed.Subscribe(this, [ctx](int value) {
    if (auto* states = foundation::GameStates::Instance(ctx)) states->SetFriendTeamId(value);
  });
}

void SelectTeamId::RetrunToMainUI() { LoadMainMenu(context()); }

// Shows one page and hides the other; the button of the open page turns white and the other takes
// deselectColor.
void Manual::Show(bool isItem) {
  if (engine::Node* n = itemsManual.get()) n->SetActive(isItem);
  if (engine::Node* n = weaponsManual.get()) n->SetActive(!isItem);
  if (engine::Image* i = itemButtonBackGround.get()) i->color = isItem ? engine::Color::white() : deselectColor;
  if (engine::Image* i = weaponButtonBackGround.get()) i->color = isItem ? deselectColor : engine::Color::white();
}

void Manual::ReturnToMainUI() { LoadMainMenu(context()); }
void Manual::Start() { Show(true); }

void VersionText::Start() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  engine::Text* t = text.get();
  if (gs && t) t->text = "Version " + gs->appConfig().FullVersion();
}

// An id outside the list, such as the -1 used for random mode, switches every level off.
void Settings::SelectLelveToggles(int selectId) {
  for (size_t i = 0; i < levelToggles.size(); ++i)
    if (engine::Toggle* t = levelToggles[i].get()) t->SetIsOnWithoutNotify(static_cast<int>(i) == selectId);
}

// Gives 0 when no level is on, which is also the id of the first map.
int Settings::GetSelectedToggleId() const {
  for (size_t i = 0; i < levelToggles.size(); ++i)
    if (engine::Toggle* t = levelToggles[i].get(); t && t->isOn()) return static_cast<int>(i);
  return 0;
}

void Settings::ReturnToMainUI() { LoadMainMenu(context()); }

void Settings::Awake() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (!gs) return;
  const foundation::LoadingConfig& maps = gs->loadingConfig();
  // Toggles match catalogue entries by position: with five toggles and three scenes, 0 to 2 get
  // titles while 3 and 4 are hidden.
  for (size_t i = 0; i < levelToggles.size(); ++i) {
    engine::Toggle* t = levelToggles[i].get();
    if (!t) continue;
    if (static_cast<int>(i) < maps.SceneCount()) {
      std::vector<engine::Text*> texts;
      t->node().GetComponentsInChildren<engine::Text>(texts, true);
      if (!texts.empty()) texts.front()->text = maps.GetSceneTitle(static_cast<int>(i));
    } else {
      t->node().SetActive(false);
    }
  }
  const bool random = gs->LoadingMode() == foundation::LoadingMode::Random;
  if (engine::Toggle* r = isRandomToggle.get()) r->SetIsOnWithoutNotify(random);
  // Random mode shows no level as chosen, although the stored scene id is left alone and applies
  // again in Specify mode.
  SelectLelveToggles(random ? -1 : gs->LoadSceneId());
  // Listeners only now, so the initial states are not written back.
  engine::Context* ctx = &context();
  if (engine::Toggle* r = isRandomToggle.get())
    r->onValueChanged.Subscribe(this, [ctx](bool on) {
      if (auto* s = foundation::GameStates::Instance(ctx))
        s->SetLoadingMode(on ? foundation::LoadingMode::Random : foundation::LoadingMode::Specify);
    });
  Settings* self = this;
  for (auto& ref : levelToggles)
    if (engine::Toggle* t = ref.get())
      t->onValueChanged.Subscribe(self, [self](bool on) {
        // The off event of the level being left is ignored, as it is no choice.
        // GetSelectedToggleId takes the first toggle on, so the levels must already exclude one
        // another when this runs.
        if (!on) return;
        if (auto* s = foundation::GameStates::Instance(&self->context())) s->SetLoadSceneId(self->GetSelectedToggleId());
      });
}

void Settings::OnGUI(engine::Gui& gui) {
  engine::Context& ctx = context();
  const float w = static_cast<float>(ctx.device().screenWidth());
  const float h = static_cast<float>(ctx.device().screenHeight());
  // The layout is written in units of a 960 by 540 screen. At 1920 by 1080 the scale is 2 in both
  // directions, so Space(20) covers 40 pixels; another aspect ratio stretches the panel.
  gui.SetScale({w / 960, h / 540});
  // Two columns stand side by side in one row. Begin and End calls must pair up, so an early
  // return between them would leave a group open.
  gui.BeginHorizontal();
  gui.Space(20);
  gui.BeginVertical();
  gui.Space(100);
  gui.Label("Quality:");
  gui.Space(10);
  // Without a quality service the heading stays but no levels are listed.
  if (auto* quality = engine::Provided<foundation::IQualitySettings>(&ctx)) {
    const std::vector<std::string> names = quality->QualityLevelNames();
    const int current = quality->QualityLevel();
    for (size_t i = 0; i < names.size(); ++i) {
      // The current level is drawn as a label, so it can't be pressed. current is read before the
      // loop, so a new choice shows on the next pass.
      if (static_cast<int>(i) == current) {
        gui.Label(names[i]);
      } else if (gui.Button(names[i])) {
        quality->SetQualityLevel(static_cast<int>(i));
      }
      gui.Space(5);
    }
  }
  gui.EndVertical();
  gui.BeginVertical();
  gui.Space(100);
  gui.Label("Resolution:");
  gui.Space(10);
  auto& screen = ctx.Service<engine::Screen>();
  if (gui.Button("1920X1080")) screen.SetResolution(1920, 1080, true);
  gui.Space(5);
  if (gui.Button("960X540")) screen.SetResolution(960, 540, true);
  gui.Space(20);
  gui.Label("Misc:");
  gui.Space(5);
  if (gui.Button("Log Error")) engine::log::Error("Log Error");
  // The developer scenes.
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  foundation::AppManager* app = foundation::AppManager::Instance(&ctx);
  // Both are needed, the states for the scene name and the manager for loading it; otherwise the
  // two buttons are not drawn.
  if (gs && app) {
    gui.Space(5);
    if (gui.Button("NetworkTest")) app->LoadScene(gs->appConfig().sceneNetworkTest);
    gui.Space(5);
    if (gui.Button("AllObjects")) app->LoadScene(gs->appConfig().sceneAllObjects);
  }
  gui.EndVertical();
  gui.EndHorizontal();
}

}  // namespace hud
