/*
 * Keeps accounts, records and key-value metadata in one SQLite database, with a single mutex
 * guarding the connection and its statement cache. A query takes the lock, gets its prepared
 * statement from Prepare, binds and steps it through a Use guard, and copies the results out
 * before the guard resets the statement. Open has to succeed first: before that, and after Close,
 * a call that reaches Prepare logs an error and returns its empty or failed value. The mutex is
 * not recursive, so a method holding it may call only the helpers that do not lock, Prepare and
 * Exec.
 */
#include "server/gate/gate_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/core/log.h"

namespace gate {

// One entry of the statement cache. sqlite3_finalize accepts null, so an entry whose preparation
// failed can be destroyed like any other.
struct GateStore::Statement {
  const char* sql = nullptr;
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

namespace {

// Stamped into the file as user_version. Open refuses a file with a higher number and runs the
// script below on the others.
constexpr int kSchemaVersion = 1;

// Creates only what is missing; an existing table keeps its columns as they are. UNIQUE lets many
// rows hold NULL, which is how accounts without a device share the device_key column.
// AUTOINCREMENT never hands out a deleted id again, so records left behind by a deleted account
// cannot pass to a new one. The three rank indexes follow the ORDER BY of the rank queries.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT,
  device_key TEXT UNIQUE,
  device_hash TEXT,
  total_rounds INTEGER NOT NULL DEFAULT 0,
  win_rounds INTEGER NOT NULL DEFAULT 0,
  kill_robot_count INTEGER NOT NULL DEFAULT 0,
  kill_player_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE INDEX IF NOT EXISTS accounts_by_win ON accounts(win_rounds DESC, id);
CREATE INDEX IF NOT EXISTS accounts_by_kill_robot ON accounts(kill_robot_count DESC, id);
CREATE INDEX IF NOT EXISTS accounts_by_kill_player ON accounts(kill_player_count DESC, id);
CREATE TABLE IF NOT EXISTS records(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER,
  type TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  time TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS records_by_user ON records(user_id, id);
)sql";

// ReadAccount reads these columns by position, so a change of their order or number must be made
// there too.
#define ACCOUNT_SELECT                                                                    \
  "SELECT id, username, password_hash, device_hash, total_rounds, win_rounds, "          \
  "kill_robot_count, kill_player_count FROM accounts "

// Prepare recognises a query by its pointer, not its text, so every caller has to pass one of
// these constants rather than a string built for the call.
const char* kFindByName = ACCOUNT_SELECT "WHERE username = ?1";
const char* kFindByDevice = ACCOUNT_SELECT "WHERE device_key = ?1";
const char* kFindById = ACCOUNT_SELECT "WHERE id = ?1";
const char* kRankWin = ACCOUNT_SELECT "ORDER BY win_rounds DESC, id LIMIT ?1";
const char* kRankKillRobot = ACCOUNT_SELECT "ORDER BY kill_robot_count DESC, id LIMIT ?1";
const char* kRankKillPlayer = ACCOUNT_SELECT "ORDER BY kill_player_count DESC, id LIMIT ?1";
const char* kInsertAccount =
    "INSERT INTO accounts(username, password_hash, device_key, device_hash) VALUES(?1, ?2, ?3, ?4)";
const char* kNameExists = "SELECT 1 FROM accounts WHERE username = ?1";
const char* kDeviceExists = "SELECT 1 FROM accounts WHERE device_key = ?1";
const char* kSetPassword = "UPDATE accounts SET password_hash = ?2 WHERE id = ?1";
const char* kDeleteAccount = "DELETE FROM accounts WHERE id = ?1";
// The sums are made inside the UPDATE, so no earlier read of the counters can go stale in between.
const char* kAddBattle =
    "UPDATE accounts SET total_rounds = total_rounds + 1, win_rounds = win_rounds + ?2, "
    "kill_robot_count = kill_robot_count + ?3, kill_player_count = kill_player_count + ?4 "
    "WHERE id = ?1";
const char* kResetStats =
    "UPDATE accounts SET total_rounds = 0, win_rounds = 0, kill_robot_count = 0, "
    "kill_player_count = 0 WHERE id = ?1";
const char* kAddRecord =
    "INSERT INTO records(user_id, type, key, value, time) VALUES(?1, ?2, ?3, ?4, ?5)";
// Newest means the highest row id; the time column is text from the caller and takes no part in
// the order.
const char* kRecords =
    "SELECT type, key, value, time FROM records WHERE user_id = ?1 ORDER BY id DESC LIMIT ?2";
// IS rather than =, because NULL = NULL is not true in SQL and the records stored without a user
// would count as 0.
const char* kRecordCount = "SELECT COUNT(*) FROM records WHERE user_id IS ?1";
const char* kDeleteMeta = "DELETE FROM meta WHERE key = ?1";
const char* kGetMeta = "SELECT value FROM meta WHERE key = ?1";
// An overwrite counts as a changed row like an insert, so SetMeta returns true for both.
const char* kSetMeta = "INSERT INTO meta(key, value) VALUES(?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
const char* kInsertMeta = "INSERT OR IGNORE INTO meta(key, value) VALUES(?1, ?2)";

// Resets the statement when the use ends, whatever the path.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    if (s_) {
      // A SELECT left on a row would hold its read transaction open. Clearing the bindings matters
      // as well: an unbound parameter reads as NULL, which RecordCount relies on, and a value from
      // the previous use would otherwise still be there.
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  void Text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the call.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // Stores an empty string as NULL. Two empty device keys would collide under UNIQUE, two NULLs do
  // not.
  void TextOrNull(int i, const std::string& v) {
    if (v.empty()) {
      sqlite3_bind_null(s_, i);
    } else {
      Text(i, v);
    }
  }
  void Int(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }

 private:
  sqlite3_stmt* s_;
};

std::string ColumnText(sqlite3_stmt* s, int i) {
  // The text is fetched before its length: the first call may convert the value, and the second
  // then gives the size of the converted text. A NULL column becomes an empty string.
  const unsigned char* p = sqlite3_column_text(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Copies the current row, so it has to run before the statement is stepped again or reset.
Account ReadAccount(sqlite3_stmt* s) {
  Account a;
  a.id = sqlite3_column_int64(s, 0);
  a.username = ColumnText(s, 1);
  a.passwordHash = ColumnText(s, 2);
  a.deviceHash = ColumnText(s, 3);
  a.totalRounds = sqlite3_column_int64(s, 4);
  a.winRounds = sqlite3_column_int64(s, 5);
  a.killRobotCount = sqlite3_column_int64(s, 6);
  a.killPlayerCount = sqlite3_column_int64(s, 7);
  return a;
}

// Accounts and records are the owner's alone: the file is made, or narrowed to, mode 0600
// before SQLite opens it (its journal files take the file's mode).
void RestrictToOwner(const std::string& path) {
  // Names that are not a plain file path have no mode to set here.
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  // Creating the file with 0600 leaves no moment in which a new database has wider rights.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // SQLite reports why it cannot open the file
  struct stat st {};
  // Touches only regular files with some group or other bit set: 0644 & 077 is 044, so the mode
  // becomes 0600, while 0600 & 077 is 0 and the file stays as it is.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

// Defined here and not in the header, because the vector of unique_ptr needs the complete
// Statement type.
GateStore::GateStore() = default;
GateStore::~GateStore() { Close(); }

bool GateStore::IsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return db_ != nullptr;
}

bool GateStore::Open(const std::string& path) {
  // Close takes the mutex itself, so it has to finish before the lock below is taken.
  Close();
  std::lock_guard<std::mutex> lock(mu_);
  RestrictToOwner(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    engine::log::ErrorF("Can not open gate database {0}: {1}", path,
                        db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite usually hands out a handle even when opening fails, and it must be released; closing
    // null does nothing. The error text above is read first because it belongs to the handle.
    sqlite3_close(db);
    return false;
  }
  // Set before the first Exec, which works on db_ and fails while it is null.
  db_ = db;
  // Waits up to two seconds for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(db_, 2000);
  // WAL keeps readers off the writer's back; NORMAL sync is durable across process crashes.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec("PRAGMA foreign_keys=ON");
  // A new file reports 0, which passes the check below.
  int version = 0;
  {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      version = sqlite3_column_int(s, 0);
    }
    // Has to come before the sqlite3_close calls below, since SQLite refuses to close a connection
    // that still has a statement.
    sqlite3_finalize(s);
  }
  // Checked before the schema script runs, so no tables are added to a file stamped, say, 2 when
  // this code knows 1.
  if (version > kSchemaVersion) {
    engine::log::ErrorF("Gate database {0} has schema {1}, newer than {2}; not opened", path,
                        version, kSchemaVersion);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  if (!Exec(kSchema) ||
      !Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str())) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

void GateStore::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  // Finalizes the cached statements first; sqlite3_close would fail as busy with them alive.
  // Pointers from Prepare are dead from here on.
  statements_.clear();
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

// Runs SQL that needs no parameters or result rows. The caller holds mu_.
bool GateStore::Exec(const char* sql) {
  if (!db_) return false;
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    engine::log::ErrorF("Gate database: {0}", err ? err : "unknown error");
    // The message is allocated by SQLite and must go back through its own free function, which
    // accepts null.
    sqlite3_free(err);
    return false;
  }
  return true;
}

// Returns the cached statement for sql, preparing it at first use. The caller holds mu_ until it
// is done with the statement, since all threads share it. A failed preparation is not cached, so
// the next call tries again.
GateStore::Statement* GateStore::Prepare(const char* sql) {
  if (!db_) {
    engine::log::Error("Gate database is not open");
    return nullptr;
  }
  for (auto& s : statements_) {
    if (s->sql == sql) return s.get();
  }
  auto s = std::make_unique<Statement>();
  s->sql = sql;
  if (sqlite3_prepare_v2(db_, sql, -1, &s->stmt, nullptr) != SQLITE_OK) {
    engine::log::ErrorF("Gate database: can not prepare statement: {0}", sqlite3_errmsg(db_));
    return nullptr;
  }
  // The vector holds pointers, so entries handed out earlier stay where they are when it grows.
  statements_.push_back(std::move(s));
  return statements_.back().get();
}

// Runs a query with one parameter: text is bound when given, otherwise number. A missing row and a
// failed step both give nullopt, but only the failure is logged.
std::optional<Account> GateStore::FindOne(const char* sql, const std::string* text,
                                          int64_t number) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(sql);
  if (!st) return std::nullopt;
  Use u(st->stmt);
  if (text) {
    u.Text(1, *text);
  } else {
    u.Int(1, number);
  }
  int rc = sqlite3_step(u.get());
  if (rc == SQLITE_ROW) return ReadAccount(u.get());
  if (rc != SQLITE_DONE) engine::log::ErrorF("Gate database: {0}", sqlite3_errmsg(db_));
  return std::nullopt;
}

std::optional<Account> GateStore::FindByName(const std::string& username) {
  return FindOne(kFindByName, &username, 0);
}

std::optional<Account> GateStore::FindByDeviceKey(const std::string& deviceKey) {
  // Accounts without a device hold NULL in that column, so an empty key has no row to find.
  if (deviceKey.empty()) return std::nullopt;
  return FindOne(kFindByDevice, &deviceKey, 0);
}

std::optional<Account> GateStore::FindById(int64_t id) { return FindOne(kFindById, nullptr, id); }

// Leaves the uniqueness check to the database instead of looking first, so of two calls with the
// same name one inserts and the other gets NameTaken.
GateStore::CreateResult GateStore::CreateAccount(const std::string& username,
                                                 const std::string& passwordHash,
                                                 const std::string& deviceKey,
                                                 const std::string& deviceHash, int64_t* id) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kInsertAccount);
  if (!st) return CreateResult::Failed;
  Use u(st->stmt);
  u.Text(1, username);
  u.TextOrNull(2, passwordHash);
  u.TextOrNull(3, deviceKey);
  u.TextOrNull(4, deviceHash);
  int rc = sqlite3_step(u.get());
  if (rc == SQLITE_DONE) {
    // The row id belongs to the connection's latest insert; the lock keeps another insert from
    // coming between.
    if (id) *id = sqlite3_last_insert_rowid(db_);
    return CreateResult::Ok;
  }
  // The extended code separates a duplicate from other constraint failures, such as NOT NULL,
  // which count as Failed.
  if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) {
    // The message names the column: "UNIQUE constraint failed: accounts.device_key".
    const char* msg = sqlite3_errmsg(db_);
    return std::strstr(msg, "device_key") ? CreateResult::DeviceTaken : CreateResult::NameTaken;
  }
  engine::log::ErrorF("Gate database: can not create account: {0}", sqlite3_errmsg(db_));
  return CreateResult::Failed;
}

// False also covers a closed store or a failed query, so it does not prove the name free; the
// insert in CreateAccount decides that.
bool GateStore::NameExists(const std::string& username) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kNameExists);
  if (!st) return false;
  Use u(st->stmt);
  u.Text(1, username);
  return sqlite3_step(u.get()) == SQLITE_ROW;
}

bool GateStore::DeviceKeyExists(const std::string& deviceKey) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kDeviceExists);
  if (!st) return false;
  Use u(st->stmt);
  u.Text(1, deviceKey);
  return sqlite3_step(u.get()) == SQLITE_ROW;
}

namespace {
// True only when the statement ran and touched a row, so an unknown id gives false without a log
// line. Rows matched by WHERE count even if their values stay the same: ResetStats on counters
// already at 0 still returns true. The caller holds the lock, so the change count belongs to this
// step.
bool StepDone(sqlite3* db, Use& u) {
  if (sqlite3_step(u.get()) == SQLITE_DONE) return sqlite3_changes(db) > 0;
  engine::log::ErrorF("Gate database: {0}", sqlite3_errmsg(db));
  return false;
}
}  // namespace

bool GateStore::SetPasswordHash(int64_t id, const std::string& passwordHash) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kSetPassword);
  if (!st) return false;
  Use u(st->stmt);
  u.Int(1, id);
  u.Text(2, passwordHash);
  return StepDone(db_, u);
}

bool GateStore::DeleteAccount(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kDeleteAccount);
  if (!st) return false;
  Use u(st->stmt);
  u.Int(1, id);
  return StepDone(db_, u);
}

// A win with 3 robots and 1 player killed adds 1 round, 1 win, 3 and 1.
bool GateStore::AddBattle(int64_t id, bool isWin, int64_t killRobot, int64_t killPlayer) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kAddBattle);
  if (!st) return false;
  Use u(st->stmt);
  u.Int(1, id);
  u.Int(2, isWin ? 1 : 0);
  u.Int(3, killRobot);
  u.Int(4, killPlayer);
  return StepDone(db_, u);
}

bool GateStore::ResetStats(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kResetStats);
  if (!st) return false;
  Use u(st->stmt);
  u.Int(1, id);
  return StepDone(db_, u);
}

std::vector<Account> GateStore::RankList(RankColumn column, int limit) {
  std::vector<Account> out;
  // SQLite takes a negative LIMIT as no limit at all, so such a value must not reach the query.
  if (limit <= 0) return out;
  const char* sql = column == RankColumn::Win         ? kRankWin
                    : column == RankColumn::KillRobot ? kRankKillRobot
                                                      : kRankKillPlayer;
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(sql);
  if (!st) return out;
  Use u(st->stmt);
  u.Int(1, limit);
  int rc;
  while ((rc = sqlite3_step(u.get())) == SQLITE_ROW) out.push_back(ReadAccount(u.get()));
  // After an error the rows read so far are still returned.
  if (rc != SQLITE_DONE) engine::log::ErrorF("Gate database: {0}", sqlite3_errmsg(db_));
  return out;
}

bool GateStore::AddRecord(int64_t userId, const StoredRecord& record) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kAddRecord);
  if (!st) return false;
  Use u(st->stmt);
  // Any id not above 0 is stored as NULL, the form that RecordCount counts for such an id.
  if (userId > 0) {
    u.Int(1, userId);
  } else {
    sqlite3_bind_null(u.get(), 1);
  }
  u.Text(2, record.type);
  u.Text(3, record.key);
  u.Text(4, record.value);
  u.Text(5, record.time);
  return StepDone(db_, u);
}

std::vector<StoredRecord> GateStore::Records(int64_t userId, int limit) {
  std::vector<StoredRecord> out;
  // Records stored without a user cannot be read back here; such an id gives an empty list.
  if (limit <= 0 || userId <= 0) return out;
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kRecords);
  if (!st) return out;
  Use u(st->stmt);
  u.Int(1, userId);
  u.Int(2, limit);
  int rc;
  while ((rc = sqlite3_step(u.get())) == SQLITE_ROW) {
    out.push_back({ColumnText(u.get(), 0), ColumnText(u.get(), 1), ColumnText(u.get(), 2),
                   ColumnText(u.get(), 3)});
  }
  if (rc != SQLITE_DONE) engine::log::ErrorF("Gate database: {0}", sqlite3_errmsg(db_));
  return out;
}

// An absent key and a failed read both give nullopt.
std::optional<std::string> GateStore::Meta(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kGetMeta);
  if (!st) return std::nullopt;
  Use u(st->stmt);
  u.Text(1, key);
  if (sqlite3_step(u.get()) == SQLITE_ROW) return ColumnText(u.get(), 0);
  return std::nullopt;
}

bool GateStore::SetMeta(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kSetMeta);
  if (!st) return false;
  Use u(st->stmt);
  u.Text(1, key);
  u.Text(2, value);
  return StepDone(db_, u);
}

bool GateStore::DeleteMeta(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kDeleteMeta);
  if (!st) return false;
  Use u(st->stmt);
  u.Text(1, key);
  return StepDone(db_, u);
}

// A failure reads as 0 too, after a log line.
int64_t GateStore::RecordCount(int64_t userId) {
  std::lock_guard<std::mutex> lock(mu_);
  Statement* st = Prepare(kRecordCount);
  if (!st) return 0;
  Use u(st->stmt);
  if (userId > 0) u.Int(1, userId);  // else NULL: the records sent before login
  if (sqlite3_step(u.get()) == SQLITE_ROW) return sqlite3_column_int64(u.get(), 0);
  engine::log::ErrorF("Gate database: {0}", sqlite3_errmsg(db_));
  return 0;
}

// The first value stored wins: if key already holds "a", a call with "b" leaves it and returns
// "a".
std::string GateStore::MetaOrInsert(const std::string& key, const std::string& value) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Statement* st = Prepare(kInsertMeta);
    if (!st) return {};
    Use u(st->stmt);
    u.Text(1, key);
    u.Text(2, value);
    if (sqlite3_step(u.get()) != SQLITE_DONE) {
      engine::log::ErrorF("Gate database: {0}", sqlite3_errmsg(db_));
    }
  }
  // Meta locks mu_ again, so the block above has to release it first or this would deadlock.
  // Reading back, rather than returning value, is what yields an entry that was already there.
  return Meta(key).value_or(std::string());
}

}  // namespace gate
