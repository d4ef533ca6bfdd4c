/*
 * Tests the gate's credential functions on their own and then its account store against a real
 * database file. The store tests create accounts, find them again by name, device key or id, and
 * check that battles, records and resets reach the rank lists and queries built on them. Each
 * fixture test starts with an empty database in its own folder, so exact orders and counts can be
 * expected. Some tests close and reopen the same path to see what is kept on disk, and a store
 * that is not open must answer with empty or failed results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/format.h"
#include "server/gate/credentials.h"
#include "server/gate/gate_store.h"
#include "tests/gate/gate_test_env.h"

namespace {

namespace fs = std::filesystem;
using gate::GateStore;
using gate::RankColumn;

TEST(GateCredentials, HashVerifiesOnlyItsSecretAndNeverHoldsIt) {
  const std::string digest = "5f4dcc3b5aa765d61d8327deb882cf99";
  std::string a = gate::credentials::Hash(digest, 1000);
  std::string b = gate::credentials::Hash(digest, 1000);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b) << "each hash gets its own salt";
  EXPECT_EQ(a.find(digest), std::string::npos);
  // A find from the end limited to position 0 is a starts-with test. The stored text has to carry
  // the scheme and the iteration count, since Verify is given nothing but the secret and this
  // text.
  EXPECT_EQ(a.rfind("pbkdf2_sha256$1000$", 0), 0u);
  EXPECT_TRUE(gate::credentials::Verify(digest, a));
  EXPECT_TRUE(gate::credentials::Verify(digest, b));
  // Differs from the real secret in its last character only.
  EXPECT_FALSE(gate::credentials::Verify("5f4b8f6bd4e0a74acfc348f41d3545ef", a));
  EXPECT_FALSE(gate::credentials::Verify("", a));
}

TEST(GateCredentials, MalformedStoredHashesNeverVerify) {
  std::string good = gate::credentials::Hash("x", 10);
  // "pbkdf2_sha256$" is 14 characters long, so the search from 14 skips the first '$' and finds
  // the one after "10", at 16. The salt is the 32 characters from 17 on.
  std::string salt = good.substr(good.find('$', 14) + 1, 32);
  // Covers missing fields, another scheme, iteration counts that are zero, negative or too large
  // for 32 bits, a salt that is not hex, and a digest of odd length or none. The empty digest
  // matters because comparing zero bytes would succeed with any secret.
  const char* bad[] = {
      "",
      "x",
      "pbkdf2_sha256",
      "pbkdf2_sha256$10$",
      "md5$10$00$00",
      "pbkdf2_sha256$0$00$00",
      "pbkdf2_sha256$-5$00$00",
      "pbkdf2_sha256$99999999999$00$00",
      "pbkdf2_sha256$10$zz$00",
      "pbkdf2_sha256$10$00$0",
      "pbkdf2_sha256$10$00$",
  };
  for (const char* s : bad) EXPECT_FALSE(gate::credentials::Verify("x", s)) << s;
  // This one is well formed, with the real salt and a digest of full length, so it must fail in
  // the comparison and not in the parsing.
  EXPECT_FALSE(gate::credentials::Verify("x", "pbkdf2_sha256$10$" + salt + "$" + std::string(64, '0')));
  EXPECT_TRUE(gate::credentials::Verify("x", good));
}

// Unlike Hash, the key has no random salt: equal inputs must give equal text, or a device could
// not be found again by its key. It is 64 hex characters long even when the first argument is
// empty.
TEST(GateCredentials, LookupKeyDependsOnKeyAndSecret) {
  std::string k1 = gate::credentials::LookupKey("pepper", "device-1");
  EXPECT_EQ(k1.size(), 64u);
  EXPECT_EQ(k1, gate::credentials::LookupKey("pepper", "device-1"));
  EXPECT_NE(k1, gate::credentials::LookupKey("pepper", "device-2"));
  EXPECT_NE(k1, gate::credentials::LookupKey("other", "device-1"));
  EXPECT_EQ(gate::credentials::LookupKey("", "device-1").size(), 64u);
  EXPECT_EQ(gate::credentials::RandomHex(16).size(), 32u);
}

class GateStoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on a
  // store that did not open.
  void SetUp() override {
    dir_ = gatetest::FreshTestDir("gate_store_");
    path_ = (dir_ / "gate.db").string();
    ASSERT_TRUE(store_.Open(path_));
  }
  // The store is closed first so that its files are no longer in use when the folder is removed.
  void TearDown() override {
    store_.Close();
    fs::remove_all(dir_);
  }
  // Makes an account with a password hash and no device key. It uses EXPECT because ASSERT can't
  // be used in a function that returns a value; after a failure the id stays 0.
  int64_t Create(const std::string& name) {
    int64_t id = 0;
    EXPECT_EQ(store_.CreateAccount(name, "h", "", "", &id), GateStore::CreateResult::Ok);
    return id;
  }

  fs::path dir_;
  std::string path_;
  GateStore store_;
};

TEST_F(GateStoreTest, AccountsByNameAndDeviceWithDuplicatesRefused) {
  int64_t id = 0;
  ASSERT_EQ(store_.CreateAccount("alice", "ph", "", "", &id), GateStore::CreateResult::Ok);
  EXPECT_GT(id, 0);
  int64_t did = 0;
  ASSERT_EQ(store_.CreateAccount("bob", "", "key-b", "dh", &did), GateStore::CreateResult::Ok);
  EXPECT_NE(id, did);

  EXPECT_EQ(store_.CreateAccount("alice", "x", "", "", nullptr), GateStore::CreateResult::NameTaken);
  // The name is new, so only the device key can cause the refusal.
  EXPECT_EQ(store_.CreateAccount("carol", "", "key-b", "x", nullptr),
            GateStore::CreateResult::DeviceTaken);
  // Several name accounts have no device key: NULLs do not collide.
  EXPECT_EQ(store_.CreateAccount("dave", "x", "", "", nullptr), GateStore::CreateResult::Ok);

  auto a = store_.FindByName("alice");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, id);
  EXPECT_EQ(a->passwordHash, "ph");
  EXPECT_TRUE(a->deviceHash.empty());
  auto b = store_.FindByDeviceKey("key-b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->username, "bob");
  EXPECT_EQ(b->deviceHash, "dh");
  EXPECT_TRUE(b->passwordHash.empty());
  // The accounts of alice and dave have no device key, and an empty key must not find either of
  // them.
  EXPECT_FALSE(store_.FindByDeviceKey(""));
  EXPECT_FALSE(store_.FindByName("nobody"));
  EXPECT_TRUE(store_.NameExists("bob"));
  EXPECT_TRUE(store_.DeviceKeyExists("key-b"));
  EXPECT_FALSE(store_.DeviceKeyExists("key-x"));

  EXPECT_TRUE(store_.SetPasswordHash(id, "ph2"));
  EXPECT_EQ(store_.FindById(id)->passwordHash, "ph2");
  // Success means that an account was really changed, so an unknown id gives false.
  EXPECT_FALSE(store_.SetPasswordHash(999, "x"));
  EXPECT_TRUE(store_.DeleteAccount(did));
  EXPECT_FALSE(store_.FindById(did));
}

TEST_F(GateStoreTest, NamesAreDataNotSql) {
  // Quotes and a statement break would change a query pasted together from text, and "%" and "_"
  // would match other names if names were compared as patterns. All are created before the first
  // lookup, so a dropped table would show.
  const std::string tricky[] = {"x' OR '1'='1", "a\"; DROP TABLE accounts; --", "名字", "%", "_"};
  for (const auto& n : tricky) Create(n);
  for (const auto& n : tricky) {
    auto a = store_.FindByName(n);
    ASSERT_TRUE(a) << n;
    EXPECT_EQ(a->username, n);
  }
  EXPECT_FALSE(store_.FindByName("x"));
  EXPECT_FALSE(store_.FindByName("' OR 1=1 --"));
}

TEST_F(GateStoreTest, BattlesResetsAndRankLists) {
  int64_t a = Create("a"), b = Create("b"), c = Create("c");
  // The arguments after the id are the win, the robots killed and the players killed. The totals
  // become a: 1 win, 3 robots, 5 players; b: 2, 9, 1; c: 0, 3, 5.
  ASSERT_TRUE(store_.AddBattle(a, true, 1, 5));
  ASSERT_TRUE(store_.AddBattle(a, false, 2, 0));
  ASSERT_TRUE(store_.AddBattle(b, true, 9, 1));
  ASSERT_TRUE(store_.AddBattle(b, true, 0, 0));
  ASSERT_TRUE(store_.AddBattle(c, false, 3, 5));
  EXPECT_FALSE(store_.AddBattle(12345, true, 1, 1));

  auto ra = store_.FindById(a);
  EXPECT_EQ(ra->totalRounds, 2);
  EXPECT_EQ(ra->winRounds, 1);
  EXPECT_EQ(ra->killRobotCount, 3);
  EXPECT_EQ(ra->killPlayerCount, 5);

  auto ids = [](const std::vector<gate::Account>& v) {
    std::vector<int64_t> r;
    for (auto& x : v) r.push_back(x.id);
    return r;
  };
  EXPECT_EQ(ids(store_.RankList(RankColumn::Win, 10)), (std::vector<int64_t>{b, a, c}));
  EXPECT_EQ(ids(store_.RankList(RankColumn::KillRobot, 10)), (std::vector<int64_t>{b, a, c}));
  // a and c tie on 5: the older account first.
  EXPECT_EQ(ids(store_.RankList(RankColumn::KillPlayer, 10)), (std::vector<int64_t>{a, c, b}));
  EXPECT_EQ(ids(store_.RankList(RankColumn::Win, 1)), (std::vector<int64_t>{b}));
  EXPECT_TRUE(store_.RankList(RankColumn::Win, 0).empty());
  EXPECT_TRUE(store_.RankList(RankColumn::Win, -3).empty());

  ASSERT_TRUE(store_.ResetStats(b));
  auto rb = store_.FindById(b);
  EXPECT_EQ(rb->totalRounds + rb->winRounds + rb->killRobotCount + rb->killPlayerCount, 0);
  // The reset account stays in the list with 0 wins and ties with c, so the older b comes first.
  EXPECT_EQ(ids(store_.RankList(RankColumn::Win, 10)), (std::vector<int64_t>{a, b, c}));
}

TEST_F(GateStoreTest, RecordsNewestFirstPerUser) {
  int64_t a = Create("a"), b = Create("b");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(store_.AddRecord(a, {"JxDemoTest", engine::Format("K{0}", i), "{}", "t"}));
  }
  ASSERT_TRUE(store_.AddRecord(b, {"JxDemoTest", "B", "{}", "t"}));
  // A record may be stored for id 0, which belongs to no account, but Records gives nothing back
  // for that id.
  ASSERT_TRUE(store_.AddRecord(0, {"JxDemoTest", "RegisterRecord", "{}", "t"}));
  auto r = store_.Records(a, 3);
  // Of K0 to K4 the limit of 3 leaves K4, K3 and K2: the limit must cut off the oldest, not the
  // newest.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].key, "K4");
  EXPECT_EQ(r[2].key, "K2");
  EXPECT_EQ(store_.Records(b, 10).size(), 1u);
  EXPECT_TRUE(store_.Records(0, 10).empty());
  EXPECT_TRUE(store_.Records(a, 0).empty());
}

TEST_F(GateStoreTest, SurvivesReopenAndKeepsMeta) {
  int64_t a = Create("keep");
  ASSERT_TRUE(store_.AddBattle(a, true, 1, 2));
  EXPECT_EQ(store_.MetaOrInsert("pepper", "p1"), "p1");
  // The first value stored wins and is returned; the second is ignored, so a value made at first
  // start stays the same after later starts.
  EXPECT_EQ(store_.MetaOrInsert("pepper", "p2"), "p1");
  store_.Close();
  EXPECT_FALSE(store_.IsOpen());
  EXPECT_FALSE(store_.FindByName("keep"));

  ASSERT_TRUE(store_.Open(path_));
  auto r = store_.FindByName("keep");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->winRounds, 1);
  EXPECT_EQ(store_.Meta("pepper").value_or(""), "p1");
  int64_t b = Create("next");
  EXPECT_GT(b, a);
}

TEST_F(GateStoreTest, FilesAreReadableByTheirOwnerOnly) {
  Create("private");
  // The mask drops special bits such as set-user-id and leaves the nine read, write and execute
  // bits.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(path_), fs::perms::owner_read | fs::perms::owner_write);
  // The write-ahead log holds account data as well, so it must be closed to others too. It is
  // checked while the store is open and after a write, when the file exists.
  ASSERT_TRUE(fs::exists(path_ + "-wal"));
  EXPECT_EQ(mode(path_ + "-wal") & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  // A file left readable by others is narrowed when it is opened again.
  store_.Close();
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  ASSERT_TRUE(store_.Open(path_));
  EXPECT_EQ(mode(path_), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(store_.FindByName("private"));
}

TEST(GateStoreOpen, UnopenableOrForeignFilesAreRefused) {
  GateStore s;
  EXPECT_FALSE(s.Open("/nonexistent-dir-for-gate/x/gate.db"));
  EXPECT_FALSE(s.FindByName("a"));
  // With no open database the answer is Failed, so a caller can tell it from a name that is taken.
  EXPECT_EQ(s.CreateAccount("a", "h", "", "", nullptr), GateStore::CreateResult::Failed);

  fs::path p = fs::temp_directory_path() / "gate_store_not_a_db.db";
  {
    // The inner block closes the file before Open, so that the text is on disk when the store
    // reads it.
    FILE* f = std::fopen(p.string().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("this is not a database file, just some text that is long enough........", f);
    std::fclose(f);
  }
  EXPECT_FALSE(s.Open(p.string()));
  fs::remove(p);
}

}  // namespace
