#pragma once
// Team-match warnings in the feed: a notifier checks its condition every updateInterval and,
// when it holds, warns at most once every minInterval. Two kinds: the teammate is too far away,
// and the teammate fights out of sight. Both wait for a local team in a spawned roster.
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace match {
class Role;
class Team;
class TeamManager;
}  // namespace match

namespace hud {

class BattleNotifiyer : public engine::Component {
 public:
  float minInterval = 10;
  float updateInterval = 0.5f;
  bool enableInSigleMode = false;

  virtual bool CanNotify() = 0;
  virtual void Notify() = 0;

  // Starts the checks in team matches (or with enableInSigleMode), the first at once.
  void Awake() override;
  void Refresh();
  double nextNotifyTime() const { return nextNotifyTime_; }
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  // The local team of a spawned roster: teamManager, or the scene's roster when the data names
  // none; none while there is no roster, it has not spawned, or the client has no team in it.
  match::Team* LocalTeam(const engine::Ref<match::TeamManager>& teamManager) const;

 private:
  double nextNotifyTime_ = 0;
};

class AllyDistanceNotifiyer : public BattleNotifiyer {
 public:
  static constexpr const char* kText = "你和<color=yellow>队友</color>距离<color=yellow>太远</color>！";
  engine::Ref<match::TeamManager> teamManager;
  float distance = 50;

  bool CanNotify() override;
  void Notify() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class AllyInBattleNotifiyer : public BattleNotifiyer {
 public:
  static constexpr const char* kText = "你的<color=yellow>队友</color>正和敌方进行<color=yellow>交战</color>！";
  engine::Ref<match::TeamManager> teamManager;

  bool CanNotify() override;
  void Notify() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace hud
