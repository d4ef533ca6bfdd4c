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
  void SetFloat(std::string_view key, float v) { floats_[std::string(key)] = v; }
  float GetFloat(std::string_view key) const;
  bool HasProperty(std::string_view key) const { return floats_.count(std::string(key)) > 0; }

 private:
  std::string shader_ = "Sprites/Default";
  std::map<std::string, float> floats_;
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
