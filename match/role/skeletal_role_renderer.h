#pragma once
// The role's renderer over its skeletal figure: a hidden role is drawn at half alpha, a role the
// local player may not see is not drawn (nor the nodes listed with it), and the hit highlight
// swaps the figure's material. The shield is only stored: it shows as the figure's hat.
#include <memory>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/render/material.h"
#include "match/role/role_renderer.h"

namespace match {

class SkeletalRoleRenderer : public RoleRenderer {
 public:
  engine::Ref<engine::SkeletonAnimation> skeletonAnimation;  // on this node when unset
  engine::Ref<engine::Renderer> renderer;                    // the figure's own when unset
  std::shared_ptr<engine::Material> highLightMaterial;
  std::vector<engine::Ref<engine::Node>> objectsToHideWhileRenderInvisible;
  std::shared_ptr<engine::Material> originMaterial;

  bool IsVisible() const override { return visible_; }
  void SetIsVisible(bool v) override;
  bool IsRenderVisible() const override { return renderVisible_; }
  void SetIsRenderVisible(bool v) override;
  bool IsHighlight() const override { return isHighlight_; }
  void SetIsHighlight(bool v) override;
  bool IsShieldActive() const override { return isShieldActive_; }
  void SetIsShieldActive(bool v) override;

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool visible_ = true;
  bool renderVisible_ = true;
  bool isHighlight_ = false;
  bool isShieldActive_ = false;
};

}  // namespace match
