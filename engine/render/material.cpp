/*
 * Stores named float properties, computes the colour a material gives a vertex, and keeps
 * materials by name. Load reads a JSON table and passes each usable entry to Add; Find returns the
 * shared material, or null for an unknown name.
 */
#include "engine/render/material.h"

#include <algorithm>

namespace engine {

float Material::GetFloat(std::string_view key) const {
  auto it = floats_.find(std::string(key));
  return it == floats_.end() ? 0.0f : it->second;
}

void Material::SetFloat(std::string_view key, float v) {
  floats_[std::string(key)] = v;
  // Shade reads these copies instead of searching the map for each colour. Without a "_Strength"
  // entry GetFloat gives 0, while Shade uses 1.
  if (key == "_Highlight") highlight_ = v;
  if (key == "_Strength") strength_ = v;
}

Color Material::Shade(Color own) const {
  auto shade = [this](float channel, float tint) {
    float c = channel * tint;
    // Moves the channel towards 1: 0.5 with highlight 0.5 becomes 0.75, and strength 2 then gives
    // 1.5, clamped to 1.
    c += (1 - c) * std::clamp(highlight_, 0.0f, 1.0f);
    return std::clamp(c * strength_, 0.0f, 1.0f);
  };
  return {shade(own.r, color.r), shade(own.g, color.g), shade(own.b, color.b), std::clamp(own.a * color.a, 0.0f, 1.0f)};
}

std::shared_ptr<Material> MaterialLibrary::Find(std::string_view name) const {
  auto it = items_.find(name);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Material> MaterialLibrary::Add(std::string name, Material m) {
  m.name = name;
  auto p = std::make_shared<Material>(std::move(m));
  // Replacing an entry swaps the library's pointer; holders of the old material keep it.
  items_[std::move(name)] = p;
  return p;
}

int MaterialLibrary::Load(const Json& table, LoadScope& scope) {
  if (!table.is_object()) {
    scope.Error("materials", "expected an object of materials by name");
    return 0;
  }
  int n = 0;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (!it->is_object()) {
      scope.Error(it.key(), "expected an object");
      // One bad entry is reported and skipped, and the rest still load.
      continue;
    }
    Material m;
    std::string shader;
    if (scope.Read(*it, "shader", shader)) m.SetShader(shader);
    scope.Read(*it, "color", m.color);
    scope.Read(*it, "texture", m.mainTexture);
    if (auto f = it->find("floats"); f != it->end() && f->is_object())
      for (auto fi = f->begin(); fi != f->end(); ++fi)
        if (fi->is_number()) m.SetFloat(fi.key(), fi->get<float>());
    Add(it.key(), std::move(m));
    ++n;
  }
  return n;
}

}  // namespace engine
