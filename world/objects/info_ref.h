#pragma once
// A component's reference to its config asset by path ("info": "config/objects/Chest"), read
// when the component loads; an unknown asset is reported with the field and reads as none.
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/loader.h"
#include "foundation/audio/player_sound.h"
#include "foundation/config/config_asset.h"

namespace world {

template <class T>
bool ReadInfoRef(const nlohmann::json& f, engine::LoadScope& scope, const char* key, const T*& out) {
  std::string path;
  if (!scope.Read(f, key, path) || path.empty()) return false;
  out = scope.context().Service<foundation::ConfigAssets>().Find<T>(path);
  if (!out) scope.Error(key, "no config asset " + path);
  return out != nullptr;
}

// A sound of a component's own fields: {"sound1PPath": ..., "sound3PPath": ...}.
inline bool ReadPlayerSound(const nlohmann::json& f, engine::LoadScope& scope, const char* key, foundation::PlayerSound& out) {
  auto it = f.find(key);
  if (it == f.end()) return false;
  if (!it->is_object()) {
    scope.Error(key, "expected an object with sound1PPath and sound3PPath");
    return false;
  }
  scope.Read(*it, "sound1PPath", out.sound1PPath);
  scope.Read(*it, "sound3PPath", out.sound3PPath);
  return true;
}

}  // namespace world
