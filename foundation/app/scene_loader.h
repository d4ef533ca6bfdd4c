#pragma once
#include <string>

#include "engine/core/component.h"
#include "engine/core/loader.h"

namespace foundation {

// Adds a further scene to the loaded ones when created.
class SceneLoader : public engine::Component {
 public:
  std::string scene;
  void Awake() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;
};

}  // namespace foundation
