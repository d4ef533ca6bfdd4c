#pragma once
// A map level's poison-circle stages and the generation of their target circles from the shared
// random generator, so that every client seeded alike computes the same circles.
#include <string>
#include <vector>

#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "foundation/config/config_asset.h"

namespace combat {
class BuffInfo;
}

namespace world {

class PoisonCircleInfo : public foundation::ConfigAsset {
 public:
  enum class PointType : int { Random = 0, Fixed = 1, Center = 2 };

  struct DecreseInfo {
    float ratio = 0;          // of the map radius (half the shorter side)
    float decreaseTime = 10;  // seconds the shrink lasts
    float waitTime = 0;       // seconds from the previous stage's end to this shrink
    const combat::BuffInfo* buff = nullptr;
    PointType pointType = PointType::Random;
    float minRateToNextPoint = 0;
    float maxRateToNextPoint = 0;
    std::string ToString() const;
  };

  struct CircleInfo {
    engine::Vector3 position;
    float radius = 0;
    const DecreseInfo* decreaseInfo = nullptr;
  };

  std::vector<DecreseInfo> decreseInfos;
  // A fresh copy of the given fixed points per generation; Fixed stages take points out of it.
  mutable std::vector<engine::Vector3> fixedPoints;

  // One target circle per stage, drawing from the context's shared random generator.
  std::vector<CircleInfo> GenCircles(const engine::Rect& rect, const std::vector<engine::Vector3>& fixed) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace world
