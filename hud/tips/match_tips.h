#pragma once
// The match's status lines in the HUD: the waiting room's count and the countdown before loading,
// roles (or teams) left with the own kills and the circle timer, the shrink warning, the respawn
// countdown, and the bar of an imprisoning or silencing buff on the local role. Each reads the
// match's instances and stays quiet when one is missing.
#include <memory>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/audio/player_sound.h"
#include "hud/binding/local_role_bindable.h"
#include "match/role/role_state.h"

namespace engine {
class Image;
class Node;
class Slider;
class Text;
}  // namespace engine
namespace combat {
class Buff;
class BuffManager;
}  // namespace combat
namespace world {
class PoisonCircle;
}

namespace hud {

class GameStartTip : public engine::Component {
 public:
  static constexpr const char* kCountText = "游戏将在{0}秒后开始";
  static constexpr const char* kWaitingText = "{0}/{1}  {2}";

  engine::Ref<engine::Node> timeTip;
  engine::Ref<engine::Text> timeText;
  engine::Ref<engine::Node> warningTip;
  engine::Ref<engine::Text> warningText;
  foundation::PlayerSound tickSound;
  foundation::PlayerSound gameStartSound;

  bool TimingActive() const;
  void SetTimingActive(bool on);
  bool CountingActive() const;
  void SetCountingActive(bool on);
  float GameStartLeftTime() const;
  float CountLeftTime() const;
  int lastTickNumber() const { return lastTickNumber_; }

  void Awake() override;
  void Update() override;
  // Data: "timeTip", "timeText", "warningTip", "warningText", "tickSound", "gameStartSound".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  int lastTickNumber_ = 0;
  engine::ScopedConnection counter_, loading_, joined_;
};

class GameTips : public engine::Component {
 public:
  engine::Ref<engine::Node> pc;
  engine::Ref<engine::Text> pcLeftTimeMinutes;
  engine::Ref<engine::Text> pcLeftTimeSeconds;
  engine::Ref<engine::Text> leftRoleCount;
  engine::Ref<engine::Text> killRoleCount;
  engine::Ref<engine::Image> killRoleImage;

  world::PoisonCircle* PC() const;
  bool PCActive() const { return pcActive_; }
  void SetPCActive(bool on);
  void SetKillRoleActive(bool on);
  // Roles (or, once the roster spawned, teams) left and the own (or own team's) kills.
  void UpdateCounts();

  void Awake() override;
  void Start() override;
  void Update() override;
  // Data: "pc", "pcLeftTimeMinutes", "pcLeftTimeSeconds", "leftRoleCount", "killRoleCount",
  // "killRoleImage".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  int lastPCTimeShowed_ = 0;
  bool pcActive_ = true;
  engine::ScopedConnection died_, dropped_, loaded_, started_, teamDied_;
};

class PoisonCircleTip : public engine::Component {
 public:
  static constexpr const char* kText = "毒圈将在{0}秒后缩小";

  engine::Ref<engine::Node> tip;
  engine::Ref<engine::Text> tipText;
  int secondsBeforeShowTip = 10;
  int secondsToTickSound = 5;
  foundation::PlayerSound tickSound;

  float nextTickSoundTime() const { return nextTickSoundTime_; }
  void Update() override;
  // Data: "tip", "tipText", "secondsBeforeShowTip", "secondsToTickSound", "tickSound".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Show(bool on);
  float nextTickSoundTime_ = 0;
};

class RespawnTip : public engine::Component {
 public:
  static constexpr const char* kSelfText = "提示: 将在{0}秒后复活";
  static constexpr const char* kAllyText = "提示: 队友将在{0}秒后复活";

  engine::Ref<engine::Text> text;

  bool IsActive() const;
  void Update() override;
  // Data: "text" (the node's own text when not given).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
  void Awake() override;
};

// Only a single-state buff of imprisonment or silence counts; the newest one replaces the shown one.
class StateBuffTipBar : public LocalRoleBindable {
 public:
  static constexpr const char* kImprisonedText = "禁锢中(角色不能移动)";
  static constexpr const char* kSilentText = "沉默中(角色只能移动)";

  engine::Ref<engine::Node> tipBar;
  engine::Ref<engine::Slider> slider;
  engine::Ref<engine::Text> text;
  engine::Ref<engine::Text> timeText;

  bool Active() const;
  void SetActive(bool on);
  // The buff shown, or none (also once its manager dropped it).
  combat::Buff* stateBuff() const { return stateBuff_.lock().get(); }
  match::RoleState::Type stateType() const { return stateType_; }

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void Awake() override;
  void Update() override;
  // Data: "tipBar", "slider", "text", "timeText".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnBuffAdded(combat::BuffManager* m, combat::Buff* buff);
  void OnBuffRemoved(combat::Buff* buff);
  engine::Ref<combat::BuffManager> manager_;
  engine::Ref<match::RoleState> state_;
  match::RoleState::Type stateType_ = match::RoleState::Type::IsImprisoned;
  // Weak: the bar never keeps a buff alive, and a buff freed unseen reads as none.
  std::weak_ptr<combat::Buff> stateBuff_;
  engine::ScopedConnection loading_;
};

}  // namespace hud
