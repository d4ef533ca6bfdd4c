/*
 * Translates between layer names and their numbers 0 to 31, and builds bit masks from names.
 * Lookups scan a fixed table in which an empty string marks a free slot, and Define fills such
 * slots.
 */
#include "engine/core/layers.h"

namespace engine {

Layers::Layers() {
  names_[0] = "Default";
  names_[1] = "TransparentFX";
  names_[2] = "Ignore Raycast";
  names_[4] = "Water";
  names_[5] = "UI";
  const char* game[] = {"Role", "Bullet", "Grass", "Ground", "SceneObject", "Pickable", "Wall", "Trigger"};
  int i = 8;
  for (const char* n : game) names_[i++] = n;
}

int Layers::NameToLayer(std::string_view name) const {
  // An empty name would otherwise match the first free slot, such as 3.
  if (name.empty()) return -1;
  for (int i = 0; i < 32; ++i)
    if (names_[i] == name) return i;
  return -1;
}

const std::string& Layers::LayerToName(int layer) const {
  static const std::string kEmpty;
  return layer >= 0 && layer < 32 ? names_[layer] : kEmpty;
}

int Layers::Define(std::string_view name) {
  int existing = NameToLayer(name);
  if (existing >= 0) return existing;
  for (int i = 8; i < 32; ++i) {
    if (names_[i].empty()) {
      names_[i] = std::string(name);
      return i;
    }
  }
  return -1;
}

int Layers::GetMask(std::initializer_list<std::string_view> names) const {
  int mask = 0;
  for (auto n : names) {
    int l = NameToLayer(n);
    // "Default" and "UI" give 1 | 32 = 33.
    if (l >= 0) mask |= 1 << l;
  }
  return mask;
}

}  // namespace engine
