#pragma once
// The role's renderer over plain engine renderers (every renderer of its node and below, but
// line renderers and those tagged "Minimap" or "Effect"): a hidden role gets the transparent
// material, a highlighted one the highlight material, each otherwise its own.
#include <memory>
#include <vector>

#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "match/role/role_renderer.h"

namespace match {

class EngineRoleRenderer : public RoleRenderer {
 public:
  std::shared_ptr<engine::Material> transparentMaterial;
  std::shared_ptr<engine::Material> highLightMaterial;
  std::vector<engine::Ref<engine::Renderer>> renderers;
  std::vector<std::shared_ptr<engine::Material>> oldMaterials;

  bool IsVisible() const override { return visible_; }
  void SetIsVisible(bool v) override;
  bool IsRenderVisible() const override { return renderVisible_; }
  void SetIsRenderVisible(bool v) override;
  bool IsHighlight() const override { return isHighlight_; }
  // Off puts back what the visibility asks for: the own materials, or the transparent one while
  // the role is hidden.
  void SetIsHighlight(bool v) override;
  bool IsShieldActive() const override { return isShieldActive_; }
  void SetIsShieldActive(bool v) override;

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void SetAll(const std::shared_ptr<engine::Material>& m);
  void RestoreOld();
  bool visible_ = false;
  bool renderVisible_ = false;
  bool isHighlight_ = false;
  bool isShieldActive_ = false;
};

}  // namespace match
