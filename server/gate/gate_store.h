#pragma once
// The gate's persistent store: accounts with their statistics, analytics records and server
// metadata, in one SQLite file. Prepared statements only; every call is thread-safe.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace gate {

struct Account {
  int64_t id = 0;
  std::string username;
  std::string passwordHash;  // empty for device accounts
  std::string deviceHash;    // empty for name accounts
  int64_t totalRounds = 0;
  int64_t winRounds = 0;
  int64_t killRobotCount = 0;
  int64_t killPlayerCount = 0;
};

struct StoredRecord {
  std::string type;
  std::string key;
  std::string value;
  std::string time;
};

enum class RankColumn { KillRobot, KillPlayer, Win };

class GateStore {
 public:
  enum class CreateResult { Ok, NameTaken, DeviceTaken, Failed };

  GateStore();
  ~GateStore();
  GateStore(const GateStore&) = delete;
  GateStore& operator=(const GateStore&) = delete;

  // Opens or creates the database; false (logged) when it cannot. ":memory:" works for tests.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;

  // deviceKey and deviceHash empty for a name account, passwordHash empty for a device account.
  CreateResult CreateAccount(const std::string& username, const std::string& passwordHash,
                             const std::string& deviceKey, const std::string& deviceHash,
                             int64_t* id);
  std::optional<Account> FindByName(const std::string& username);
  std::optional<Account> FindByDeviceKey(const std::string& deviceKey);
  std::optional<Account> FindById(int64_t id);
  bool NameExists(const std::string& username);
  bool DeviceKeyExists(const std::string& deviceKey);
  bool SetPasswordHash(int64_t id, const std::string& passwordHash);
  bool DeleteAccount(int64_t id);

  // One finished match: total + 1, wins + isWin, kill counts added.
  bool AddBattle(int64_t id, bool isWin, int64_t killRobot, int64_t killPlayer);
  bool ResetStats(int64_t id);
  // Best first (ties by older account first), at most limit entries.
  std::vector<Account> RankList(RankColumn column, int limit);

  // userId 0: a record sent before login.
  bool AddRecord(int64_t userId, const StoredRecord& record);
  int64_t RecordCount(int64_t userId);
  // The user's newest records first, at most limit.
  std::vector<StoredRecord> Records(int64_t userId, int limit);

  std::optional<std::string> Meta(const std::string& key);
  bool SetMeta(const std::string& key, const std::string& value);
  bool DeleteMeta(const std::string& key);
  // The value under key, or value stored there now when the key is absent.
  std::string MetaOrInsert(const std::string& key, const std::string& value);

 private:
  struct Statement;
  Statement* Prepare(const char* sql);
  bool Exec(const char* sql);
  std::optional<Account> FindOne(const char* sql, const std::string* text, int64_t number);

  mutable std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<Statement>> statements_;
};

}  // namespace gate
