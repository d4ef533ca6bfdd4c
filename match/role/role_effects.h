#pragma once
// Two small effects beside the role renderers: AutoHightlight draws its entity's skeletal figure
// half-transparent for as long as the component lives; ShieldEffect pulses the "_Strength" of
// the material of the renderer on its node between two bounds.
#include "engine/core/component.h"
#include "engine/render/material.h"

namespace match {

class AutoHightlight : public engine::Component {
 public:
  void Start() override;
  void OnDestroy() override;

 private:
  void SetAlpha(float a);
};

class ShieldEffect : public engine::Component {
 public:
  float speed = 0.5f;  // per second
  float maxStrength = 1.25f;
  float minStrength = 1;
  engine::Material* shiledMaterial = nullptr;  // the node's renderer's own material, taken at start
  float changeDir = 1;
  float strength = 1;

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::Component> renderer_;
};

}  // namespace match
