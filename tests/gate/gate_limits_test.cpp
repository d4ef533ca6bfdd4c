// The gate under attack on loopback: connection floods, record floods, password guessing, hostile
// names and log texts, and where the device lookup key lives. Each case also shows that a
// well-behaved client is still served. The attacker sits on 127.0.0.2, the player on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "server/gate/credentials.h"
#include "server/gate/gate_store.h"
#include "server/gate/matchmaker.h"
#include "tests/gate/gate_server_fixture.h"

namespace {

using namespace gatetest;  // NOLINT: the fixture and its names
using SteadyClock = std::chrono::steady_clock;
constexpr const char* kAttacker = "127.0.0.2";

// Lines of the process logger (where the gate's threads write) while alive; stop the gate before
// it goes.
class ServerLog {
 public:
  ServerLog() {
    id_ = engine::ProcessLogger().AddHook([this](const std::string& m, const std::string&, engine::LogType) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(m);
    });
  }
  ~ServerLog() { engine::ProcessLogger().RemoveHook(id_); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  int Count(const std::string& text) {
    auto lines = Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  int id_ = 0;
};

class GateLimitsTest : public GateServerTest {
 protected:
  std::unique_ptr<RawClient> AttackerConnect() {
    auto c = std::make_unique<RawClient>();
    EXPECT_TRUE(c->Connect(server_.Port(), kAttacker));
    return c;
  }
  static SprotoType::Login::request LoginRequest(const std::string& name, const std::string& secret) {
    SprotoType::Login::request r;
    r.set_username(name);
    r.set_password(secret);
    r.set_version(kVersion);
    return r;
  }
  static std::optional<SprotoType::Login::response> RawLogin(RawClient& c, const std::string& name,
                                                              const std::string& secret) {
    auto r = LoginRequest(name, secret);
    return c.Call<P::Login>(&r, Ms(10000));
  }
  static double Seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
  }
};

TEST_F(GateLimitsTest, ConnectionsThatNeverLogInHoldNoSlots) {
  settings_.maxConnections = 40;
  settings_.maxConnectionsPerAddress = 8;
  settings_.loginDeadlineMs = 500;
  StartServer();
  // Thirty connections from one address, each keeping itself "busy" with empty frames.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 30; ++i) flood.push_back(AttackerConnect());
  auto player = Connect();
  int64_t id = Join(*player, "pat");
  EXPECT_GT(id, 0) << "the player is served during the flood";
  int open = 0;
  for (auto& c : flood) {
    ASSERT_TRUE(c->SendRaw({0x00, 0x00}));
    if (!c->WaitClosed(Ms(50))) ++open;
  }
  EXPECT_EQ(open, 8) << "no more than the limit per address";
  // Empty frames are no activity and no login comes: every flood connection goes.
  auto start = SteadyClock::now();
  while (Seconds(start) < 5 && server_.ConnectionCount() > 1) {
    for (auto& c : flood) c->SendRaw({0x00, 0x00});
    player->Send<P::HeartbeatC2S>(nullptr);
    player->Drain(Ms(50));
  }
  EXPECT_EQ(server_.ConnectionCount(), 1);
  EXPECT_TRUE(Alive(*player)) << "the logged-in player stays past the login deadline";
  EXPECT_EQ(server_.LoggedInCount(), 1);
  // And a new attacker connection fits again, so the refusals were the limit, not a ban.
  auto again = AttackerConnect();
  EXPECT_TRUE(Alive(*again));
}

TEST_F(GateLimitsTest, EmptyFramesDoNotKeepALoggedInConnectionAlive) {
  settings_.idleTimeoutMs = 300;
  StartServer();
  auto player = Connect();
  Join(*player, "quinn");
  auto idler = RawConnect();
  ASSERT_EQ(Register(*player, "rex", "d"), 0);
  ASSERT_TRUE(RawLogin(*idler, "rex", "d")->ok());
  auto start = SteadyClock::now();
  bool closed = false;
  while (Seconds(start) < 5 && !closed) {
    idler->SendRaw({0x00, 0x00});
    player->Send<P::HeartbeatC2S>(nullptr);
    player->Drain(Ms(30));
    closed = idler->WaitClosed(Ms(20));
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Alive(*player)) << "heartbeats are requests";
}

TEST_F(GateLimitsTest, RecordsAreBoundedPerConnectionAndAccountAndInSize) {
  settings_.maxRecordsPerConnection = 5;
  settings_.maxRecordsPerAccount = 8;
  settings_.maxRecordsBeforeLogin = 3;
  StartServer();
  auto send = [](Client& c, const std::string& key, size_t size = 10) {
    SprotoType::AddRecord::request r;
    SprotoType::Record rec;
    rec.set_type("JxDemoTest");
    rec.set_key(key);
    rec.set_value(std::string(size, 'v'));
    r.set_record(rec);
    EXPECT_TRUE(c.Send<P::AddRecord>(&r));
  };
  auto storedBeforeLogin = [&] {
    gate::GateStore store;
    EXPECT_TRUE(store.Open(settings_.databasePath));
    return store.RecordCount(0);
  };
  // Before login: the registration record is kept, a flood is not.
  auto fresh = Connect();
  for (int i = 0; i < 10; ++i) send(*fresh, "RegisterRecord");
  ASSERT_TRUE(Alive(*fresh));
  EXPECT_EQ(storedBeforeLogin(), 3);

  auto c = Connect();
  Join(*c, "sam");
  send(*c, "TooBig", size_t(settings_.maxRecordValueBytes) + 1);
  for (int i = 0; i < 10; ++i) send(*c, "first" + std::to_string(i));
  SprotoType::GetRecord::request g;
  g.set_count(100);
  auto got = c->Call<P::GetRecord>(&g);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->records().size(), 5u) << "per connection";
  c.reset();  // one live login per account: the next connection logs in once this one is gone
  for (auto start = SteadyClock::now(); server_.LoggedInCount() > 0 && Seconds(start) < 5;) fresh->Drain(Ms(5));
  auto again = Connect();
  ASSERT_TRUE(Login(*again, "sam", "digest-sam")->ok());
  for (int i = 0; i < 10; ++i) send(*again, "second" + std::to_string(i));
  got = again->Call<P::GetRecord>(&g);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->records().size(), 8u) << "per account";
  EXPECT_EQ(got->records()[0].key(), "second2");
  // Another account is untouched by sam's limit.
  auto other = Connect();
  Join(*other, "tia");
  send(*other, "mine");
  got = other->Call<P::GetRecord>(&g);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->records().size(), 1u);
}

TEST_F(GateLimitsTest, PasswordGuessingWaitsLongerWithEachFailure) {
  settings_.freeLoginFailures = 3;
  settings_.freeLoginFailuresPerAddress = 1000;
  settings_.loginDelayMs = 150;
  settings_.maxLoginDelayMs = 2400;
  settings_.maxLoginHoldMs = 500;
  StartServer();
  auto owner = Connect();
  ASSERT_EQ(Register(*owner, "vic", "right"), 0);
  auto guesser = AttackerConnect();
  auto start = SteadyClock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RawLogin(*guesser, "vic", "wrong")->reason(), 1);
  double free = Seconds(start);
  // Then 0, 150 and 300 ms before each further guess: parallel connections gain nothing.
  std::vector<std::unique_ptr<RawClient>> many;
  for (int i = 0; i < 3; ++i) many.push_back(AttackerConnect());
  start = SteadyClock::now();
  std::vector<int64_t> sessions;
  for (auto& m : many) {
    auto r = LoginRequest("vic", "wrong");
    sessions.push_back(*m->Start<P::Login>(&r));
  }
  for (size_t i = 0; i < many.size(); ++i) {
    while (!many[i]->HasReply(sessions[i]) && Seconds(start) < 10) many[i]->Drain(Ms(5));
    EXPECT_EQ(many[i]->TakeReply<P::Login>(sessions[i])->reason(), 1);
  }
  EXPECT_GE(Seconds(start), 0.15 + 0.3 - 0.05);
  EXPECT_LT(free, 1.0);
  // Now the wait (0.6 s) is longer than a request is held: even the right password is refused
  // at once, while another account of the same address is served.
  start = SteadyClock::now();
  EXPECT_EQ(RawLogin(*guesser, "vic", "right")->reason(), 1);
  EXPECT_LT(Seconds(start), 0.5);
  ASSERT_EQ(Register(*owner, "wes", "mine"), 0);
  EXPECT_TRUE(RawLogin(*guesser, "wes", "mine")->ok());
  // Once the wait has passed the owner gets in, and that clears the account's failures.
  guesser->Drain(Ms(700));
  EXPECT_TRUE(Login(*owner, "vic", "right")->ok());
  start = SteadyClock::now();
  EXPECT_EQ(RawLogin(*guesser, "vic", "wrong")->reason(), 1);
  EXPECT_LT(Seconds(start), 0.5);
}

TEST_F(GateLimitsTest, GuessesFromOneAddressAreLimitedAcrossAccounts) {
  settings_.freeLoginFailures = 1000;
  settings_.freeLoginFailuresPerAddress = 4;
  settings_.loginDelayMs = 400;
  StartServer();
  auto owner = Connect();
  ASSERT_EQ(Register(*owner, "xan", "right"), 0);
  auto guesser = AttackerConnect();
  // Four free failures and one more; the guess after that waits, whatever the name.
  for (int i = 0; i < 5; ++i) RawLogin(*guesser, "name" + std::to_string(i), "wrong");
  auto start = SteadyClock::now();
  RawLogin(*guesser, "another", "wrong");
  EXPECT_GE(Seconds(start), 0.35) << "the sixth guess from the address waits";
  start = SteadyClock::now();
  EXPECT_TRUE(Login(*Connect(), "xan", "right")->ok()) << "the player's address is not slowed";
  EXPECT_LT(Seconds(start), 0.35);
}

TEST_F(GateLimitsTest, AnUnknownAccountCostsTheSameHashTime) {
  settings_.pbkdf2Iterations = 50000;
  settings_.freeLoginFailures = 1000;
  settings_.freeLoginFailuresPerAddress = 1000;
  StartServer();
  auto c = RawConnect();
  {
    auto reg = Connect();
    ASSERT_EQ(Register(*reg, "yul", "right"), 0);
  }
  auto timeOf = [&](const std::string& name) {
    auto start = SteadyClock::now();
    EXPECT_EQ(RawLogin(*c, name, "wrong")->reason(), 1);
    return Seconds(start);
  };
  std::vector<double> known, unknown;
  for (int i = 0; i < 5; ++i) {
    known.push_back(timeOf("yul"));
    unknown.push_back(timeOf("nobody" + std::to_string(i)));
  }
  std::sort(known.begin(), known.end());
  std::sort(unknown.begin(), unknown.end());
  // Medians in the same run: without the stand-in hash the ratio was about 0.01.
  EXPECT_GT(unknown[2] / known[2], 0.4) << unknown[2] << " s against " << known[2] << " s";
}

TEST_F(GateLimitsTest, NamesMustBeShortValidUtf8Everywhere) {
  StartServer();
  auto c = Connect();
  ASSERT_EQ(Register(*c, "zoe", "d"), 0);
  struct Case {
    const char* what;
    std::string name;
  } bad[] = {
      {"overlong slash", "a\xC0\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"cut sequence", "ab\xE4\xB8"},
      {"NUL", std::string("a\0b", 3)},
      {"too long", std::string(65, 'z')},
  };
  for (const auto& k : bad) {
    EXPECT_EQ(Register(*c, k.name, "d"), gate::reason::kInvalidUsernameOrPassword) << k.what;
    auto l = Login(*Connect(), k.name, "d");
    ASSERT_TRUE(l) << k.what;
    EXPECT_EQ(l->reason(), gate::reason::kInvalidUsernameOrPassword) << k.what;
    SprotoType::ChangePassword::request cp;
    cp.set_username(k.name);
    cp.set_old_password("d");
    cp.set_new_password("e");
    auto r = c->Call<P::ChangePassword>(&cp);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->result(), gate::reason::kInvalidUsernameOrPassword) << k.what;
  }
  for (const std::string& name : std::vector<std::string>{"é", "玩家", "\xF0\x9F\x98\x80", std::string(64, 'y')}) {
    EXPECT_EQ(Register(*c, name, "d"), 0) << name;
    EXPECT_TRUE(Login(*Connect(), name, "d")->ok()) << name;
  }
}

TEST_F(GateLimitsTest, LoggedOutsideTextIsEscapedAndCut) {
  StartServer();
  ServerLog log;
  auto c = Connect();
  Register(*c, "evil\nE Gate database: corrupt", "d");
  Register(*c, std::string("nul\0byte", 8), "d");
  SprotoType::ChangePassword::request cp;
  cp.set_username(std::string(60000, 'n'));
  cp.set_old_password("d");
  cp.set_new_password("e");
  ASSERT_TRUE(c->Call<P::ChangePassword>(&cp));
  SprotoType::GetRankList::request rank;
  rank.set_type("x\r\ny");
  Join(*c, "ann");
  ASSERT_TRUE(c->Call<P::GetRankList>(&rank));
  server_.Stop();  // its threads log no more once the hook goes
  auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    EXPECT_EQ(l.find('\r'), std::string::npos) << l;
    EXPECT_EQ(l.find('\0'), std::string::npos) << l;
    EXPECT_LT(l.size(), 400u) << l.substr(0, 200);
  }
  EXPECT_EQ(log.Count("evil\\nE Gate database: corrupt"), 1);
  EXPECT_EQ(log.Count("nul\\x00byte"), 1);
  EXPECT_EQ(log.Count("x\\r\\ny"), 1);
  EXPECT_GE(log.Count("...(+59920 bytes)"), 1);
}

TEST_F(GateLimitsTest, TheDeviceKeyLivesInAnOwnerOnlyFileNotInTheDatabase) {
  // A database of an earlier version, with the key among its metadata and a device account.
  const std::string oldKey = "0123456789abcdef0123456789abcdef";
  const std::string device = "device-of-old-times";
  {
    gate::GateStore store;
    ASSERT_TRUE(store.Open(settings_.databasePath));
    ASSERT_TRUE(store.SetMeta("device_pepper", oldKey));
    int64_t id = 0;
    ASSERT_EQ(store.CreateAccount("old", "", gate::credentials::LookupKey(oldKey, device),
                                  gate::credentials::Hash(device, 1000), &id),
              gate::GateStore::CreateResult::Ok);
  }
  StartServer();
  auto l = Login(*Connect(), "", device);
  ASSERT_TRUE(l && l->ok()) << "the key moved, the account still logs in";
  EXPECT_EQ(l->user().username(), "old");
  const std::string keyFile = settings_.databasePath + ".key";
  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(keyFile);
  std::string text;
  std::getline(f, text);
  EXPECT_EQ(text, oldKey);
  server_.Stop();
  {
    gate::GateStore store;
    ASSERT_TRUE(store.Open(settings_.databasePath));
    EXPECT_FALSE(store.Meta("device_pepper").has_value());
  }
  // The next start reads the file; a file others could read is made owner-only.
  ::chmod(keyFile.c_str(), 0644);
  StartServer();
  EXPECT_TRUE(Login(*Connect(), "", device)->ok());
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
