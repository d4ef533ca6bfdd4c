#pragma once
// The small widgets of the match scene that follow the match's life: the pause button and pause
// screen, the leave button with its question, the spectator's change-view button and the waiting
// room (which minimap shows while waiting and playing, and the silence on leaving).
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace engine {
class Node;
}

namespace match {
class GameManager;
class Team;
}  // namespace match

namespace hud {

class CameraController;

class PauseButton : public engine::Component {
 public:
  engine::Ref<match::GameManager> gameManager;

  void Awake() override;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class PauseGameScreen : public engine::Component {
 public:
  void Awake() override;
};

class LeaveButton : public engine::Component {
 public:
  static constexpr const char* kAskRunning = "确定要退出吗?\n不会保存战绩";
  static constexpr const char* kAsk = "确定要退出吗?";

  // Asks first when a confirmation dialog exists; leaves at once otherwise.
  void Leave();
  // The question for the match as it stands.
  const char* Question() const;

  void Awake() override;
};

class CameraController;

class ChangeViewButton : public engine::Component {
 public:
  // The match camera's controller; the scene's own when not set.
  engine::Ref<CameraController> cameraController;
  engine::Ref<engine::Node> view;  // the visible button

  // The press: the camera follows the next live role.
  void ChangeView();
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnTeamDied(match::Team* team);
};

class WaitingRoom : public engine::Component {
 public:
  void Start() override;
  void OnDisable() override;
};

}  // namespace hud
