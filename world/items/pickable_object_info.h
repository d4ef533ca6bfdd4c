#pragma once
// The base of item and weapon configs: a name and a byte id 1..127 in one registry per client
// that items, weapons and weapon plug-ins share. This far it holds what the roles' room
// synchronisation resolves (a weapon by id); the item kinds come with the world's items.
#include <cstdint>
#include <map>
#include <string>

#include "engine/core/context.h"

namespace world {

class PickableObjectInfo {
 public:
  virtual ~PickableObjectInfo() = default;
  uint8_t id = 0;
  std::string name;

  // Enters the config under its id; a later one of the same id replaces it.
  static void Register(engine::Context& ctx, const PickableObjectInfo* info);
  static void Unregister(engine::Context& ctx, const PickableObjectInfo* info);
  // None, with "Can not find PickableObjectInfo(id = {0})", when no config has the id.
  static const PickableObjectInfo* Get(engine::Context& ctx, uint8_t id);
};

}  // namespace world
