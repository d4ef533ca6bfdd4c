#pragma once
// A sound heard two ways: the 1P path when its source is the node the match camera follows (the
// player's own view), the 3P path for everybody else. Configs of roles, skills, bullets, items
// and pieces hold it; PlayerSoundExtersion plays it once at a node.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace engine {
class Node;
}

namespace foundation {

class ConfigReader;
class Entity;

struct PlayerSound {
  std::string sound1PPath;
  std::string sound3PPath;

  // At least one path is set.
  bool IsValid() const { return !sound1PPath.empty() || !sound3PPath.empty(); }
  const std::string& GetSoundPath(bool is1P) const { return is1P ? sound1PPath : sound3PPath; }
  // Reads {"sound1PPath", "sound3PPath"} under `key`; absent keeps both empty.
  bool Read(const nlohmann::json& fields, const char* key, ConfigReader& r);
};

struct PlayerSoundExtersion {
  // One-shot of the 1P or 3P path at `binder` (SceneNodeExtension::Play); nothing for no sound.
  static void Play(const PlayerSound* sound, engine::Node* binder, bool is1P);
  // 1P exactly when `from` is the node the match camera follows; nothing for no sound or without
  // a match camera. An entity stands for its node, a missing one for none.
  static void PlayFrom(const PlayerSound* sound, engine::Node* binder, const engine::Node* from);
  static void PlayFrom(const PlayerSound* sound, engine::Node* binder, const Entity* from);
};

}  // namespace foundation
