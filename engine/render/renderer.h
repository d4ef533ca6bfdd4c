#pragma once
// The base of everything drawn in the world: material, enabled flag (the component's own),
// sorting order, and the draw hook the render system calls per camera.
#include <memory>
#include <string>

#include "engine/core/component.h"
#include "engine/math/matrix.h"
#include "engine/math/shapes.h"
#include "engine/render/camera.h"
#include "engine/render/draw_list.h"
#include "engine/render/material.h"

namespace engine {

// What a renderer draws with: the camera's frozen view and the list to append to.
struct RenderContext {
  const Camera* camera = nullptr;
  CameraView view;
  DrawList* list = nullptr;
  // Scratch points for renderers that build a polyline, kept by the render system across frames.
  std::vector<Vector3>* points = nullptr;
};

class Renderer : public Component {
 public:
  ~Renderer() override;
  // The material shared with others (may be none: white, default shader).
  const std::shared_ptr<Material>& sharedMaterial() const { return material_; }
  void SetSharedMaterial(std::shared_ptr<Material> m) {
    material_ = std::move(m);
    ownMaterial_ = false;
  }
  // This renderer's own material, copied from the shared one on first use.
  Material& material();
  // The material's colour (white without one).
  Color materialColor() const { return material_ ? material_->color : Color::white(); }
  std::string shaderName() const { return material_ ? material_->shader() : std::string("Sprites/Default"); }

  int sortingOrder = 0;
  // Drawn by some camera in the last built frame.
  bool isVisible() const { return visible_; }

  // A sphere around what is drawn, in world space, for the camera's quick rejection.
  virtual BoundingSphere WorldBounds() const;
  virtual void Draw(RenderContext& rc) = 0;

  void OnEnable() override;
  void OnDisable() override;
  // Reads "material" (a name of the MaterialLibrary), "materialColor", "shader" and "sortingOrder".
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

  // Used by the render system.
  int32_t registryIndex = -1;
  void SetVisible(bool v) { visible_ = v; }

 protected:
  // The colour of a drawn vertex: the renderer's own colour shaded by the material.
  Color Tint(Color own) const { return material_ ? material_->Shade(own) : own; }
  // Local-to-world transform of the node (built from its chain).
  Matrix4x4 LocalToWorld() const;

 private:
  std::shared_ptr<Material> material_;
  bool ownMaterial_ = false;
  bool visible_ = false;
};

// Local-to-world matrix of a node, walking up its parents.
Matrix4x4 NodeMatrix(const Node& n);

}  // namespace engine
