#pragma once
// Small switches of HUD nodes: off once at start by a condition, by the match mode or in offline
// mode, and on or off at one match event. Each acts on its own node only.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "foundation/conditions/game_value.h"

namespace hud {

// Hides its node at start when every condition holds (none counts as holding).
class DisableForCondition : public engine::Component {
 public:
  std::vector<foundation::GameCondition> conditions;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// At start the node stays only when the stored mode differs from isTeamMode.
class DisableForGameMode : public engine::Component {
 public:
  bool isTeamMode = false;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class DisableForOfflineMode : public engine::Component {
 public:
  void Start() override;
};

// Hidden from creation until the match starts.
class EnableWhileGameStarted : public engine::Component {
 public:
  void Awake() override;

 private:
  engine::ScopedConnection started_;
};

class HideWhileGameLoadingStarted : public engine::Component {
 public:
  void Awake() override;

 private:
  engine::ScopedConnection loading_;
};

// The notice shown while the client joins the room.
class JoinRoomTip : public engine::Component {
 public:
  void Awake() override;

 private:
  engine::ScopedConnection joined_;
};

}  // namespace hud
