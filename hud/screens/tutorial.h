#pragma once
// The tutorial scene's component: the space key marks the tutorial finished and goes to the main
// menu; its controls' return leaves the room service first, then goes to the main menu.
#include "engine/core/component.h"
#include "engine/core/routine.h"

namespace hud {

class Tutorial : public engine::Component {
 public:
  static constexpr const char* kGuideSnapshot = "snapshot:/Build-Out_Snapshot/Level_Guide";

  void RetrunToMainUI();

  void Start() override;
  void Update() override;
  void OnDisable() override;

 private:
  engine::Routine ReturnOnceDisconnected();
  bool returning_ = false;
};

}  // namespace hud
