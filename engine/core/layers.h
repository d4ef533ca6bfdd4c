#pragma once
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace engine {

// The 32 layers of a project by name. Built-in: 0 "Default", 1 "TransparentFX",
// 2 "Ignore Raycast", 4 "Water", 5 "UI"; the game's own from 8: "Role", "Bullet", "Grass",
// "Ground", "SceneObject", "Pickable", "Wall", "Trigger". More can be defined by name.
class Layers {
 public:
  Layers();
  int NameToLayer(std::string_view name) const;  // -1 when unknown
  const std::string& LayerToName(int layer) const;
  // Defines a layer in the first free slot from 8; gives its number (or -1 when full).
  int Define(std::string_view name);
  // Mask of named layers; unknown names are ignored.
  int GetMask(std::initializer_list<std::string_view> names) const;
  static constexpr int kAll = ~0;

 private:
  std::array<std::string, 32> names_;
};

}  // namespace engine
