#pragma once
// What the scene-node helpers ask of combat's skill casters: the caster registered for a node
// (SkillCaster.Find) and its current cast direction. Combat installs the registry with
// engine::Provide.
#include "engine/math/vector.h"

namespace engine {
class Node;
}

namespace foundation {

class ISkillCaster {
 public:
  virtual ~ISkillCaster() = default;
  virtual engine::Vector3 CastDir() const = 0;
};

class ISkillCasterRegistry {
 public:
  virtual ~ISkillCasterRegistry() = default;
  virtual ISkillCaster* Find(const engine::Node* node) const = 0;
};

}  // namespace foundation
