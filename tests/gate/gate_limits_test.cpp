// The gate under attack on loopback: connection floods, record floods, password guessing, hostile
// names and log texts, and where the device lookup key lives. Each case also shows that a
// well-behaved client is still served. The attacker sits on 127.0.0.2, the player on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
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
  EXPECT_EQ(RawLogin(*guesser, "vic", "right")->reason(), gate::reason::kTooManyAttempts);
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
      // Text that hides or reorders what is shown around it, or breaks the line.
      {"right-to-left override U+202E", "ab\xE2\x80\xAE" "cd"},
      {"right-to-left isolate U+2067", "\xE2\x81\xA7" "ab"},
      {"line separator U+2028", "ab\xE2\x80\xA8" "cd"},
      {"next line U+0085", "ab\xC2\x85"},
      {"zero-width space U+200B", "a\xE2\x80\x8B" "b"},
      {"byte-order mark U+FEFF", "\xEF\xBB\xBF" "ab"},
      {"DEL", "a\x7F"},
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
  for (const std::string& name : std::vector<std::string>{"é", "玩家", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xF0\x9F\x98\x80", std::string(64, 'y')}) {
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

// ---------------------------------------------------------------- protections turned against users

class GateFairnessTest : public GateLimitsTest {
 protected:
  std::unique_ptr<RawClient> From(const std::string& address, int receiveBuffer = 0) {
    auto c = std::make_unique<RawClient>();
    EXPECT_TRUE(c->Connect(server_.Port(), address.c_str(), receiveBuffer)) << address;
    return c;
  }
  // Until the gate has let every login go (a closed client's link ends a little later).
  void WaitLoggedOut() {
    for (auto start = SteadyClock::now(); server_.LoggedInCount() > 0 && Seconds(start) < 5;) {
      std::this_thread::sleep_for(Ms(5));
    }
  }
  // Logs in on a new link and tells how long the answer took; the reason, -1 without answer.
  std::pair<int, double> TimedLogin(const std::string& name, const std::string& secret) {
    auto start = SteadyClock::now();
    auto c = Connect();
    auto l = Login(*c, name, secret);
    return {l ? static_cast<int>(l->reason()) : -1, Seconds(start)};
  }
  // The attacks below send many requests on one link: the rate limits of a link are not what
  // they test.
  void SetUp() override {
    GateLimitsTest::SetUp();
    settings_.requestsPerSecond = 100000;
    settings_.requestBurst = 100000;
    settings_.authPerSecond = 100000;
    settings_.authBurst = 100000;
  }
  // Password checks that ran (and failed) for the name, as the gate logged them.
  static int FailedChecks(ServerLog& log, const std::string& name) {
    int n = 0;
    for (const auto& l : log.Lines()) {
      if (l.rfind("Login of " + name + " from ", 0) == 0 && l.size() > 8 && l.compare(l.size() - 8, 8, " refused") == 0) ++n;
    }
    return n;
  }
};

// A message tag the gate does not know: each costs it a warning.
struct UnknownTag {
  static constexpr int Tag = 777;
};

TEST_F(GateFairnessTest, AnotherAddressesGuessesNeverLockTheOwnerOut) {
  settings_.freeLoginFailures = 3;
  settings_.freeLoginFailuresPerAddress = 100000;
  settings_.loginDelayMs = 200;
  settings_.maxLoginHoldMs = 300;
  StartServer();
  // The owners: a name account and a device account, each logged in once from their places.
  {
    auto c = Connect();
    ASSERT_EQ(Register(*c, "vic", "right"), 0);
    ASSERT_EQ(Register(*c, "dee", "device-of-dee", true), 0);
  }
  ASSERT_EQ(TimedLogin("vic", "right").first, 0);
  WaitLoggedOut();
  ASSERT_EQ(TimedLogin("", "device-of-dee").first, 0);
  WaitLoggedOut();
  // One wrong guess after another from elsewhere, on both public names.
  auto guesser = AttackerConnect();
  std::map<int, int> answers;
  for (int i = 0; i < 12; ++i) {
    for (const char* name : {"vic", "dee"}) {
      auto r = RawLogin(*guesser, name, "wrong" + std::to_string(i));
      answers[r ? static_cast<int>(r->reason()) : -1]++;
    }
  }
  EXPECT_GT(answers[gate::reason::kTooManyAttempts], 0) << "a throttled guess is told so";
  // Per name three free checks, one held 200 ms and one more after it; then refusals.
  EXPECT_LE(answers[gate::reason::kInvalidUsernameOrPassword], 2 * 5);
  // The owners get in at once all the same.
  auto [vic, vicTook] = TimedLogin("vic", "right");
  EXPECT_EQ(vic, 0) << "the owner's right password";
  EXPECT_LT(vicTook, 1.0);
  std::cout << "owner's login after 12 guesses a name from elsewhere: reason " << vic << " in " << vicTook
            << " s; guesses checked " << answers[gate::reason::kInvalidUsernameOrPassword] << ", told to wait "
            << answers[gate::reason::kTooManyAttempts] << "\n";
  WaitLoggedOut();
  auto [dee, deeTook] = TimedLogin("", "device-of-dee");
  EXPECT_EQ(dee, 0) << "the owner's device";
  EXPECT_LT(deeTook, 1.0);
  WaitLoggedOut();
  EXPECT_EQ(TimedLogin("dee", "device-of-dee").first, 0) << "the device with its account's name";
  WaitLoggedOut();
  // A third address that never logged in still gets in: the name is far below its ceiling.
  auto third = From("127.0.0.3");
  auto l = RawLogin(*third, "vic", "right");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->ok());
}

TEST_F(GateFairnessTest, TheNeighboursOfAnAttackerOnItsAddressAreServed) {
  settings_.maxConnectionsPerAddress = 4;
  settings_.freeLoginFailuresPerAddress = 3;
  settings_.loginDelayMs = 500;
  settings_.maxLoginHoldMs = 300;
  StartServer();
  {
    auto c = Connect();
    Join(*c, "ned");
  }
  WaitLoggedOut();
  // The attacker shares 127.0.0.1 with every local client: idle links up to the limit, then
  // failed logins of names of its own choosing.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(From("127.0.0.1"));
  for (auto& c : idle) ASSERT_TRUE(Alive(*c));
  auto guesser = From("127.0.0.1");
  for (int i = 0; i < 6; ++i) RawLogin(*guesser, "x" + std::to_string(i), "wrong");
  // A user who logged in from here before, and a new neighbour making an account.
  auto [ned, took] = TimedLogin("ned", "digest-ned");
  EXPECT_EQ(ned, 0);
  EXPECT_LT(took, 1.0);
  std::cout << "neighbour's login beside 4 idle links and 6 failed logins: reason " << ned << " in " << took << " s\n";
  auto start = SteadyClock::now();
  auto c = Connect();
  EXPECT_EQ(Register(*c, "nia", "digest-nia"), 0);
  auto l = Login(*c, "nia", "digest-nia");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->ok());
  EXPECT_LT(Seconds(start), 1.0);
  // The oldest idle link made room.
  EXPECT_TRUE(idle[0]->WaitClosed(Ms(2000)));
}

TEST_F(GateFairnessTest, AFullFailureTableKeepsThrottling) {
  settings_.maxFailureEntries = 64;
  settings_.freeLoginFailures = 3;
  settings_.freeLoginFailuresPerAddress = 100000;
  settings_.loginDelayMs = 300;
  settings_.maxLoginHoldMs = 100;
  StartServer();
  {
    auto c = Connect();
    ASSERT_EQ(Register(*c, "vic", "right"), 0);
  }
  // The victim's name gathers failures, then junk names fill the table behind it.
  auto guesser = AttackerConnect();
  for (int i = 0; i < 3; ++i) RawLogin(*guesser, "vic", "wrong");
  for (int i = 0; i < 200; ++i) RawLogin(*guesser, "junk" + std::to_string(i), "wrong");
  ServerLog log;
  for (int i = 0; i < 20; ++i) RawLogin(*guesser, "vic", "wrong");
  int checked = FailedChecks(log, "vic");
  EXPECT_LE(checked, 1) << checked << " of 20 guesses checked";
  std::cout << "full table: " << checked << " of 20 guesses at the victim checked\n";
  int unthrottled = 0;
  // A table full of throttling entries: fresh names share one throttle instead of going uncounted.
  auto other = From("127.0.0.3");
  for (int i = 0; i < 70; ++i) {
    for (int k = 0; k < 3; ++k) RawLogin(*other, "more" + std::to_string(i), "wrong");
  }
  unthrottled = 0;
  for (int i = 0; i < 20; ++i) {
    auto r = RawLogin(*other, "fresh" + std::to_string(i), "wrong");
    if (r && r->reason() == gate::reason::kInvalidUsernameOrPassword) ++unthrottled;
  }
  EXPECT_LE(unthrottled, 4) << unthrottled << " of 20 fresh names checked";
  auto [vic, took] = TimedLogin("vic", "right");
  EXPECT_EQ(vic, 0) << "the owner";
  EXPECT_LT(took, 1.0);
  server_.Stop();  // its threads log no more once the hook goes
}

TEST_F(GateFairnessTest, RegistrationsNeitherListNamesNorCrowdOutLogins) {
  settings_.registrationsPerAddressPerMinute = 10;
  settings_.registrationsPerMinute = 40;
  settings_.freeLoginFailuresPerAddress = 5;
  settings_.loginDelayMs = 200;
  settings_.maxLoginHoldMs = 300;
  settings_.pbkdf2Iterations = 20000;
  settings_.authThreads = 2;
  settings_.maxConnectionsPerAddress = 64;
  StartServer();
  {
    auto c = Connect();
    ASSERT_EQ(Register(*c, "pat", "digest-pat"), 0);
  }
  // Listing taken names: each answer tells whether a name exists.
  auto lister = AttackerConnect();
  int told = 0;
  auto start = SteadyClock::now();
  for (int i = 0; i < 100; ++i) {
    SprotoType::Register::request r;
    r.set_username("pat");
    r.set_password("x");
    auto resp = lister->Call<P::Register>(&r, Ms(2000));
    if (resp && resp->reason() == gate::reason::kUserAlreadyExist) ++told;
  }
  double listing = Seconds(start);
  // Past the free failures each told name waits twice the one before (the first none): in the
  // time the listing took, at most log2(1 + time / first wait) more than those.
  const double firstWait = settings_.loginDelayMs / 1000.0;
  const int bound = settings_.freeLoginFailuresPerAddress + 1 +
                    static_cast<int>(std::floor(std::log2(1 + listing / firstWait)));
  EXPECT_LE(told, bound) << told << " taken names told in " << listing << " s";
  // A flood of new accounts from eight addresses while the player logs in, again and again.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int a = 0; a < 8; ++a) {
    for (int k = 0; k < 8; ++k) flood.push_back(From("127.0.2." + std::to_string(a + 1)));
  }
  int n = 0;
  std::vector<std::optional<int64_t>> pending(flood.size());
  auto pump = [&] {
    for (size_t i = 0; i < flood.size(); ++i) {
      auto& f = *flood[i];
      if (!f.IsOpen()) continue;
      f.ReadReady();
      if (pending[i] && !f.HasReply(*pending[i])) continue;
      if (pending[i]) f.TakeReply<P::Register>(*pending[i]);
      SprotoType::Register::request r;
      r.set_username("flood" + std::to_string(n++));
      r.set_password("x");
      pending[i] = f.Start<P::Register>(&r);
    }
  };
  std::vector<double> logins;
  start = SteadyClock::now();
  std::thread player([&] {
    for (int i = 0; i < 10; ++i) {
      auto [reason, took] = TimedLogin("pat", "digest-pat");
      EXPECT_EQ(reason, 0);
      logins.push_back(took);
      WaitLoggedOut();
    }
  });
  while (Seconds(start) < 3 || logins.size() < 10) {
    pump();
    std::this_thread::sleep_for(Ms(1));
    if (Seconds(start) > 30) break;
  }
  player.join();
  ASSERT_EQ(logins.size(), 10u);
  std::sort(logins.begin(), logins.end());
  EXPECT_LT(logins[5], 1.0) << "median login " << logins[5] << " s, slowest " << logins.back();
  std::cout << "taken names told: " << told << " of 100 in " << listing << " s; logins during the flood: median "
            << logins[5] << " s, slowest " << logins.back() << " s\n";
  EXPECT_LT(logins.back(), 1.0);
}

TEST_F(GateFairnessTest, ChecksOfOneNameRunOneAtATimeAcrossLinks) {
  settings_.maxConnectionsPerAddress = 64;
  settings_.freeLoginFailures = 3;
  settings_.freeLoginFailuresPerAddress = 100000;
  settings_.loginDelayMs = 100;
  settings_.maxLoginHoldMs = 5000;
  settings_.requestBurst = 1000;
  StartServer();
  {
    auto c = Connect();
    ASSERT_EQ(Register(*c, "vic", "right"), 0);
  }
  ServerLog log;
  std::vector<std::unique_ptr<RawClient>> links;
  for (int i = 0; i < 64; ++i) links.push_back(AttackerConnect());
  std::vector<std::optional<int64_t>> pending(links.size());
  auto start = SteadyClock::now();
  while (Seconds(start) < 3) {
    for (size_t i = 0; i < links.size(); ++i) {
      auto& l = *links[i];
      if (!l.IsOpen()) continue;
      l.ReadReady();
      if (pending[i] && !l.HasReply(*pending[i])) continue;
      if (pending[i]) l.TakeReply<P::Login>(*pending[i]);
      auto r = LoginRequest("vic", "wrong");
      pending[i] = l.Start<P::Login>(&r);
    }
    std::this_thread::sleep_for(Ms(1));
  }
  // Serial: 3 free checks, then 100, 200, 400, 800, 1600 ms apart: 8 in 3 s.
  int checks = FailedChecks(log, "vic");
  EXPECT_LE(checks, 9) << checks << " password checks of one name in 3 s";
  std::cout << "64 links on one name: " << checks << " password checks in 3 s\n";
  auto [vic, took] = TimedLogin("vic", "right");
  EXPECT_EQ(vic, 0) << "the owner, from its own address";
  EXPECT_LT(took, 1.0);
  server_.Stop();  // its threads log no more once the hook goes
}

TEST_F(GateFairnessTest, PeersThatDoNotReadShareOneBoundedBacklog) {
  settings_.maxPendingOutputBytes = 16 << 20;
  settings_.requestsPerSecond = 2000;
  settings_.requestBurst = 2000;
  StartServer();
  // Twelve accounts with 48 KB of records each, on links that read nothing.
  std::vector<std::unique_ptr<Client>> makers;
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 12; ++i) {
    std::string name = "slow" + std::to_string(i);
    auto c = From("127.0.3." + std::to_string(i + 1), 4096);
    SprotoType::Register::request reg;
    reg.set_username(name);
    reg.set_password("d");
    ASSERT_TRUE(c->Call<P::Register>(&reg));
    ASSERT_TRUE(RawLogin(*c, name, "d")->ok());
    for (int k = 0; k < 12; ++k) {
      SprotoType::AddRecord::request r;
      SprotoType::Record rec;
      rec.set_type("JxDemoTest");
      rec.set_key("k");
      rec.set_value(std::string(4000, 'v'));
      r.set_record(rec);
      ASSERT_TRUE(c->Send<P::AddRecord>(&r));
    }
    slow.push_back(std::move(c));
  }
  auto player = Connect();
  Join(*player, "pat");
  int64_t peak = 0;
  double slowestAnswer = 0;
  auto residentBytes = [] {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
  };
  const int64_t residentBefore = residentBytes();
  int64_t residentPeak = residentBefore;
  auto start = SteadyClock::now();
  SprotoType::GetRecord::request g;
  g.set_count(12);
  while (Seconds(start) < 4) {
    for (auto& c : slow) {
      for (int k = 0; k < 20 && c->IsOpen(); ++k) {
        if (!c->Send<P::GetRecord>(&g, 1)) break;
      }
    }
    peak = std::max(peak, server_.PendingOutputBytes());
    residentPeak = std::max(residentPeak, residentBytes());
    auto t = SteadyClock::now();
    EXPECT_TRUE(Alive(*player));
    slowestAnswer = std::max(slowestAnswer, Seconds(t));
  }
  EXPECT_LE(peak, settings_.maxPendingOutputBytes + (64 << 10)) << "peak " << peak << " bytes";
  std::cout << "queued replies at most " << peak / 1024 << " KiB; the process grew by at most "
            << (residentPeak - residentBefore) / 1024 << " KiB\n";
  EXPECT_LT(slowestAnswer, 1.0);
  // Those that went gave their memory back.
  slow.clear();
  for (auto t = SteadyClock::now(); server_.PendingOutputBytes() > 0 && Seconds(t) < 5;) player->Drain(Ms(10));
  EXPECT_EQ(server_.PendingOutputBytes(), 0);
}

TEST_F(GateFairnessTest, RecordsAndLogLinesHaveBudgetsPerAddressAndInAll) {
  settings_.recordBytesPerAddressPerMinute = 64 * 1024;
  settings_.recordBytesPerMinute = 96 * 1024;
  settings_.logLinesPerAddressPerSecond = 20;
  settings_.logLinesPerSecond = 40;
  StartServer();
  // Free accounts from two addresses, each filling its own per-account allowance.
  auto stored = [&](const std::string& name) {
    gate::GateStore store;
    EXPECT_TRUE(store.Open(settings_.databasePath));
    auto a = store.FindByName(name);
    return a ? store.RecordCount(a->id) : -1;
  };
  auto start = SteadyClock::now();
  for (int i = 0; i < 4; ++i) {
    std::string name = "rec" + std::to_string(i);
    auto c = From(i % 2 ? "127.0.0.2" : "127.0.0.3");
    SprotoType::Register::request reg;
    reg.set_username(name);
    reg.set_password("d");
    ASSERT_TRUE(c->Call<P::Register>(&reg));
    ASSERT_TRUE(RawLogin(*c, name, "d")->ok());
    for (int k = 0; k < 30; ++k) {
      SprotoType::AddRecord::request r;
      SprotoType::Record rec;
      rec.set_type("JxDemoTest");
      rec.set_key("k");
      rec.set_value(std::string(4000, 'v'));
      r.set_record(rec);
      ASSERT_TRUE(c->Send<P::AddRecord>(&r));
      if (k % 10 == 9) c->Drain(Ms(600));  // within the request rate
    }
    ASSERT_TRUE(Alive(*c));
  }
  double took = Seconds(start);
  int64_t all = 0;
  for (int i = 0; i < 4; ++i) all += stored("rec" + std::to_string(i));
  EXPECT_LE(all * 4000, 96 * 1024 + 8000) << all << " records of 4 KB in " << took << " s";
  EXPECT_GE(all, 16);
  std::cout << "records stored from 2 addresses: " << all << " of 120 (4 KB each) in " << took << " s\n";
  // Log lines: frames that each cost a warning, on link after link.
  ServerLog log;
  start = SteadyClock::now();
  while (Seconds(start) < 2) {
    auto c = AttackerConnect();
    for (int k = 0; k < 400; ++k) c->Send<UnknownTag>(nullptr);
    ASSERT_TRUE(Alive(*c));
  }
  auto player = Connect();
  auto t = SteadyClock::now();
  Join(*player, "pat");
  EXPECT_LT(Seconds(t), 1.0);
  server_.Stop();
  size_t bytes = 0;
  for (const auto& l : log.Lines()) bytes += l.size();
  EXPECT_LT(bytes, 80u * 1024) << bytes << " bytes of log in 2 s";
  std::cout << "log from one address flooding unknown tags: " << bytes << " bytes in 2 s\n";
}

TEST_F(GateFairnessTest, ResultsOnlyForStartedMatchesOnceAndWithinTheRoster) {
  StartServer();
  auto c = Connect();
  Join(*c, "pat");
  auto result = [&](int64_t robots, int64_t players) {
    SprotoType::EndBattle::request r;
    r.set_rank(1);
    r.set_is_win(true);
    r.set_kill_robot(robots);
    r.set_kill_player(players);
    EXPECT_TRUE(c->Send<P::EndBattle>(&r));
    EXPECT_TRUE(Alive(*c));
  };
  auto stats = [&] {
    gate::GateStore store;
    EXPECT_TRUE(store.Open(settings_.databasePath));
    return *store.FindByName("pat");
  };
  result(100000, 100000);
  EXPECT_EQ(stats().totalRounds, 0) << "no match was started for pat";
  ASSERT_TRUE(PlayMatch({c.get()}, 4));
  result(100000, 100000);
  result(3, 0);
  gate::Account a = stats();
  EXPECT_EQ(a.totalRounds, 1) << "one result per match";
  EXPECT_EQ(a.winRounds, 1);
  EXPECT_LE(a.killRobotCount, 3 * 64) << "three robots in the roster";
  EXPECT_EQ(a.killPlayerCount, 0) << "no other player";
}

TEST_F(GateFairnessTest, ACredentialCheckAtTheLoginDeadlineStillAnswers) {
  settings_.loginDeadlineMs = 200;
  settings_.pbkdf2Iterations = 400000;  // some 0.3 s per hash, longer than the deadline
  StartServer();
  auto start = SteadyClock::now();
  auto c = Connect();
  ASSERT_EQ(Register(*c, "slow", "digest-slow"), 0);
  auto l = Login(*c, "slow", "digest-slow");
  ASSERT_TRUE(l) << "the link was closed while its login was checked, after " << Seconds(start) << " s";
  EXPECT_TRUE(l->ok());
}

}  // namespace
