#pragma once
// The backend's matchmaking for clients that share one process and one clock: the gate's own
// Matchmaker behind agents that answer after a fixed delay of that clock, with no transport.
// Requests are served in the order the clients make them, so a seed gives one outcome.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/agent.h"
#include "server/gate/matchmaker.h"

namespace testsupport {

class LockstepGate {
 public:
  struct Options {
    uint64_t seed = 1;
    double replyDelay = 0.05;  // seconds from request to reply
    int waitMs = 600000;       // matches start by StartGame or when full
  };
  LockstepGate(Options options, std::function<double()> clock);

  gate::Matchmaker& matchmaker() { return matchmaker_; }
  double now() const { return clock_(); }
  double replyDelay() const { return options_.replyDelay; }
  int64_t nowMs() const { return static_cast<int64_t>(clock_() * 1000 + 0.5); }

 private:
  Options options_;
  std::function<double()> clock_;
  gate::Matchmaker matchmaker_;
};

// An agent logged in as one user of a LockstepGate: the five matching requests go to the gate,
// each reply runs in the agent's own Update once the gate's delay has passed. Everything else
// of the session (login, records, ranks) is the real agent's, with no gate link.
class LockstepAgent : public backend::Agent {
 public:
  void Bind(LockstepGate& gate, int64_t userId, std::string name);
  int64_t userId() const { return userId_; }
  size_t pendingReplies() const { return pending_.size(); }

  bool IsLogined() const override { return gate_ != nullptr; }
  void StartMatching(const SprotoType::StartMatching::request& req, StartMatchingHandler callback) override;
  void AddRobot(const SprotoType::AddRobot::request& req, AddRobotHandler callback) override;
  void StopMatching(const SprotoType::StopMatching::request& req, StopMatchingHandler callback) override;
  void GetMatchingStatus(const SprotoType::GetMatchingStatus::request& req, GetMatchingStatusHandler callback) override;
  void StartGame(const SprotoType::StartGame::request& req, StartGameHandler callback) override;
  void Update() override;
  // End-of-battle reports are kept here instead of going to a gate.
  struct EndBattleCall {
    int rank, killRobotCount, killPlayerCount;
    bool isWin;
  };
  std::vector<EndBattleCall> endBattles;
  void EndBattle(int rank, bool isWin, int killRobotCount, int killPlayerCount) override {
    endBattles.push_back({rank, killRobotCount, killPlayerCount, isWin});
  }

 private:
  // Serves the request at the gate when due, then answers.
  void Later(std::function<void()> serveAndReply);

  LockstepGate* gate_ = nullptr;
  int64_t userId_ = 0;
  std::string name_;
  struct Pending {
    double due;
    std::function<void()> run;
  };
  std::deque<Pending> pending_;  // in request order; one delay for all keeps it sorted
};

}  // namespace testsupport
