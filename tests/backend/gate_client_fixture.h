#pragma once
// Clients (one engine context each, with GameStates and Agent) against the local gate running
// in-process on an ephemeral loopback port. The clients' clocks are stepped; waits for I/O are
// bounded by real time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/agent.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "foundation/config/app_config.h"
#include "foundation/config/game_info.h"
#include "foundation/settings/game_states.h"
#include "server/gate/gate_server.h"
#include "tests/gate/gate_test_env.h"

namespace agenttest {

namespace fs = std::filesystem;

struct Client {
  foundation::AppConfig appConfig;
  foundation::GameInfo single;
  foundation::GameInfo team;
  std::vector<std::string> logs;  // every message of the client's logger, "<type>: <text>"
  std::vector<double> logTimes;   // the game time of each
  // Declared last, so that it goes first: its nodes and hook refer to the members above.
  std::unique_ptr<engine::Context> ctx;
  engine::Ref<foundation::GameStates> gs;
  engine::Ref<backend::Agent> agent;

  engine::Context& c() { return *ctx; }
  // Runs f with the client's context current, as engine calls do.
  template <class F>
  auto In(F&& f) {
    engine::Context::Scope scope(*ctx);
    return f();
  }
  int CountLogs(const std::string& text) const { return static_cast<int>(LogTimes(text).size()); }
  // Game times of the messages that contain `text`.
  std::vector<double> LogTimes(const std::string& text) const {
    std::vector<double> out;
    for (size_t i = 0; i < logs.size(); ++i)
      if (logs[i].find(text) != std::string::npos) out.push_back(logTimes[i]);
    return out;
  }
  const std::string& deviceId() { return ctx->device().uniqueIdentifier(); }
};

class GateClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = gatetest::FreshTestDir("agent_test_");
    settings_ = gatetest::TestGateSettings(dir_, 1001);
    ASSERT_TRUE(server_.Start(settings_));
  }
  void TearDown() override {
    clients_.clear();
    server_.Stop();
    fs::remove_all(dir_);
  }

  // A context of its own (its data folder `name` under the test folder: the same name is the
  // same installation, with the same device identifier and stored settings), no nodes yet.
  Client& NewContext(const std::string& name, std::vector<std::string> args) {
    auto cl = std::make_unique<Client>();
    engine::Context::Options o;
    o.name = name;
    o.dataDir = (dir_ / name).string();
    o.args = std::move(args);
    o.seed = 7;
    o.consoleLog = false;
    cl->ctx = std::make_unique<engine::Context>(o);
    Client* raw = cl.get();
    engine::Context* cp = cl->ctx.get();
    cl->ctx->logger().AddHook([raw, cp](const std::string& m, const std::string&, engine::LogType t) {
      raw->logs.push_back(std::string(engine::LogTypeName(t)) + ": " + m);
      raw->logTimes.push_back(cp->time().time);
    });
    cl->appConfig.gatePort = server_.Port();
    cl->appConfig.localGatePort = server_.Port();
    cl->appConfig.singleModeGameInfo = &cl->single;
    cl->appConfig.teamModeGaemInfo = &cl->team;
    cl->appConfig.sceneLogin = "Login";
    cl->appConfig.sceneMainUI = "MainUI";
    cl->appConfig.sceneTutorial = "Tutorial";
    cl->appConfig.sceneRank = "Rank";
    clients_.push_back(std::move(cl));
    return *raw;
  }

  // A client with GameStates and (unless told otherwise) Agent.
  Client& NewClient(const std::string& name = "client", std::vector<std::string> args = {}, bool withAgent = true) {
    Client& cl = NewContext(name, std::move(args));
    {
      engine::Context::Scope scope(*cl.ctx);
      engine::Node* n = cl.ctx->CreateNode("GameStates");
      auto& gs = n->AddComponent<foundation::GameStates>();
      gs.SetAppConfig(&cl.appConfig);
      cl.gs = &gs;
      if (withAgent) cl.agent = &cl.ctx->CreateNode("Agent")->AddComponent<backend::Agent>();
    }
    Step(cl);  // Start
    return cl;
  }

  // The records the gate keeps for the client's player, as GetRecord answers them.
  std::vector<SprotoType::Record> StoredRecords(Client& c) {
    std::vector<SprotoType::Record> out;
    bool done = false;
    c.In([&] {
      c.agent->GetRecord(50, [&](const SprotoType::GetRecord::response& r) {
        out = r.records();
        done = true;
      });
    });
    EXPECT_TRUE(StepUntil([&] { return done; }));
    return out;
  }

  // One frame of every client, then a short real pause for the I/O threads.
  void StepAll(float dt = 0.02f) {
    for (auto& c : clients_) c->ctx->Step(dt);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  void Step(Client& c, float dt = 0.02f) { c.ctx->Step(dt); }
  // Steps all clients until done holds, at most `realSeconds` of real time.
  bool StepUntil(const std::function<bool()>& done, double realSeconds = 5, float dt = 0.02f) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      StepAll(dt);
    }
    return done();
  }
  // Steps all clients over `gameSeconds` of game time.
  void StepFor(double gameSeconds, float dt = 0.02f) {
    int n = static_cast<int>(gameSeconds / dt + 0.5);
    for (int i = 0; i < n; ++i) StepAll(dt);
  }

  // Registers (by name) and waits for the reply; the reason, or -100 without reply.
  int RegisterName(Client& c, const std::string& name, const std::string& password) {
    int reason = -100;
    bool done = false;
    c.In([&] {
      c.agent->Register(name, password, false, [&](const SprotoType::Register::response& r) {
        reason = static_cast<int>(r.reason());
        done = true;
      });
    });
    StepUntil([&] { return done; });
    return reason;
  }
  // Logs in and waits for the reply; the reason, or -100 without reply.
  int LoginName(Client& c, const std::string& name, const std::string& password, bool byDevice = false) {
    int reason = -100;
    bool done = false;
    c.In([&] {
      c.agent->Login(name, password, byDevice, [&](const SprotoType::Login::response& r) {
        reason = static_cast<int>(r.reason());
        done = true;
      });
    });
    StepUntil([&] { return done; });
    return reason;
  }
  // The clients (logged in) matched into one new match of `size` places, robots filling the
  // rest, and started: the gate takes one result of each for it.
  bool PlayMatch(const std::vector<Client*>& players, int size = 8) {
    SprotoType::StartMatching::request sm;
    sm.set_player_per_team(1);
    sm.set_max_player_count(size);
    std::vector<int64_t> ids(players.size(), -1);
    for (size_t i = 0; i < players.size(); ++i) {
      players[i]->In([&, i] {
        players[i]->agent->StartMatching(sm, [&ids, i](const SprotoType::StartMatching::response& r) {
          ids[i] = r.matching_id();
        });
      });
      if (!StepUntil([&] { return ids[i] != -1; })) return false;
    }
    int started = 0;
    for (size_t i = 0; i < players.size(); ++i) {
      SprotoType::StartGame::request sg;
      sg.set_matching_id(ids[i]);
      players[i]->In([&] {
        players[i]->agent->StartGame(sg, [&started](const SprotoType::StartGame::response& r) {
          if (r.ok()) ++started;
        });
      });
    }
    return StepUntil([&] { return started == static_cast<int>(players.size()); });
  }
  void RegisterAndLogin(Client& c, const std::string& name, const std::string& password = "secret") {
    ASSERT_EQ(RegisterName(c, name, password), 0);
    ASSERT_EQ(LoginName(c, name, password), 0);
    ASSERT_TRUE(c.agent->IsLogined());
  }

  fs::path dir_;
  gate::GateSettings settings_;
  gate::GateServer server_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace agenttest
