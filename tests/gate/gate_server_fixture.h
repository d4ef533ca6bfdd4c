#pragma once
// The gate's server tests share this: a gate per test on an ephemeral port, with clients of the
// project's own transport and raw ones for bytes that no client would send.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/gate/gate_server.h"
#include "tests/gate/gate_net_client.h"
#include "tests/gate/gate_test_client.h"
#include "tests/gate/gate_test_env.h"

namespace gatetest {

namespace fs = std::filesystem;
using Client = gatetest::NetClient;  // the client's own transport
using RawClient = gatetest::GateClient;  // for bytes that no client would send
using Ms = std::chrono::milliseconds;
using P = Protocol;

constexpr int64_t kVersion = 1001;
const Ms kShort(300);  // for "nothing comes": several heartbeat intervals

class GateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = gatetest::FreshTestDir("gate_server_");
    settings_ = gatetest::TestGateSettings(dir_, kVersion);
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(dir_);
  }
  void StartServer() { ASSERT_TRUE(server_.Start(settings_)); }

  std::unique_ptr<Client> Connect() {
    auto c = std::make_unique<Client>();
    EXPECT_TRUE(c->Connect(server_.Port()));
    return c;
  }
  std::unique_ptr<RawClient> RawConnect() {
    auto c = std::make_unique<RawClient>();
    EXPECT_TRUE(c->Connect(server_.Port()));
    return c;
  }

  static int Register(Client& c, const std::string& name, const std::string& secret,
                      bool byDevice = false) {
    SprotoType::Register::request r;
    r.set_username(name);
    r.set_password(secret);
    r.set_is_by_device(byDevice);
    auto resp = c.Call<P::Register>(&r);
    if (!resp) return -1;
    EXPECT_EQ(resp->ok(), resp->reason() == 0);
    return static_cast<int>(resp->reason());
  }
  static std::optional<SprotoType::Login::response> Login(Client& c, const std::string& name,
                                                           const std::string& secret,
                                                           int64_t version = kVersion) {
    SprotoType::Login::request r;
    r.set_username(name);
    r.set_password(secret);
    r.set_version(version);
    return c.Call<P::Login>(&r);
  }
  // A registered and logged-in client; returns its user id.
  int64_t Join(Client& c, const std::string& name) {
    EXPECT_EQ(Register(c, name, "digest-" + name), 0);
    auto l = Login(c, name, "digest-" + name);
    EXPECT_TRUE(l && l->ok());
    return l ? l->user().id() : 0;
  }
  // The clients (logged in) matched into one new match of `size` places, robots filling the
  // rest, and started: the gate takes one result of each for it.
  static bool PlayMatch(const std::vector<Client*>& players, int64_t size = 8) {
    SprotoType::StartMatching::request sm;
    sm.set_player_per_team(1);
    sm.set_max_player_count(size);
    std::vector<int64_t> ids;
    for (Client* c : players) {
      auto t = c->Call<P::StartMatching>(&sm);
      if (!t) return false;
      ids.push_back(t->matching_id());
    }
    for (size_t i = 0; i < players.size(); ++i) {
      SprotoType::StartGame::request sg;
      sg.set_matching_id(ids[i]);
      auto r = players[i]->Call<P::StartGame>(&sg);
      if (!r || !r->ok()) return false;
    }
    return true;
  }
  template <class C>
  static bool Alive(C& c) {
    auto h = c.template Call<P::Handshake>(nullptr, Ms(5000));
    return h.has_value();
  }

  fs::path dir_;
  gate::GateSettings settings_;
  gate::GateServer server_;
};

}  // namespace gatetest
