#pragma once
// The minimap of the match HUD: full map and corner map, radar, centre and right-up views.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "foundation/contracts/hud_services.h"

namespace hud {

class Minimap : public engine::Component, public foundation::IMinimap {
 public:
  static Minimap* Instance();

  void HideAll() override;
  void ShowRadar() override { radarShown_ = true; }
  void HideRader() override { radarShown_ = false; }
  void ShowCenter() override;
  void ShowRightup() override;
  engine::Event<>& CenterShowed() override { return centerShowed_; }
  engine::Event<>& RightupShowed() override { return rightupShowed_; }

  bool fullMapShown() const { return centerShown_; }
  bool cornerMapShown() const { return rightupShown_; }
  bool radarShown() const { return radarShown_; }

  void Awake() override;
  void OnDestroy() override;

 private:
  bool centerShown_ = false;   // the full map, in the centre
  bool rightupShown_ = true;   // the corner map
  bool radarShown_ = false;
  engine::Event<> centerShowed_;
  engine::Event<> rightupShowed_;
};

}  // namespace hud
