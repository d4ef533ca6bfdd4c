#pragma once
// The slow-network sign: shown while the room's round trip exceeds the configured maximum, for
// at least showInterval; checks begin 1 s after the room was joined.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace hud {

class NetworkSlowNotifier : public engine::Component {
 public:
  float showInterval = 2;
  engine::Ref<engine::Node> view;

  bool isShown() const;

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void SetShown(bool on);
  double showEndTime_ = 0;
  double activeStartTime_ = 1e18;
  engine::ScopedConnection joined_;
};

}  // namespace hud
