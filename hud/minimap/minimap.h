#pragma once
// The minimap of the match HUD and its three views: the corner map (right-up), the large map in
// the centre and the radar. Without view nodes it still keeps which views are shown.
#include <string>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/render/sprite.h"
#include "foundation/contracts/hud_services.h"

namespace engine {
class Image;
struct SpriteInfo;
class Node;
}

namespace hud {

class Minimap : public engine::Component, public foundation::IMinimap {
 public:
  static Minimap* Instance();

  engine::Ref<engine::Node> rightup;  // the corner map
  engine::Ref<engine::Node> center;   // the large map
  engine::Ref<engine::Node> radar;

  // Both maps hidden; the radar is left as it is; no event.
  void HideAll() override;
  void ShowRadar() override;
  void HideRader() override;
  // Each raises its event, also when its view was already shown.
  void ShowCenter() override;
  void ShowRightup() override;
  engine::Event<>& CenterShowed() override { return centerShowed_; }
  engine::Event<>& RightupShowed() override { return rightupShowed_; }

  bool fullMapShown() const { return centerShown_; }
  bool cornerMapShown() const { return rightupShown_; }
  bool radarShown() const { return radarShown_; }

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Apply();

  bool centerShown_ = false;
  bool rightupShown_ = true;
  bool radarShown_ = false;
  engine::Event<> centerShowed_;
  engine::Event<> rightupShowed_;
};

// The ground of a map view: the picture of the map once a snapshot offered it under `sprite`
// (white, untinted), the flat colour `ground` until then.
class MinimapPicture : public engine::Component {
 public:
  std::string sprite;
  engine::Color ground{0.22f, 0.38f, 0.24f, 1};
  engine::Ref<engine::Image> image;
  bool showsPicture() const { return shown_; }
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool shown_ = false;
  engine::SpriteLookup picture_;
};

}  // namespace hud
