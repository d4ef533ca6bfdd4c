#pragma once
// Materials: a shader name, a colour, a main texture (sprite id) and named float properties.
// Renderers share a material until `material()` is asked for, which gives the renderer its own
// copy (as the platform does), so recolouring one object leaves the others alone.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/loader.h"
#include "engine/math/shapes.h"

namespace engine {

class Context;

class Material {
 public:
  Material() = default;
  explicit Material(std::string shader) : shader_(std::move(shader)) {}
  std::string name;
  Color color = Color::white();
  std::string mainTexture;  // sprite id, optional

  const std::string& shader() const { return shader_; }
  void SetShader(std::string s) { shader_ = std::move(s); }
  void SetFloat(std::string_view key, float v);
  float GetFloat(std::string_view key) const;
  bool HasProperty(std::string_view key) const { return floats_.count(std::string(key)) > 0; }

  // The colour a vertex of colour `own` is drawn with: tinted by the material's colour, blended
  // towards white by "_Highlight" (0..1) and brightened by "_Strength" (a multiplier, 1 without
  // one), clamped to 0..1. The shaders' own effects are not modelled beyond these.
  Color Shade(Color own) const;

 private:
  std::string shader_ = "Sprites/Default";
  std::map<std::string, float> floats_;
  float highlight_ = 0;
  float strength_ = 1;
};

// The context's named materials (data files refer to them by name).
class MaterialLibrary {
 public:
  std::shared_ptr<Material> Find(std::string_view name) const;
  // Adds or replaces; the material takes the name.
  std::shared_ptr<Material> Add(std::string name, Material m);
  // { "Highlight": { "shader": "...", "color": [..], "floats": { "_Strength": 1 } }, ... }
  int Load(const Json& table, LoadScope& scope);

 private:
  std::map<std::string, std::shared_ptr<Material>, std::less<>> items_;
};

}  // namespace engine
