#pragma once
// The rank board: the player's own statistics in one row and the backend's top 20 of a chosen
// ranking below, one button per ranking (wins, player kills). Each fetched ranking is reused for
// 20 s; a reply is shown only while its ranking is still the one selected (it is cached either
// way), and a reply that arrives after the screen is gone changes nothing.
#include <map>
#include <string>
#include <vector>

#include "backend/agent.h"
#include "engine/core/component.h"
#include "engine/math/shapes.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

namespace backend {

class RankListItem : public engine::Component {
 public:
  engine::Ref<engine::Text> usernameText, totalCountText, winCountText, killCountText;
  // User name, played rounds, won rounds and player kills.
  void Bind(const SprotoType::UserInfo& user);
};

class RankList : public engine::Component {
 public:
  std::string itemPreab = "RankListItem";  // the template of one row
  engine::Ref<engine::Node> root;           // rows are placed under it, in order

  void Bind(const std::vector<SprotoType::UserInfo>& users);
  void Clear();
  void Add(const SprotoType::UserInfo& user);
  // The rows shown (rows being removed at the end of the frame are not counted).
  std::vector<RankListItem*> Rows() const;

  void Start() override { Clear(); }
};

class Rank : public engine::Component {
 public:
  static constexpr int kMaxCount = 20;
  static constexpr double kCacheSeconds = 20;

  struct QueryChache {
    std::vector<SprotoType::UserInfo> users;
    double nextQueryTime = 0;
  };

  engine::Ref<RankList> rankList;
  engine::Ref<engine::Image> winButtonBackgourImage;
  engine::Ref<engine::Image> killButtonBackgourImage;
  engine::Ref<RankListItem> myStats;
  engine::Color buttonActiveColor{1, 0.8f, 0.2f, 1};
  engine::Color buttonDeactiveColor{0.45f, 0.45f, 0.45f, 1};

  void GetRanklistWin() { GetRankListByType(Agent::RankType::Win); }
  void GetRanklistKill() { GetRankListByType(Agent::RankType::KillPlayer); }
  void ReturnToMainUI();
  void GetRankListByType(Agent::RankType rankType);
  void ActiveButton(Agent::RankType rankType);
  void BindMyStats();

  double stageStartTime() const { return stageStartTime_; }
  Agent::RankType selected() const { return selected_; }
  const std::map<Agent::RankType, QueryChache>& caches() const { return caches_; }

  void Awake() override;
  void Start() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  double stageStartTime_ = 0;
  engine::Ref<Agent> agent_;
  std::map<Agent::RankType, QueryChache> caches_;
  std::map<Agent::RankType, engine::Ref<engine::Image>> buttonImages_;
  Agent::RankType selected_ = Agent::RankType::Win;
};

}  // namespace backend
