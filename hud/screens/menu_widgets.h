#pragma once
// The small widgets of the menu scenes: the group selector and the friend-team choice over it,
// the manual's two pages, the version label, and the settings scene (map choice, random map,
// the developer panel for quality, resolution and a test error).
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/gui/gui.h"
#include "engine/math/shapes.h"

namespace engine {
class Image;
class Node;
class Text;
class Toggle;
}  // namespace engine

namespace hud {

// One value per toggle. The toggles are exclusive: switching one on switches the others off, so
// the selected value is always that of the one toggle on (0 when none is).
class GroupSelector : public engine::Component {
 public:
  struct Slot {
    engine::Ref<engine::Toggle> toggle;
    int value = 0;
  };
  std::vector<Slot> slots;
  int selectValue = 0;
  engine::Event<int> Changed;

  int SelectValue() const { return selectValue; }
  void SetSelectValue(int value) { Select(value); }
  // Raises nothing.
  void Select(int value);
  int GetSelectedValue() const;

  void Awake() override;

 private:
  void OnToggle(size_t slot, bool isOn);
};

class SelectTeamId : public engine::Component {
 public:
  engine::Ref<GroupSelector> teamIdGroup;

  void RetrunToMainUI();
  void Start() override;
};

class Manual : public engine::Component {
 public:
  engine::Ref<engine::Node> itemsManual, weaponsManual;
  engine::Ref<engine::Image> itemButtonBackGround, weaponButtonBackGround;
  engine::Color deselectColor{0.5f, 0.5f, 0.5f, 1};

  void ShowItemsManual() { Show(true); }
  void ShowWeaponsManual() { Show(false); }
  void Show(bool isItem);
  void ReturnToMainUI();
  void Start() override;
};

class VersionText : public engine::Component {
 public:
  engine::Ref<engine::Text> text;
  void Start() override;
};

class Settings : public engine::GuiPanel {
 public:
  engine::Ref<engine::Toggle> isRandomToggle;
  std::vector<engine::Ref<engine::Toggle>> levelToggles;

  void SelectLelveToggles(int selectId);
  int GetSelectedToggleId() const;
  void ReturnToMainUI();

  void Awake() override;
  void OnGUI(engine::Gui& gui) override;
};

// The main-menu scene of the application config, through the application root.
void LoadMainMenu(engine::Context& ctx);

}  // namespace hud
