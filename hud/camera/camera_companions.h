#pragma once
// Small companions of the camera rig: a second camera kept at the match camera's zoom, a camera
// trailing the binder, the fixed-aspect letterbox, billboards facing the match camera, objects
// between a point and the camera turned see-through, and one picture of the whole map.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {
class Camera;
class Renderer;
class RenderTexture;
}  // namespace engine

namespace hud {

class OverlayCamera : public engine::Component {
 public:
  engine::Ref<engine::Camera> bindCamera;
  void LateUpdate() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class MinimapCamera : public engine::Component {
 public:
  engine::Vector3 distance{0, 50, 0};
  float smoothTime = 0.1f;
  void LateUpdate() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Vector3 velocity_;
  // The inputs of the last step when it moved nothing and kept the speed (the camera came to
  // rest over a still binder): while they read the same, bit for bit, the step would again
  // change nothing, so it is not made.
  struct Rest {
    bool kept = false;
    engine::Ref<engine::Node> binder;
    uint32_t ownStamp = 0, binderStamp = 0;
    float deltaTime = 0, smoothTime = 0;
    engine::Vector3 distance;
  };
  Rest rest_;
};

// Bars above and below (or left and right) keep the view at aspectWidthValue:aspectHeightValue.
class CameraFixer : public engine::Component {
 public:
  float aspectWidthValue = 16;
  float aspectHeightValue = 9;
  engine::Vector2 resolution() const { return resolution_; }
  void Start() override { Apply(); }
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // A screen of no height is skipped with a log (no ratio exists).
  void Apply();
  engine::Vector2 resolution_;
};

class FaceToCamera : public engine::Component {
 public:
  void OnEnable() override;
};

// Every object with a renderer that the ray from this node along its up axis hits, within
// DistanceToPlayer and on `layers`, is kept see-through while the ray keeps hitting it; only on a
// client that draws every frame (a window's), since nothing but a drawn frame shows it.
class ClearSight : public engine::Component {
 public:
  float DistanceToPlayer = 5;
  int layers = 0;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// Added at run time by ClearSight: switches the renderers of its node and children to a
// transparent shader with alpha Alpha, and removes itself keepTime after the last renewal, which
// gives each renderer its shader and colour back.
class AutoTransparent : public engine::Component {
 public:
  static constexpr float keepTime = 0.05f;
  // Nothing sets it: the objects vanish while they hide the view.
  float Alpha() const { return alpha_; }
  double destroyTime = 0;

  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  std::vector<engine::Ref<engine::Renderer>> renderers_;
  std::vector<std::string> oldShaders_;
  std::vector<engine::Color> oldColors_;
  float alpha_ = 0;
  bool switched_ = false;
  bool removing_ = false;
};

// Takes one picture of the whole map once the map level finished loading (at once when the scene
// has no map level), then switches its camera off. The picture stays readable here. A client that
// draws no frame then (headless: no window, no rasteriser) only switches the camera off: without a
// rasteriser the picture gets no pixels, and nothing but its pixels is ever shown.
class SnapshotCamera : public engine::Component {
 public:
  // Its camera (on this node when not set), drawing into the picture target of its data.
  engine::Ref<engine::Camera> bindCamera;
  // The sprite id under which the picture is offered to images (the minimap's map), when its
  // pixels were drawn; empty: not offered.
  std::string pictureSprite;

  // The picture, kept after the camera let go of it.
  const std::shared_ptr<engine::RenderTexture>& picture() const { return picture_; }
  int taken() const { return taken_; }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void TakeSnapshot();
  void TakeIfShown();
  std::shared_ptr<engine::RenderTexture> picture_;
  engine::ScopedConnection mapLoaded_;
  int taken_ = 0;
};

}  // namespace hud
