#pragma once
// The frames-per-second label; in network-test runs ("networkTest") it also sets and shows the
// simulated incoming conditions from the launch options. One per client, kept across loads.
#include <string>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"

namespace engine {
class Text;
}

namespace devtools {

class DebugText : public engine::Component {
 public:
  static DebugText* instance(engine::Context* ctx = engine::Context::Current());

  float refreshTime = 0.2f;
  // None in data: the first text below the node.
  engine::Ref<engine::Text> debugText;
  std::string prefix;
  int frameCounter = 0;
  float timeCounter = 0;
  float lastFramerate = 0;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  bool kept_ = false;
};

}  // namespace devtools
