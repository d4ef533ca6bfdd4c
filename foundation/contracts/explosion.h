#pragma once
// A pooled visual effect played at a point (combat's Explosion), as the scene-node helpers play
// it: the effect node's component implements this.
#include <string_view>

namespace foundation {

class IExplosion {
 public:
  virtual ~IExplosion() = default;
  // Plays the effect; an empty type plays its default.
  virtual void Play(std::string_view type) = 0;
};

}  // namespace foundation
