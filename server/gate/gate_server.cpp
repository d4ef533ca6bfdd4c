/*
 * Runs the gate's TCP side: an io thread accepts links, cuts their input into length-prefixed
 * frames, passes these to Server::HandleFrame and writes queued replies back. Process pauses while
 * a link's credentials are checked, and Resume picks it up again. Closing goes through
 * Session::Close, which frees the link's output and tells Server::OnClosed to take it out of the
 * shared tables. Throttles and budgets are plain tables that the repeating Sweep trims. GateServer
 * wraps one Server per start and reaches its sessions through RunOnIo, so that they are touched on
 * the io thread.
 */
#include "server/gate/gate_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "backend/net/package.h"
#include "engine/core/log.h"
#include "server/gate/credentials.h"
#include "server/gate/gate_internal.h"

namespace gate {
namespace detail {

namespace {
// Room for a whole largest frame plus what the next read brings.
constexpr size_t kInCapacity = 2 * (2 + 65535);
// A peer that lets this much output pile up does not read; it is closed.
constexpr size_t kMaxPendingOutput = 4u << 20;
// Counted once from the Close that starts the flush; a write that makes progress does not extend
// it.
constexpr auto kFlushDeadline = std::chrono::seconds(5);
}  // namespace

// ---------------------------------------------------------------- Session

Session::Session(Server& server, tcp::socket socket, uint64_t sessionId)
    : id(sessionId),
      hold(server.io),
      server_(server),
      socket_(std::move(socket)),
      heartbeat_(server.io) {
  // The peer may be gone already, so the error_code form is used instead of the one that throws.
  // Such links go by the address "?".
  asio::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  address = ec ? std::string("?") : ep.address().to_string();
  peer = ec ? address : address + ":" + std::to_string(ep.port());
}

// Clocks and buckets start from the same instant. The buffer must have its full size before Read,
// which offers the socket the space between inEnd_ and in_.size().
void Session::Start() {
  auto now = Clock::now();
  lastActivity = now;
  loginClockStart = now;
  requests_.Init(server_.settings.requestsPerSecond, server_.settings.requestBurst, now);
  authBucket.Init(server_.settings.authPerSecond, server_.settings.authBurst, now);
  in_.resize(kInCapacity);
  Read();
}

// Keeps at most one read outstanding and starts none while credentials are checked. What the peer
// sends meanwhile waits in the socket until Resume leads back here.
void Session::Read() {
  if (closed || reading_ || authPending) return;
  // Moves the unread tail to the front; memmove because the ranges may overlap. Process leaves
  // less than one whole frame, at most 65536 bytes, so over half of the 131074 stays free and the
  // read is not asked for zero bytes.
  if (inBegin_ > 0) {
    std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
    inEnd_ -= inBegin_;
    inBegin_ = 0;
  }
  reading_ = true;
  // The handler's shared_ptr keeps the session alive while the read is pending, even after
  // OnClosed has taken it out of sessions_.
  socket_.async_read_some(asio::buffer(in_.data() + inEnd_, in_.size() - inEnd_),
                          [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                            self->reading_ = false;
                            if (self->closed) return;
                            if (ec) {
                              self->Close(ec == asio::error::eof ? "closed by the peer"
                                                                 : ec.message().c_str());
                              return;
                            }
                            self->inEnd_ += n;
                            self->Process();
                          });
}

// Handles the whole frames in the buffer, then reads on. A frame is a two-byte length, high byte
// first, and that many bytes: 01 02 means 258, so 260 bytes must be there. The time is taken once,
// so requests that came in one batch earn no new tokens between them.
void Session::Process() {
  auto now = Clock::now();
  while (!closed && !authPending) {
    size_t avail = inEnd_ - inBegin_;
    if (avail < 2) break;
    size_t n = (size_t(in_[inBegin_]) << 8) | in_[inBegin_ + 1];
    if (avail < 2 + n) break;
    const uint8_t* body = in_.data() + inBegin_ + 2;
    // Moved past the frame before it is handled: if HandleFrame sets authPending, Resume must go
    // on with the next frame and not repeat this one. The body pointer is good for this call, as a
    // later Read may overwrite those bytes.
    inBegin_ += 2 + n;
    // Empty frames keep nothing alive: only requests count as activity (HandleFrame).
    if (n == 0) continue;
    if (!requests_.Take(now)) {
      engine::log::WarningF("Connection {0} exceeds {1} requests per second; closed", peer,
                            server_.settings.requestsPerSecond);
      // What it asked before the burst is answered; the rest is never read.
      Close("request rate", true);
      return;
    }
    server_.HandleFrame(*this, body, n);
  }
  // With nothing left over the indices go back to zero, which spares Read the move. Read itself
  // returns at once when the loop ended by closing or by authPending.
  if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;
  Read();
}

// Frames that came in behind the credentials are in the buffer already, so they are processed
// before more is read. Process ends in Read, which restarts the input.
void Session::Resume() {
  authPending = false;
  if (!closed) Process();
}

// The body runs once per session, as closed is set before anything that could call back. With
// flush the queued replies are still written, though no new ones are accepted; without it they are
// dropped.
void Session::Close(const char* why, bool flush) {
  if (closed) {
    // A plain close ends a flush too (the server stops, the write failed).
    if (flushing_ && !flush) CloseSocket();
    return;
  }
  // OnClosed erases the session from sessions_, which may hold the last other reference; this one
  // keeps it alive to the end of the function.
  auto self = shared_from_this();
  closed = true;
  if (server_.PeerLog(address)) engine::log::InfoF("Gate connection {0} closed: {1}", peer, why);
  // The cancelled wait ends the heartbeat chain, which leaves the timer free to measure the flush
  // deadline below.
  heartbeat_.cancel();
  hold.cancel();
  if (flush && !out_.empty()) {
    flushing_ = true;
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_receive, ec);
    // A write under way goes on with the queue from its own handler; a second one would send the
    // front frame twice.
    if (!writing_) Write();
    // A peer that does not read its replies does not keep the socket.
    heartbeat_.expires_after(kFlushDeadline);
    heartbeat_.async_wait([self](const asio::error_code& e) {
      if (!e && self->flushing_) self->CloseSocket();
    });
  } else {
    CloseSocket();
  }
  // The session leaves the tables at once, even while a flush goes on, so it no longer counts
  // against the limits. From here the pending handlers own it.
  server_.OnClosed(*this);
}

// Clears flushing_ first, so that a late write handler or deadline does nothing. The unsent bytes
// are given back to the server's total and then zeroed, so a second call takes off nothing.
void Session::CloseSocket() {
  flushing_ = false;
  asio::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  out_.clear();
  out_.shrink_to_fit();
  server_.OutputChanged(-static_cast<int64_t>(outBytes_));
  outBytes_ = 0;
}

// Queues one frame and starts writing if no write is under way. A reply too large for a frame is
// dropped and the link stays open, whereas a full queue closes the link.
void Session::Send(const SprotoType::VexaPackage& header, const sproto::TypeBase* body) {
  if (closed) return;
  std::vector<uint8_t> frame;
  if (!backend::BuildFrame(header, body, server_.encodeWork, frame)) {
    engine::log::ErrorF("Reply {0} to {1} too large for a frame; not sent",
                        body ? body->TypeName() : "", peer);
    return;
  }
  // Checked before the frame is queued. The limit is 4194304 bytes: with 4194000 waiting, a frame
  // of 304 still fits and one of 400 closes the link.
  if (outBytes_ + frame.size() > kMaxPendingOutput) {
    if (server_.PeerLog(address)) engine::log::WarningF("Connection {0} does not read its replies; closed", peer);
    Close("output backlog");
    return;
  }
  outBytes_ += frame.size();
  size_t size = frame.size();
  out_.push_back(std::move(frame));
  if (!writing_) Write();
  // Comes last because it may close this very session. By then outBytes_ includes the frame, so
  // CloseSocket gives back exactly what was added.
  server_.OutputChanged(static_cast<int64_t>(size));
}

void Session::Reply(int64_t session, const sproto::TypeBase* body) {
  SprotoType::VexaPackage header;
  header.set_session(session);
  Send(header, body);
}

// One frame is in flight at a time, which keeps the replies in order and their bytes unmixed. It
// leaves the queue in the handler, since asio::buffer refers to its memory without copying.
void Session::Write() {
  writing_ = true;
  asio::async_write(socket_, asio::buffer(out_.front()),
                    [self = shared_from_this()](const asio::error_code& ec, size_t) {
                      self->writing_ = false;
                      // CloseSocket has emptied out_ by now and settled the byte count, so front()
                      // must not be touched.
                      if (self->closed && !self->flushing_) return;
                      if (ec) {
                        if (self->flushing_) self->CloseSocket();
                        else self->Close(ec.message().c_str());
                        return;
                      }
                      size_t size = self->out_.front().size();
                      self->outBytes_ -= size;
                      self->out_.pop_front();
                      self->server_.OutputChanged(-static_cast<int64_t>(size));
                      if (!self->out_.empty()) self->Write();
                      else if (self->flushing_) self->CloseSocket();
                    });
}

// The flag keeps a second call from starting a second chain of beats. ArmHeartbeat clears it when
// the chain ends, so a link that lost its user can be started again.
void Session::StartHeartbeat() {
  if (heartbeatRunning_ || closed) return;
  heartbeatRunning_ = true;
  ArmHeartbeat();
}

// Each expiry arms the next one, until the timer is cancelled, the link closes or it has no user.
// With the heartbeats hook off the beat is skipped but the timer runs on, so switching it back on
// takes effect at the next interval.
void Session::ArmHeartbeat() {
  heartbeat_.expires_after(std::chrono::milliseconds(server_.settings.heartbeatIntervalMs));
  heartbeat_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->closed || self->userId == 0) {
      self->heartbeatRunning_ = false;
      return;
    }
    if (self->server_.hooks.heartbeats.load()) {
      SprotoType::VexaPackage header;
      header.set_type(Protocol::HeartbeatS2C::Tag);
      self->Send(header, nullptr);
    }
    self->ArmHeartbeat();
  });
}

// ---------------------------------------------------------------- FailureTracker

Clock::duration FailureTracker::Delay(int failures) const {
  // The delay doubles with each failure past the free ones. With 3 free, a delay of 1 s and a
  // maximum of 10 s, failures 3 to 8 give 0, 1, 2, 4, 8 and 10 s. The loop stops at the maximum,
  // so a huge count can not overflow the duration.
  int over = failures - policy_.freeFailures;
  if (over <= 0) return Clock::duration::zero();
  auto d = policy_.delay;
  for (int i = 1; i < over && d < policy_.maxDelay; ++i) d *= 2;
  return std::min(d, policy_.maxDelay);
}

FailureTracker::Entry* FailureTracker::Find(const std::string& key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// A key without an entry gets the clock's epoch, which means no wait. With orOverflow it gets the
// wait of the shared entry instead, while that is in use.
Clock::time_point FailureTracker::ReadyAt(const std::string& key, bool orOverflow) const {
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second.readyAt;
  return orOverflow && overflowInUse_ ? overflow_.readyAt : Clock::time_point{};
}

// Failures counted in the shared overflow entry are not seen here: such a key reports 0.
int FailureTracker::Failures(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.failures;
}

// Charges the wait of the next failure before the result is known, so that parallel tries on the
// same key do not slip through together. Failed confirms the wait and Ended takes it back. A key
// with no entry is charged to the shared one, if in use, and else not at all.
void FailureTracker::Begin(const std::string& key, Clock::time_point now) {
  Entry* e = Find(key);
  if (!e && overflowInUse_) e = &overflow_;
  if (!e) return;
  e->readyAt = std::max(e->readyAt, now + Delay(e->failures + 1));
}

// Tries the cheap steps first: free space, then expired entries, then entries that slow nobody. If
// all still throttle, the refusal stands for a second, but room that Sweep makes meanwhile is used
// at once, because the size is checked before the time.
bool FailureTracker::MakeRoom(Clock::time_point now) {
  if (entries_.size() < policy_.maxEntries) return true;
  // A table that was full of throttling entries a moment ago still is: no scan per failure.
  if (now < noRoomUntil_) return false;
  Forget(now);
  if (entries_.size() < policy_.maxEntries) return true;
  // Entries below their free failures slow nobody yet; they go before a new one is refused
  // its count. One pass frees many, so a full table costs one scan per many failures.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!Throttling(it->second, now)) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (entries_.size() < policy_.maxEntries) return true;
  noRoomUntil_ = now + std::chrono::seconds(1);
  return false;
}

// Counts a failure for the key, making its entry on the first one, or for the shared entry when
// the table has no room.
void FailureTracker::Failed(const std::string& key, Clock::time_point now) {
  Entry* e = Find(key);
  if (!e) {
    if (MakeRoom(now)) {
      e = &entries_.emplace(key, Entry{}).first->second;
    } else {
      // Every entry throttles: the new keys share one, so a flood of fresh keys is slowed as
      // one key instead of going uncounted.
      if (!overflowInUse_) engine::log::Warning("Gate failure table full; new keys share one throttle");
      overflowInUse_ = true;
      e = &overflow_;
    }
  }
  // The count goes up first so that Delay includes this failure. The max keeps a later time
  // already set by Begin or, in the shared entry, by another key.
  e->failures++;
  e->lastFailure = now;
  e->readyAt = std::max(e->readyAt, now + Delay(e->failures));
}

// Closes a try that Begin charged. With clear the key's history is dropped; without it readyAt
// goes back to what the recorded failures alone demand.
void FailureTracker::Ended(const std::string& key, bool clear) {
  Entry* e = Find(key);
  if (!e) {
    // A clear leaves the shared entry as it is, since its count belongs to many keys and one key's
    // success must not wipe it.
    if (overflowInUse_ && !clear) overflow_.readyAt = overflow_.lastFailure + Delay(overflow_.failures);
    return;
  }
  if (clear) {
    entries_.erase(key);
  } else {
    e->readyAt = e->lastFailure + Delay(e->failures);
  }
}

// An entry must be past its wait and older than the memory, so a wait longer than the memory is
// still served in full. Once the shared entry expires, keys without an entry of their own are free
// again.
void FailureTracker::Forget(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    if (now > e.readyAt && now - e.lastFailure > policy_.memory) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (overflowInUse_ && now > overflow_.readyAt && now - overflow_.lastFailure > policy_.memory) {
    overflow_ = Entry{};
    overflowInUse_ = false;
  }
}

// ---------------------------------------------------------------- BudgetTable

double BudgetTable::Refill(Bucket& b, Clock::time_point now) const {
  // Adds tokens for the time since the last call, up to the burst. At 0.5 per second and a burst
  // of 30, a bucket with 10 tokens has 12 after 4 s and 30 after 100 s.
  double dt = std::chrono::duration<double>(now - b.last).count();
  b.last = now;
  b.tokens = std::min(burst_, b.tokens + dt * rate_);
  return b.tokens;
}

// Takes the whole amount or nothing. A new key starts with a full bucket, and an amount above the
// burst is refused however long the key waits.
bool BudgetTable::Take(const std::string& key, double amount, Clock::time_point now) {
  auto [it, fresh] = buckets_.try_emplace(key);
  if (fresh) it->second = Bucket{burst_, now};
  if (Refill(it->second, now) < amount) return false;
  it->second.tokens -= amount;
  return true;
}

// A full bucket says the same as no bucket, since Take would make it full again, so dropping it
// loses nothing.
void BudgetTable::Forget(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    if (Refill(it->second, now) >= burst_) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------- Server

Server::Server() : acceptor_(io), sweep_(io), acceptRetry_(io) {}

// After GateServer::Stop this is the second call and returns at once, because running is already
// false.
Server::~Server() { Stop(); }

// Milliseconds since Start. Sweep gives the matchmaker this clock, so times compared with its own
// must come from here too.
int64_t Server::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startTime_).count();
}

namespace {
template <class T>
T AtLeast(T v, T lo) {
  return v < lo ? lo : v;
}

constexpr const char* kOldPepperMeta = "device_pepper";  // where earlier versions kept the key

// Reads the key file; empty when there is none. A file others may read is made owner-only.
std::string ReadKeyFile(const std::string& path, bool* exists) {
  *exists = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A file that can not be opened, or a symbolic link because of O_NOFOLLOW, also counts as
  // missing here. WriteKeyFile then fails on the existing path, so no new key takes its place.
  if (fd < 0) return {};
  *exists = true;
  struct stat st {};
  // Tests the group and other bits: 0644 & 077 is 044, not zero, so the mode becomes 0600.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
    engine::log::WarningF("Gate key file {0} was readable by others; now owner-only", path);
    ::fchmod(fd, S_IRUSR | S_IWUSR);
  }
  // Line ends at the end are cut off, which undoes the newline WriteKeyFile adds. A file of
  // nothing but line ends gives an empty key, which DevicePepper refuses.
  std::string key;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && key.size() < 4096) key.append(buf, size_t(n));
  ::close(fd);
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

// O_EXCL makes this fail rather than overwrite an existing key, and the mode is owner-only from
// the moment of creation. On a failed write the partial file is removed, so the next start does
// not take it for a key.
bool WriteKeyFile(const std::string& path, const std::string& key) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  S_IRUSR | S_IWUSR);
  if (fd < 0) {
    engine::log::ErrorF("Gate can not create key file {0}: {1}", path, std::strerror(errno));
    return false;
  }
  std::string text = key + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The key must have reached the disk before success is reported, because DevicePepper then
  // deletes the copy in the database.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) {
    engine::log::ErrorF("Gate can not write key file {0}", path);
    ::unlink(path.c_str());
  }
  return ok;
}

// The device lookup key: the setting, else the key file (made when missing). A key that an
// earlier version kept in the database moves to the file, so device accounts keep working.
std::string DevicePepper(const GateSettings& s, GateStore& store) {
  std::optional<std::string> old = store.Meta(kOldPepperMeta);
  // Without a file setting the key lies beside the database: "gate.db" gives "gate.db.key". A
  // database in memory gets no path, so its key lasts for this run.
  bool inMemory = s.databasePath == ":memory:" || s.databasePath.empty();
  std::string path = !s.devicePepperFile.empty() ? s.devicePepperFile
                     : inMemory                  ? std::string()
                                                 : s.databasePath + ".key";
  std::string key;
  bool exists = false;
  if (!path.empty()) {
    key = ReadKeyFile(path, &exists);
    // An existing file without a key stops the start instead of getting a new key, since device
    // accounts looked up with the old one would no longer be found.
    if (exists && key.empty()) {
      engine::log::ErrorF("Gate key file {0} is empty or unreadable", path);
      return {};
    }
  }
  if (!exists) {
    std::string made = old && !old->empty() ? *old : credentials::RandomHex(32);
    if (!path.empty()) {
      if (!WriteKeyFile(path, made)) return {};
      engine::log::InfoF(old ? "Gate device lookup key moved from the database to {0}"
                             : "Gate device lookup key made in {0}",
                         path);
    }
    key = made;
  }
  // Reached only when the key is in its file or needs none; the failures above return earlier. If
  // the process dies before this line both copies exist, and the next start uses the file and
  // deletes the old one.
  if (old) store.DeleteMeta(kOldPepperMeta);
  // The setting wins, but after the file step, so a key file that can not be read or made fails
  // the start even when the setting is given.
  return s.devicePepper.empty() ? key : s.devicePepper;
}
}  // namespace

// Goes from what can fail without side effects to what others can see: settings, store, key,
// tables, listening socket, then the thread. Failures after the store has opened close it again,
// and running turns true only at the end.
bool Server::Start(const GateSettings& s) {
  settings = s;
  // Works on the server's own copy: values that are too low are raised, not refused.
  settings.heartbeatIntervalMs = AtLeast(settings.heartbeatIntervalMs, 10);
  settings.idleTimeoutMs = AtLeast(settings.idleTimeoutMs, 100);
  settings.heartbeatSilenceLimitMs = AtLeast(settings.heartbeatSilenceLimitMs, 10);
  settings.matchWaitMs = AtLeast(settings.matchWaitMs, 0);
  settings.keepStartedMatchMs = AtLeast(settings.keepStartedMatchMs, 0);
  settings.maxPlayersPerMatch = AtLeast(settings.maxPlayersPerMatch, 1);
  settings.maxRankCount = AtLeast(settings.maxRankCount, 0);
  settings.maxRecordCount = AtLeast(settings.maxRecordCount, 0);
  settings.maxRecordValueBytes = AtLeast(settings.maxRecordValueBytes, 0);
  settings.maxConnections = AtLeast(settings.maxConnections, 1);
  settings.maxConnectionsPerAddress = AtLeast(settings.maxConnectionsPerAddress, 1);
  settings.loginDeadlineMs = AtLeast(settings.loginDeadlineMs, 100);
  settings.maxRecordsPerConnection = AtLeast(settings.maxRecordsPerConnection, 0);
  settings.maxRecordsPerAccount = AtLeast(settings.maxRecordsPerAccount, 0);
  settings.maxRecordsBeforeLogin = AtLeast(settings.maxRecordsBeforeLogin, 0);
  settings.freeLoginFailures = AtLeast(settings.freeLoginFailures, 0);
  settings.freeLoginFailuresPerAddress = AtLeast(settings.freeLoginFailuresPerAddress, 0);
  settings.freeLoginFailuresPerName = AtLeast(settings.freeLoginFailuresPerName, 0);
  settings.maxFailureEntries = AtLeast(settings.maxFailureEntries, 16);
  settings.maxConnectionsNotLoggedIn = AtLeast(settings.maxConnectionsNotLoggedIn, 1);
  settings.registrationsPerAddressPerMinute = AtLeast(settings.registrationsPerAddressPerMinute, 1);
  settings.registrationsPerMinute = AtLeast(settings.registrationsPerMinute, 1);
  settings.recordBytesPerAddressPerMinute = AtLeast(settings.recordBytesPerAddressPerMinute, 0);
  settings.recordBytesPerMinute = AtLeast(settings.recordBytesPerMinute, 0);
  settings.logLinesPerAddressPerSecond = AtLeast(settings.logLinesPerAddressPerSecond, 1);
  settings.logLinesPerSecond = AtLeast(settings.logLinesPerSecond, 1);
  // The type is named because 1 << 16 is an int and the template needs both arguments alike.
  settings.maxPendingOutputBytes = AtLeast<int64_t>(settings.maxPendingOutputBytes, 1 << 16);
  settings.loginDelayMs = AtLeast(settings.loginDelayMs, 1);
  // Must follow the line above, as it uses the raised loginDelayMs: with both set to 0, both
  // become 1.
  settings.maxLoginDelayMs = AtLeast(settings.maxLoginDelayMs, settings.loginDelayMs);
  settings.maxLoginHoldMs = AtLeast(settings.maxLoginHoldMs, 0);
  settings.failureMemoryMs = AtLeast(settings.failureMemoryMs, 1000);
  settings.requestsPerSecond = AtLeast(settings.requestsPerSecond, 0.1);
  settings.requestBurst = AtLeast(settings.requestBurst, 1.0);
  settings.authPerSecond = AtLeast(settings.authPerSecond, 0.01);
  settings.authBurst = AtLeast(settings.authBurst, 1.0);
  settings.maxPendingAuth = AtLeast(settings.maxPendingAuth, 1);
  settings.authThreads = std::clamp(settings.authThreads, 1, 64);
  settings.pbkdf2Iterations = std::clamp(settings.pbkdf2Iterations, 1, 10000000);

  if (!store.Open(settings.databasePath)) return false;
  pepper_ = DevicePepper(settings, store);
  if (pepper_.empty()) {
    engine::log::Error("Gate has no device lookup key; not started");
    store.Close();
    return false;
  }
  // Needs the clamped iteration count, so it stays below the clamps. The value hashed is random
  // and not kept.
  dummyHash_ = credentials::Hash(credentials::RandomHex(16), settings.pbkdf2Iterations);
  auto ms = [](int v) { return std::chrono::milliseconds(v); };
  auto entries = static_cast<size_t>(settings.maxFailureEntries);
  // The four trackers share delays and memory and differ in their free failures. Each has its own
  // table, so together they may hold four times maxFailureEntries.
  pairFailures_.Init({settings.freeLoginFailures, ms(settings.loginDelayMs),
                      ms(settings.maxLoginDelayMs), ms(settings.failureMemoryMs), entries});
  nameFailures_.Init({settings.freeLoginFailuresPerName, ms(settings.loginDelayMs),
                      ms(settings.maxLoginDelayMs), ms(settings.failureMemoryMs), entries});
  addressFailures_.Init({settings.freeLoginFailuresPerAddress, ms(settings.loginDelayMs),
                         ms(settings.maxLoginDelayMs), ms(settings.failureMemoryMs), entries});
  takenNames_.Init({settings.freeLoginFailuresPerAddress, ms(settings.loginDelayMs),
                     ms(settings.maxLoginDelayMs), ms(settings.failureMemoryMs), entries});
  auto now = Clock::now();
  // Turns limits per minute into tokens per second, with a whole minute's worth as burst: 6 per
  // minute allows six at once and then one every 10 s.
  double perMinute = 1.0 / 60.0;
  registrationsPerAddress_.Init(settings.registrationsPerAddressPerMinute * perMinute,
                                settings.registrationsPerAddressPerMinute);
  registrations_.Init(settings.registrationsPerMinute * perMinute, settings.registrationsPerMinute,
                      now);
  recordBytesPerAddress_.Init(settings.recordBytesPerAddressPerMinute * perMinute,
                              settings.recordBytesPerAddressPerMinute);
  recordBytes_.Init(settings.recordBytesPerMinute * perMinute, settings.recordBytesPerMinute, now);
  // The burst is ten seconds' worth: 5 lines per second allow 50 at once.
  logLinesPerAddress_.Init(settings.logLinesPerAddressPerSecond,
                           10.0 * settings.logLinesPerAddressPerSecond);
  logLines_.Init(settings.logLinesPerSecond, 10.0 * settings.logLinesPerSecond, now);

  Matchmaker::Options mo;
  mo.waitMs = settings.matchWaitMs;
  mo.keepStartedMs = settings.keepStartedMatchMs;
  mo.maxPlayersPerMatch = settings.maxPlayersPerMatch;
  matchmaker_ = std::make_unique<Matchmaker>(mo);

  asio::error_code ec;
  tcp::endpoint endpoint;
  // A literal address needs no lookup. Names go through the resolver, which blocks here before the
  // io thread exists, and the first result is the one used.
  auto address = asio::ip::make_address(settings.host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, settings.port);
  } else {
    tcp::resolver resolver(io);
    auto results = resolver.resolve(settings.host, std::to_string(settings.port), ec);
    if (ec || results.empty()) {
      engine::log::ErrorF("Gate can not resolve host {0}: {1}", settings.host,
                          ec ? ec.message() : std::string("no address"));
      store.Close();
      return false;
    }
    endpoint = results.begin()->endpoint();
  }
  // Each step runs only if those before it succeeded, so ec keeps the first error. reuse_address
  // lets a restarted gate bind while old connections of the port linger in TIME_WAIT.
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    engine::log::ErrorF("Gate can not listen on {0}:{1}: {2}", settings.host, settings.port,
                        ec.message());
    asio::error_code ignored;
    acceptor_.close(ignored);
    store.Close();
    return false;
  }
  // Read back from the socket, because with port 0 in the settings the system picks one.
  port = acceptor_.local_endpoint(ec).port();

  startTime_ = Clock::now();
  pool_ = std::make_unique<asio::thread_pool>(static_cast<size_t>(settings.authThreads));
  // The guard keeps io.run() from returning when nothing is pending. Accept and Sweep are armed
  // before the thread starts, so they do not race with its handlers, and Sweep needs startTime_
  // set.
  work_.emplace(asio::make_work_guard(io));
  Accept();
  Sweep();
  running = true;
  ioThread_ = std::thread([this] { io.run(); });
  engine::log::InfoF("Gate listening on {0}:{1}", endpoint.address().to_string(), port.load());
  return true;
}

// Closes the links on the io thread, then ends the pool and the io thread, then clears the state.
// It must not be called on the io thread, which it joins.
void Server::Stop() {
  if (!running) return;
  RunOnIo([this] {
    asio::error_code ec;
    acceptor_.close(ec);
    sweep_.cancel();
    acceptRetry_.cancel();
    // A copy, because Close leads to OnClosed, which erases from sessions_ during the loop.
    auto all = sessions_;
    for (auto& [id, s] : all) s->Close("server stopping");
  });
  running = false;
  work_.reset();
  // Jobs under way finish (their completions find closed sessions); queued ones are dropped.
  pool_->stop();
  pool_->join();
  io.stop();
  if (ioThread_.joinable()) ioThread_.join();
  pool_.reset();
  // Both the pool and the io thread are joined, so nothing else touches these tables and they need
  // no lock.
  waitingRegistrations_.clear();
  registrationsRunning_ = 0;
  sessions_.clear();
  online_.clear();
  pendingOutput = 0;
  connectionsPerAddress_.clear();
  connectionCount = 0;
  loggedInCount = 0;
  port = 0;
  matchmaker_.reset();
  store.Close();
  engine::log::Info("Gate stopped");
}

// Takes one connection and arms itself again, at the end or through the retry timer after an
// error. The chain stops once the acceptor is closed.
void Server::Accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      // Out of descriptors and the like: try again a little later instead of spinning.
      engine::log::WarningF("Gate accept failed: {0}", ec.message());
      acceptRetry_.expires_after(std::chrono::milliseconds(100));
      acceptRetry_.async_wait([this](const asio::error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    asio::error_code epError;
    auto remote = socket.remote_endpoint(epError);
    std::string address = epError ? std::string("?") : remote.address().to_string();
    // Past a limit of links not logged in, the oldest such link gives way: whoever holds idle
    // links of an address (or of the gate) cannot keep its other users out.
    int notLoggedIn = 0, ofAddress = 0;
    for (auto& [id, s] : sessions_) {
      if (s->userId != 0 || s->closed) continue;
      ++notLoggedIn;
      if (s->address == address) ++ofAddress;
    }
    bool room = true;
    // Counts only links not logged in: with a limit of 8 and eight such links from one address,
    // the ninth pushes out the oldest of them, while users logged in from there do not count.
    if (ofAddress >= settings.maxConnectionsPerAddress) {
      room = CloseOldestNotLoggedIn(address);
    } else if (notLoggedIn >= settings.maxConnectionsNotLoggedIn ||
               static_cast<int>(sessions_.size()) >= settings.maxConnections) {
      room = CloseOldestNotLoggedIn({});
    }
    // There is no room when the links that would have to give way are logged in or having their
    // credentials checked; then the new connection is refused.
    if (!room || static_cast<int>(sessions_.size()) >= settings.maxConnections) {
      // One line for the first refusal and one per thousand after it: a flood of connections
      // must not become a flood of log lines.
      if (refusedConnections_++ % 1000 == 0) {
        engine::log::WarningF("Gate connection limit {0} reached, every link logged in; connection from {1} refused ({2} so far)",
                              settings.maxConnections, address, refusedConnections_);
      }
      asio::error_code ignored;
      socket.close(ignored);
    } else {
      asio::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto s = std::make_shared<Session>(*this, std::move(socket), nextSessionId_++);
      // Replaces what the constructor read, so that OnClosed lowers the same counter raised here,
      // even if the peer vanished between the two lookups.
      s->address = address;
      connectionsPerAddress_[address]++;
      sessions_[s->id] = s;
      connectionCount = static_cast<int>(sessions_.size());
      s->Start();
    }
    Accept();
  });
}

// Ids are handed out in rising order, so the smallest is the oldest link. An empty address matches
// every address. The close waits until after the loop, because it erases from sessions_.
bool Server::CloseOldestNotLoggedIn(const std::string& address) {
  std::shared_ptr<Session> oldest;
  for (auto& [id, s] : sessions_) {
    if (s->userId != 0 || s->closed || (!address.empty() && s->address != address)) continue;
    // A link whose credentials are being checked is about to log in; it is not the idle one.
    if (s->authPending) continue;
    if (!oldest || s->id < oldest->id) oldest = s;
  }
  if (!oldest) return false;
  if (evictedConnections_++ % 1000 == 0) {
    engine::log::WarningF("Gate limit of links not logged in reached{0}{1}; oldest one {2} closed ({3} so far)",
                          address.empty() ? "" : " for ", address, oldest->peer, evictedConnections_);
  }
  oldest->Close("oldest link not logged in, making room");
  return true;
}

// The address pays first, so one that has used up its own budget does not drain the gate's. Lines
// left out are counted, and Sweep reports their number.
bool Server::PeerLog(const std::string& address) {
  auto now = Clock::now();
  if (logLinesPerAddress_.Take(address, 1, now) && logLines_.Take(now)) return true;
  ++suppressedLogLines_;
  return false;
}

// Closes at most one link per call; if the total is still too high, the next Send closes another.
// The early return for a negative delta matters, as Close comes back here through CloseSocket.
void Server::OutputChanged(int64_t delta) {
  int64_t total = pendingOutput += delta;
  if (delta <= 0 || total <= settings.maxPendingOutputBytes) return;
  // The longest queue goes first: the peers that read their replies keep theirs.
  Session* worst = nullptr;
  for (auto& [id, s] : sessions_) {
    if (!s->closed && (!worst || s->PendingOutput() > worst->PendingOutput())) worst = s.get();
  }
  if (!worst) return;
  if (PeerLog(worst->address)) {
    engine::log::WarningF("Gate replies waiting for peers exceed {0} bytes; {1} with {2} bytes closed",
                          settings.maxPendingOutputBytes, worst->peer, worst->PendingOutput());
  }
  worst->Close("total output backlog");
}

void Server::Sweep() {
  // A quarter of the match wait, within 10 to 250 ms: a wait of 400 gives 100, 0 gives 10 and
  // 10000 gives 250.
  int interval = std::clamp(settings.matchWaitMs / 4, 10, 250);
  sweep_.expires_after(std::chrono::milliseconds(interval));
  sweep_.async_wait([this](const asio::error_code& ec) {
    if (ec) return;
    matchmaker_->Tick(NowMs());
    auto now = Clock::now();
    auto limit = std::chrono::milliseconds(settings.idleTimeoutMs);
    auto loginLimit = std::chrono::milliseconds(settings.loginDeadlineMs);
    // Collected first and closed after the loop, since closing erases from sessions_. The idle
    // limit holds for logged-in links too, and also while credentials are checked.
    std::vector<std::pair<std::shared_ptr<Session>, const char*>> ending;
    for (auto& [id, s] : sessions_) {
      if (now - s->lastActivity > limit) {
        ending.emplace_back(s, "idle");
      } else if (s->userId == 0 && !s->authPending && now - s->loginClockStart > loginLimit) {
        // Not while its credentials are checked or held: the answer may be the login itself.
        ending.emplace_back(s, "not logged in in time");
      }
    }
    for (auto& [s, why] : ending) s->Close(why);
    // Without this the tables would keep a row for each key seen until they were full or, for the
    // budgets, without end.
    pairFailures_.Forget(now);
    nameFailures_.Forget(now);
    addressFailures_.Forget(now);
    takenNames_.Forget(now);
    registrationsPerAddress_.Forget(now);
    recordBytesPerAddress_.Forget(now);
    logLinesPerAddress_.Forget(now);
    // Logged directly and not through PeerLog, so that the report can not be left out itself. It
    // comes at most once in five seconds.
    if (suppressedLogLines_ > 0 && now - lastSuppressedReport_ > std::chrono::seconds(5)) {
      engine::log::WarningF("Gate log budget: {0} lines caused by peers left out", suppressedLogLines_);
      suppressedLogLines_ = 0;
      lastSuppressedReport_ = now;
    }
    // Drops entries whose session is gone, as no answer for that link will be of use.
    for (auto it = checking_.begin(); it != checking_.end();) {
      if (sessions_.count(it->second) == 0) it = checking_.erase(it);
      else ++it;
    }
    // A result that never came frees its match after a while.
    for (auto it = battles_.begin(); it != battles_.end();) {
      if (now - it->second.at > std::chrono::hours(6)) it = battles_.erase(it);
      else ++it;
    }
    Sweep();
  });
}

// The user may have a newer link in online_ by now, so the entry goes only if it points to this
// session. Address counters are erased at zero, which keeps that table to addresses with open
// links.
void Server::OnClosed(Session& s) {
  if (s.userId != 0) {
    auto it = online_.find(s.userId);
    if (it != online_.end() && it->second == &s) online_.erase(it);
  }
  auto a = connectionsPerAddress_.find(s.address);
  if (a != connectionsPerAddress_.end() && --a->second <= 0) connectionsPerAddress_.erase(a);
  sessions_.erase(s.id);
  connectionCount = static_cast<int>(sessions_.size());
  loggedInCount = static_cast<int>(online_.size());
}

}  // namespace detail

// ---------------------------------------------------------------- GateServer

GateServer::GateServer() = default;
GateServer::~GateServer() { Stop(); }

// Each start makes a new Server, so nothing carries over, test hooks included. One that fails to
// start is discarded, and IsRunning then gives false.
bool GateServer::Start(const GateSettings& settings) {
  Stop();
  server_ = std::make_unique<detail::Server>();
  if (!server_->Start(settings)) {
    server_.reset();
    return false;
  }
  return true;
}

void GateServer::Stop() {
  if (!server_) return;
  server_->Stop();
  server_.reset();
}

bool GateServer::IsRunning() const { return server_ && server_->running; }
// The counters are atomics, so they are read without a trip to the io thread; without a server
// they give 0.
uint16_t GateServer::Port() const { return server_ ? server_->port.load() : 0; }
int GateServer::ConnectionCount() const { return server_ ? server_->connectionCount.load() : 0; }
int GateServer::LoggedInCount() const { return server_ ? server_->loggedInCount.load() : 0; }
int64_t GateServer::PendingOutputBytes() const { return server_ ? server_->pendingOutput.load() : 0; }

// Returns the number of links closed, 0 or 1. It looks up and closes on the io thread, where
// online_ changes, and does not use the iterator after Close, which erases its entry.
int GateServer::DropConnection(int64_t userId) {
  if (!IsRunning()) return 0;
  detail::Server* s = server_.get();
  return s->RunOnIo([s, userId] {
    auto it = s->online_.find(userId);
    if (it == s->online_.end()) return 0;
    it->second->Close("dropped by test hook");
    return 1;
  });
}

int GateServer::DropAllConnections() {
  if (!IsRunning()) return 0;
  detail::Server* s = server_.get();
  return s->RunOnIo([s] {
    // The copy serves the loop and the result: sessions_ itself shrinks with each Close.
    auto all = s->sessions_;
    for (auto& [id, session] : all) session->Close("dropped by test hook");
    return static_cast<int>(all.size());
  });
}

void GateServer::SetHeartbeatsEnabled(bool enabled) {
  if (server_) server_->hooks.heartbeats = enabled;
}

// The lock guards the set against request handling on another thread. Without a server the call
// does nothing, so the hook must be set after Start.
void GateServer::SetSilentTag(int tag, bool silent) {
  if (!server_) return;
  std::lock_guard<std::mutex> lock(server_->hooks.mu);
  if (silent) {
    server_->hooks.silentTags.insert(tag);
  } else {
    server_->hooks.silentTags.erase(tag);
  }
}

// An empty optional removes the override; 0 is stored like any other reason.
void GateServer::SetForcedReason(int tag, std::optional<int> reason) {
  if (!server_) return;
  std::lock_guard<std::mutex> lock(server_->hooks.mu);
  if (reason) {
    server_->hooks.forcedReasons[tag] = *reason;
  } else {
    server_->hooks.forcedReasons.erase(tag);
  }
}

// Heartbeats are an atomic flag and need no lock; the two tables are cleared under one lock, so
// nobody sees just one of them emptied.
void GateServer::ClearTestHooks() {
  if (!server_) return;
  server_->hooks.heartbeats = true;
  std::lock_guard<std::mutex> lock(server_->hooks.mu);
  server_->hooks.silentTags.clear();
  server_->hooks.forcedReasons.clear();
}

}  // namespace gate
