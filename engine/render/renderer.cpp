/*
 * Gives world renderers their place in the render system's registry and their material. Enabling
 * registers a renderer; disabling or destroying it takes it out again. Loading sets the shared
 * material first, so that colour and shader overrides then land on a private copy and leave the
 * library's material unchanged.
 */
#include "engine/render/renderer.h"

#include "engine/core/context.h"
#include "engine/render/render_system.h"

namespace engine {

Renderer::~Renderer() {
  if (registryIndex >= 0)
    if (auto* rs = context().FindService<RenderSystem>()) rs->Remove(this);
}

Material& Renderer::material() {
  if (!ownMaterial_) {
    // Without a shared material the copy starts from a default one, so the caller gets a usable
    // reference either way.
    material_ = std::make_shared<Material>(material_ ? *material_ : Material());
    if (!material_->name.empty()) material_->name += " (Instance)";
    ownMaterial_ = true;
  }
  return *material_;
}

BoundingSphere Renderer::WorldBounds() const {
  // Fits a unit sphere scaled by the largest axis: scale (1, -3, 2) gives radius 3.
  Vector3 s = node().lossyScale();
  float r = std::fmax(std::fabs(s.x), std::fmax(std::fabs(s.y), std::fabs(s.z)));
  return {node().position(), r};
}

void Renderer::OnEnable() { context().Service<RenderSystem>().Add(this); }

void Renderer::OnDisable() {
  if (auto* rs = context().FindService<RenderSystem>()) rs->Remove(this);
  visible_ = false;
}

void Renderer::Load(const nlohmann::json& f, LoadScope& scope) {
  std::string name;
  if (scope.Read(f, "material", name)) {
    auto m = scope.context().Service<MaterialLibrary>().Find(name);
    if (!m)
      scope.Error("material", "unknown material " + name);
    else
      SetSharedMaterial(m);
  }
  Color c;
  if (scope.Read(f, "materialColor", c)) material().color = c;
  std::string shader;
  if (scope.Read(f, "shader", shader)) material().SetShader(shader);
  scope.Read(f, "sortingOrder", sortingOrder);
}

Matrix4x4 Renderer::LocalToWorld() const { return NodeMatrix(node()); }

Matrix4x4 NodeMatrix(const Node& n) { return n.localToWorldMatrix(); }

}  // namespace engine
