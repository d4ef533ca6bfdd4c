// The gate's message handlers: one request in, at most one reply out.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>

#include "backend/net/package.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "server/gate/credentials.h"
#include "server/gate/gate_internal.h"
#include "server/gate/gate_replies.h"

namespace gate::detail {

namespace {

constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxSecretBytes = 256;
constexpr size_t kMaxRecordFieldBytes = 128;
constexpr size_t kMaxKvKeyBytes = 256;
constexpr size_t kMaxKvValueBytes = 4096;
constexpr size_t kMaxKvEntries = 1024;
constexpr size_t kMaxKvBytes = 256 * 1024;  // keys and values together
constexpr int64_t kMaxKillsPerBattle = 100000;
// Roles come back after a death (every 10 s) for as long as a match lasts; this bounds the lives
// one roster member may have in a match.
constexpr int64_t kMaxLivesPerMatch = 64;
// Raw bytes of records put in one GetRecord reply, so that the packed frame stays in bounds.
constexpr size_t kRecordReplyBudget = 48000;

// A code point of a name that would hide or reorder what is shown around it, or break a line:
// control characters (C0, DEL, C1 with U+0085), line and paragraph separators and the format
// characters (bidirectional overrides and isolates, zero-width ones, the byte-order mark, tags).
bool HiddenOrControl(uint32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case 0x00AD: case 0x061C: case 0x180E: case 0x2028: case 0x2029: case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x0600 && c <= 0x0605) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// A user name is shown to other players: printable UTF-8 of bounded length.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes || !engine::IsValidUtf8(name)) return false;
  for (size_t i = 0; i < name.size();) {
    auto b = static_cast<unsigned char>(name[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    if (HiddenOrControl(c)) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

bool ValidSecret(const std::string& s) { return !s.empty() && s.size() <= kMaxSecretBytes; }

std::string UtcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

SprotoType::UserInfo ToUserInfo(const Account& a, int64_t rank) {
  SprotoType::UserInfo u;
  u.set_id(a.id);
  u.set_username(a.username);
  u.set_rank(rank);
  u.set_total_rounds(a.totalRounds);
  u.set_win_rounds(a.winRounds);
  u.set_kill_robot_count(a.killRobotCount);
  u.set_kill_player_count(a.killPlayerCount);
  return u;
}


// Every text from a peer goes to the log through this: escaped, cut.
std::string L(const std::string& outside) { return engine::ForLog(outside); }

// Kills of one match: each other member of the roster, once per life.
int64_t ClampKills(int64_t v, int64_t others, const char* what, const std::string& user) {
  int64_t most = std::min<int64_t>(kMaxKillsPerBattle, others * kMaxLivesPerMatch);
  if (v >= 0 && v <= most) return v;
  engine::log::WarningF("EndBattle of {0}: {1} {2} out of range 0..{3}", L(user), what, v, most);
  return std::clamp<int64_t>(v, 0, most);
}

}  // namespace

void Server::HandleFrame(Session& s, const uint8_t* body, size_t size) {
  SprotoType::VexaPackage header;
  size_t offset = 0;
  if (!backend::ParseBody(body, size, unpacked_, header, offset)) {
    if (PeerLog(s.address)) engine::log::WarningF("Malformed frame from {0}; connection closed", s.peer);
    s.Close("malformed frame");
    return;
  }
  // No type: the peer answers a server request. The gate asks nothing that wants an answer, so
  // it is no activity either.
  if (!header.HasType()) return;
  int64_t tag64 = header.type();
  int tag = tag64 >= 0 && tag64 <= INT_MAX ? static_cast<int>(tag64) : -1;
  Sid sid;
  if (header.HasSession()) sid = header.session();

  {
    std::lock_guard<std::mutex> lock(hooks.mu);
    if (hooks.silentTags.count(tag)) {
      engine::log::InfoF("Tag {0} from {1} dropped by test hook", tag, s.peer);
      return;
    }
  }
  if (Forced(s, tag, sid)) return;

  // Decodes the request side; a body that does not decode is garbage and ends the connection.
  auto decode = [&](sproto::TypeBase& r) {
    if (backend::DecodeMessage(unpacked_, offset, r)) return true;
    if (PeerLog(s.address)) engine::log::WarningF("Malformed {0} from {1}; connection closed", r.TypeName(), s.peer);
    s.Close("malformed request");
    return false;
  };
  // Messages without a reply side get an empty answer when the peer asked for one anyway.
  auto ack = [&] {
    if (sid) s.Reply(*sid, nullptr);
  };
  // Only a known request keeps the connection from the idle limit.
  bool request = true;

  switch (tag) {
    case Protocol::Handshake::Tag:
      if (sid) {
        SprotoType::Handshake::response r;
        r.set_msg(settings.handshakeMessage);
        s.Reply(*sid, &r);
      }
      break;
    case Protocol::Get::Tag: {
      SprotoType::Get::request r;
      if (decode(r)) OnGet(s, sid, r);
      break;
    }
    case Protocol::Set::Tag: {
      SprotoType::Set::request r;
      if (decode(r)) {
        OnSet(s, r);
        ack();
      }
      break;
    }
    case Protocol::Quit::Tag:
      s.Close("quit");
      break;
    case Protocol::Login::Tag: {
      SprotoType::Login::request r;
      if (decode(r)) OnLogin(s, sid, r);
      break;
    }
    case Protocol::Register::Tag: {
      SprotoType::Register::request r;
      if (decode(r)) OnRegister(s, sid, r);
      break;
    }
    case Protocol::GetRankList::Tag: {
      SprotoType::GetRankList::request r;
      if (decode(r)) OnGetRankList(s, sid, r);
      break;
    }
    case Protocol::EndBattle::Tag: {
      SprotoType::EndBattle::request r;
      if (decode(r)) {
        OnEndBattle(s, r);
        ack();
      }
      break;
    }
    case Protocol::Logout::Tag:
      OnLogout(s);
      ack();
      break;
    case Protocol::ChangePassword::Tag: {
      SprotoType::ChangePassword::request r;
      if (decode(r)) OnChangePassword(s, sid, r);
      break;
    }
    case Protocol::AddRecord::Tag: {
      SprotoType::AddRecord::request r;
      if (decode(r)) {
        OnAddRecord(s, r);
        ack();
      }
      break;
    }
    case Protocol::GetRecord::Tag: {
      SprotoType::GetRecord::request r;
      if (decode(r)) OnGetRecord(s, sid, r);
      break;
    }
    case Protocol::HeartbeatC2S::Tag:
      ack();
      break;
    case Protocol::StartMatching::Tag: {
      SprotoType::StartMatching::request r;
      if (decode(r)) OnStartMatching(s, sid, r);
      break;
    }
    case Protocol::StopMatching::Tag: {
      SprotoType::StopMatching::request r;
      if (decode(r)) OnStopMatching(s, sid, r);
      break;
    }
    case Protocol::GetMatchingStatus::Tag: {
      SprotoType::GetMatchingStatus::request r;
      if (decode(r)) OnGetMatchingStatus(s, sid, r);
      break;
    }
    case Protocol::StartGame::Tag: {
      SprotoType::StartGame::request r;
      if (decode(r)) OnStartGame(s, sid, r);
      break;
    }
    case Protocol::AddRobot::Tag: {
      SprotoType::AddRobot::request r;
      if (decode(r)) OnAddRobot(s, sid, r);
      break;
    }
    case Protocol::ResetPlayer::Tag:
      OnResetPlayer(s);
      ack();
      break;
    default:
      // The server heartbeat is the server's to send; anything else is unknown.
      if (PeerLog(s.address)) engine::log::WarningF("Unknown message tag {0} from {1}; ignored", tag64, s.peer);
      request = false;
      break;
  }
  if (request) s.lastActivity = Clock::now();
}

bool Server::Forced(Session& s, int tag, const Sid& sid) {
  int reason = 0;
  {
    std::lock_guard<std::mutex> lock(hooks.mu);
    auto it = hooks.forcedReasons.find(tag);
    if (it == hooks.forcedReasons.end()) return false;
    reason = it->second;
  }
  auto answer = [&](const sproto::TypeBase& r) {
    if (sid) s.Reply(*sid, &r);
    return true;
  };
  switch (tag) {
    case Protocol::Login::Tag:
      return answer(OkReason<SprotoType::Login::response>(reason));
    case Protocol::Register::Tag:
      return answer(OkReason<SprotoType::Register::response>(reason));
    case Protocol::StopMatching::Tag:
      return answer(OkReason<SprotoType::StopMatching::response>(reason));
    case Protocol::GetMatchingStatus::Tag:
      return answer(OkReason<SprotoType::GetMatchingStatus::response>(reason));
    case Protocol::StartGame::Tag:
      return answer(OkReason<SprotoType::StartGame::response>(reason));
    case Protocol::AddRobot::Tag:
      return answer(OkReason<SprotoType::AddRobot::response>(reason));
    case Protocol::ChangePassword::Tag: {
      SprotoType::ChangePassword::response r;
      r.set_result(reason);
      return answer(r);
    }
    default:
      engine::log::WarningF("Forced reason for tag {0} ignored: its reply carries none", tag);
      return false;
  }
}

// ---------------------------------------------------------------- credentials

template <class Work, class Done>
bool Server::RunAuth(Session& s, const Sid& sid, int tag, Work work, Done done) {
  if (!s.authBucket.Take(Clock::now())) {
    if (PeerLog(s.address)) engine::log::WarningF("Too many credential requests (tag {0}) from {1}", tag, s.peer);
    return false;
  }
  if (pendingAuth_.load() >= settings.maxPendingAuth) {
    engine::log::WarningF("Credential queue full ({0}); tag {1} from {2} refused",
                          settings.maxPendingAuth, tag, s.peer);
    return false;
  }
  pendingAuth_++;
  s.authPending = true;
  const bool registration = tag == Protocol::Register::Tag;
  auto self = s.shared_from_this();
  auto job = [this, self, registration, work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    asio::post(io, [this, self, registration, result = std::move(result),
                    done = std::move(done)]() mutable {
      pendingAuth_--;
      if (registration) RegistrationDone();
      if (!self->closed) done(*self, result);
      self->Resume();
    });
  };
  // Registrations get at most half of the pool, so that a flood of them never keeps logins
  // waiting behind it; the rest wait their turn here.
  if (registration && registrationsRunning_ >= std::max(1, settings.authThreads / 2)) {
    waitingRegistrations_.push_back(std::function<void()>(
        [this, job = std::make_shared<decltype(job)>(std::move(job))] { asio::post(*pool_, [job] { (*job)(); }); }));
    return true;
  }
  if (registration) registrationsRunning_++;
  asio::post(*pool_, std::move(job));
  return true;
}

void Server::RegistrationDone() {
  if (!waitingRegistrations_.empty()) {
    auto next = std::move(waitingRegistrations_.front());
    waitingRegistrations_.pop_front();
    next();  // its place in the pool passes on
    return;
  }
  registrationsRunning_--;
}

Server::Attempt Server::MakeAttempt(Session& s, const std::string& name,
                                    const std::string& secret) {
  Attempt a;
  a.name = name;
  a.pair = name + '\n' + s.address;
  // A device secret is known by its lookup key (one HMAC, cheap next to the check itself).
  a.deviceKey = credentials::LookupKey(pepper_, secret);
  a.serial = name.empty() ? "device\n" + a.deviceKey : name;
  a.known = Trusted(name, s.address) || (!a.deviceKey.empty() && Trusted(name, "device\n" + a.deviceKey));
  return a;
}

Clock::duration Server::CredentialWait(Session& s, const Attempt& a, Clock::time_point since,
                                       const char* what, bool* refused) {
  auto now = Clock::now();
  // This pair's own failures always count; the name's and the address's only for strangers, so
  // that another address's guesses never keep the owner out, nor a neighbour's its users.
  auto ready = pairFailures_.ReadyAt(a.pair, !a.known);
  if (!a.known) {
    ready = std::max(ready, addressFailures_.ReadyAt(s.address));
    if (!a.name.empty()) ready = std::max(ready, nameFailures_.ReadyAt(a.name));
  }
  *refused = false;
  // A check of the same name runs on another link: this one waits its turn, so that each check
  // sees the failures of the one before.
  bool busy = false;
  if (auto c = checking_.find(a.serial); c != checking_.end() && !a.known) {
    auto owner = sessions_.find(c->second);
    // A link that closed during its check left the name free.
    busy = owner != sessions_.end() && owner->second->authPending && owner->second.get() != &s;
    if (!busy) checking_.erase(c);
  }
  if (busy) ready = std::max(ready, now + std::chrono::milliseconds(20));
  if (ready <= now) return Clock::duration::zero();
  auto wait = ready - now;
  auto waited = since == Clock::time_point{} ? Clock::duration::zero() : now - since;
  auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait + waited).count();
  if (wait + waited > std::chrono::milliseconds(settings.maxLoginHoldMs)) {
    *refused = true;
    if (PeerLog(s.address)) {
      engine::log::WarningF("{0} of {1} from {2} refused: too many failed attempts, {3} ms to wait",
                            what, L(a.name), s.peer, waitMs);
    }
  } else if (!busy && PeerLog(s.address)) {
    engine::log::InfoF("{0} of {1} from {2} held {3} ms after failed attempts", what, L(a.name),
                       s.peer, waitMs);
  }
  return wait;
}

template <class F>
void Server::Hold(Session& s, Clock::duration wait, F again) {
  s.authPending = true;
  s.hold.expires_after(wait);
  s.hold.async_wait([self = s.shared_from_this(), again = std::move(again)](
                        const asio::error_code& ec) mutable {
    self->authPending = false;
    if (ec || self->closed) return;
    again(*self);
    if (!self->authPending) self->Resume();
  });
}

void Server::CredentialBegin(Session& s, const Attempt& a) {
  auto now = Clock::now();
  checking_[a.serial] = s.id;
  pairFailures_.Begin(a.pair, now);
  if (a.known) return;
  addressFailures_.Begin(s.address, now);
  if (!a.name.empty()) nameFailures_.Begin(a.name, now);
}

void Server::CredentialEnd(Session& s, const Attempt& a, bool failed, bool cleared) {
  auto now = Clock::now();
  if (auto c = checking_.find(a.serial); c != checking_.end() && c->second == s.id) checking_.erase(c);
  if (failed) {
    pairFailures_.Failed(a.pair, now);
    addressFailures_.Failed(s.address, now);
    if (!a.name.empty()) nameFailures_.Failed(a.name, now);
    return;
  }
  // A success clears its account's failures, never its address's: one own account must not
  // reset the guesses at others.
  pairFailures_.Ended(a.pair, cleared);
  addressFailures_.Ended(s.address, false);
  if (!a.name.empty()) nameFailures_.Ended(a.name, cleared);
}

void Server::Trust(const std::string& name, const std::string& token) {
  if (token.empty()) return;
  auto it = trusted_.find(name);
  if (it == trusted_.end()) {
    // Bounded like the failure tables; losing a trust only means the usual limits again.
    if (trusted_.size() >= static_cast<size_t>(settings.maxFailureEntries)) trusted_.erase(trusted_.begin());
    it = trusted_.emplace(name, std::vector<std::string>{}).first;
  }
  auto& sources = it->second;
  sources.erase(std::remove(sources.begin(), sources.end(), token), sources.end());
  constexpr size_t kSourcesPerName = 16;
  if (sources.size() >= kSourcesPerName) sources.erase(sources.begin());
  sources.push_back(token);
}

bool Server::Trusted(const std::string& name, const std::string& token) const {
  auto it = trusted_.find(name);
  if (it == trusted_.end() || token.empty()) return false;
  return std::find(it->second.begin(), it->second.end(), token) != it->second.end();
}

void Server::OnLogin(Session& s, const Sid& sid, const SprotoType::Login::request& r,
                     Clock::time_point since) {
  auto refuse = [&](int reason) {
    if (sid) {
      auto resp = OkReason<SprotoType::Login::response>(reason);
      s.Reply(*sid, &resp);
    }
  };
  if (settings.acceptedVersion != 0 && r.version() != settings.acceptedVersion) {
    if (PeerLog(s.address)) {
      engine::log::InfoF("Login of {0} refused: client version {1}, accepted {2}", L(r.username()),
                         r.version(), settings.acceptedVersion);
    }
    refuse(reason::kBadVersion);
    return;
  }
  // An empty name is a login by device alone.
  if (!ValidSecret(r.password()) || (!r.username().empty() && !ValidName(r.username()))) {
    if (PeerLog(s.address)) {
      engine::log::InfoF("Login from {0} refused: bad user name {1} or password", s.peer,
                         L(r.username()));
    }
    refuse(reason::kInvalidUsernameOrPassword);
    return;
  }
  Attempt attempt = MakeAttempt(s, r.username(), r.password());
  bool locked = false;
  auto wait = CredentialWait(s, attempt, since, "Login", &locked);
  // Said as what it is: the password may well be right, the client should only wait.
  if (locked) return refuse(reason::kTooManyAttempts);
  if (wait > Clock::duration::zero()) {
    if (since == Clock::time_point{}) since = Clock::now();
    Hold(s, wait, [this, sid, r, since](Session& session) { OnLogin(session, sid, r, since); });
    return;
  }
  struct Result {
    int reason = reason::kInvalidUsernameOrPassword;
    bool byDevice = false;
    Account account;
  };
  CredentialBegin(s, attempt);
  bool queued = RunAuth(
      s, sid, Protocol::Login::Tag,
      [this, name = r.username(), secret = r.password(), key = attempt.deviceKey] {
        Result res;
        // By name and digest first; else the secret may be a device identifier, whose account
        // is found by its lookup key whatever name came with it. A name without a password
        // costs the same hash, so the answer time tells nothing about which names exist.
        auto a = store.FindByName(name);
        bool hashed = a && !a->passwordHash.empty();
        if (credentials::Verify(secret, hashed ? a->passwordHash : dummyHash_) && hashed) {
          res.reason = reason::kOk;
          res.account = std::move(*a);
          return res;
        }
        auto d = store.FindByDeviceKey(key);
        if (d && !d->deviceHash.empty() && credentials::Verify(secret, d->deviceHash)) {
          res.reason = reason::kOk;
          res.byDevice = true;
          res.account = std::move(*d);
        }
        return res;
      },
      [this, sid, attempt](Session& session, Result& res) {
        bool ok = res.reason == reason::kOk;
        CredentialEnd(session, attempt, !ok, true);
        if (ok && res.account.username != attempt.name) {
          nameFailures_.Ended(res.account.username, true);
        }
        if (ok) {
          Trust(res.account.username, session.address);
          if (res.byDevice) {
            // The device is known under its account's name and under no name (device login).
            Trust(res.account.username, "device\n" + attempt.deviceKey);
            Trust({}, "device\n" + attempt.deviceKey);
          }
        } else if (PeerLog(session.address)) {
          engine::log::InfoF("Login of {0} from {1} refused", L(attempt.name), session.peer);
        }
        FinishLogin(session, sid, res.reason, res.account);
      });
  if (!queued) {
    CredentialEnd(s, attempt, false, false);
    refuse(reason::kLobbyIsFull);
  }
}

void Server::FinishLogin(Session& s, const Sid& sid, int why, const Account& a) {
  if (why != reason::kOk) {
    if (sid) {
      auto resp = OkReason<SprotoType::Login::response>(why);
      s.Reply(*sid, &resp);
    }
    return;
  }
  auto it = online_.find(a.id);
  if (it != online_.end() && it->second != &s) {
    Session* old = it->second;
    // Replacing a live link would only make its client log in again and knock this one off.
    if (Clock::now() - old->lastActivity <= std::chrono::milliseconds(settings.heartbeatSilenceLimitMs)) {
      engine::log::InfoF("Login of {0} from {1} refused: logged in on {2}", L(a.username), s.peer,
                         old->peer);
      if (sid) {
        auto resp = OkReason<SprotoType::Login::response>(reason::kLoginInOtherDevice);
        s.Reply(*sid, &resp);
      }
      return;
    }
    engine::log::InfoF("User {0} logged in again from {1}; silent connection {2} replaced",
                       L(a.username), s.peer, old->peer);
    old->Close("replaced by a new login");
  }
  if (s.userId != 0 && s.userId != a.id) Logout(s);
  s.userId = a.id;
  s.username = a.username;
  online_[a.id] = &s;
  loggedInCount = static_cast<int>(online_.size());
  engine::log::InfoF("{0} logged in (user {1}) from {2}", L(a.username), a.id, s.peer);
  if (sid) {
    SprotoType::Login::response resp;
    resp.set_ok(true);
    resp.set_reason(reason::kOk);
    resp.set_user(ToUserInfo(a, 0));
    s.Reply(*sid, &resp);
  }
  s.StartHeartbeat();
}

void Server::Logout(Session& s) {
  if (s.userId == 0) return;
  matchmaker_->Leave(s.userId);
  auto it = online_.find(s.userId);
  if (it != online_.end() && it->second == &s) online_.erase(it);
  s.userId = 0;
  s.username.clear();
  s.loginClockStart = Clock::now();  // logged out: the login deadline runs again
  loggedInCount = static_cast<int>(online_.size());
}

void Server::OnLogout(Session& s) {
  if (s.userId == 0) {
    if (PeerLog(s.address)) engine::log::WarningF("Logout from {0} without login", s.peer);
    return;
  }
  engine::log::InfoF("{0} logged out", L(s.username));
  Logout(s);
}

void Server::OnRegister(Session& s, const Sid& sid, const SprotoType::Register::request& r,
                        Clock::time_point since) {
  auto answer = [sid](Session& session, int reason) {
    if (sid) {
      auto resp = OkReason<SprotoType::Register::response>(reason);
      session.Reply(*sid, &resp);
    }
  };
  if (!ValidName(r.username()) || !ValidSecret(r.password())) {
    if (PeerLog(s.address)) {
      engine::log::WarningF("Register from {0} refused: bad user name {1} or password", s.peer,
                            L(r.username()));
    }
    answer(s, reason::kInvalidUsernameOrPassword);
    return;
  }
  // Taken names count as failures of the address: listing names waits like guessing them (a
  // neighbour's failed logins do not hold a registration up).
  auto now = Clock::now();
  auto ready = takenNames_.ReadyAt(s.address);
  if (ready > now) {
    auto waited = since == Clock::time_point{} ? Clock::duration::zero() : now - since;
    if (ready - now + waited > std::chrono::milliseconds(settings.maxLoginHoldMs)) {
      if (PeerLog(s.address)) {
        engine::log::WarningF("Register of {0} from {1} refused: too many failed attempts",
                              L(r.username()), s.peer);
      }
      answer(s, reason::kTooManyAttempts);
      return;
    }
    if (since == Clock::time_point{}) since = now;
    Hold(s, ready - now, [this, sid, r, since](Session& session) { OnRegister(session, sid, r, since); });
    return;
  }
  // Accounts cost a slow hash each and are free: so many a minute per address and in all, so
  // that a flood of them keeps neither the credential pool nor the store from everyone else.
  if (!registrationsPerAddress_.Take(s.address, 1, now) || !registrations_.Take(now)) {
    if (PeerLog(s.address)) {
      engine::log::WarningF("Register of {0} from {1} refused: too many registrations", L(r.username()),
                            s.peer);
    }
    answer(s, reason::kLobbyIsFull);
    return;
  }
  bool byDevice = r.is_by_device();
  bool queued = RunAuth(
      s, sid, Protocol::Register::Tag,
      [this, name = r.username(), secret = r.password(), byDevice] {
        std::string key;
        if (byDevice) {
          key = credentials::LookupKey(pepper_, secret);
          if (key.empty()) return kInternalError;
          if (store.DeviceKeyExists(key)) return reason::kDeviceAlreadyExist;
        }
        if (store.NameExists(name)) return reason::kUserAlreadyExist;
        std::string hash = credentials::Hash(secret, settings.pbkdf2Iterations);
        if (hash.empty()) return kInternalError;
        int64_t id = 0;
        auto res = byDevice ? store.CreateAccount(name, "", key, hash, &id)
                            : store.CreateAccount(name, hash, "", "", &id);
        switch (res) {
          case GateStore::CreateResult::Ok:
            if (id >= Matchmaker::kRobotIdBase) {
              engine::log::Error("User ids reached the robot id range; account not created");
              store.DeleteAccount(id);
              return reason::kLobbyIsFull;
            }
            return reason::kOk;
          case GateStore::CreateResult::NameTaken:
            return reason::kUserAlreadyExist;
          case GateStore::CreateResult::DeviceTaken:
            return reason::kDeviceAlreadyExist;
          case GateStore::CreateResult::Failed:
            break;
        }
        return kInternalError;
      },
      [this, answer, name = r.username(), byDevice](Session& session, int& code) {
        if (code == reason::kOk) {
          engine::log::InfoF("Registered {0}{1}", L(name), byDevice ? " by device" : "");
          // Its maker's address may log in to it whatever its neighbours did.
          Trust(name, session.address);
        } else if (PeerLog(session.address)) {
          engine::log::InfoF("Register of {0} refused: {1}", L(name), code);
        }
        if (code == reason::kUserAlreadyExist || code == reason::kDeviceAlreadyExist) {
          addressFailures_.Failed(session.address, Clock::now());
          takenNames_.Failed(session.address, Clock::now());
        }
        // An answered registration is progress: the login that follows gets its full time.
        session.loginClockStart = Clock::now();
        answer(session, code);
      });
  if (!queued) answer(s, reason::kLobbyIsFull);
}

void Server::OnChangePassword(Session& s, const Sid& sid,
                              const SprotoType::ChangePassword::request& r,
                              Clock::time_point since) {
  auto answer = [sid](Session& session, int result) {
    if (sid) {
      SprotoType::ChangePassword::response resp;
      resp.set_result(result);
      session.Reply(*sid, &resp);
    }
  };
  if (!ValidName(r.username()) || !ValidSecret(r.old_password()) ||
      !ValidSecret(r.new_password())) {
    if (PeerLog(s.address)) {
      engine::log::InfoF("Password change from {0} refused: bad user name {1} or password", s.peer,
                         L(r.username()));
    }
    answer(s, reason::kInvalidUsernameOrPassword);
    return;
  }
  // The old password is checked like a login: the same failure limits.
  Attempt attempt = MakeAttempt(s, r.username(), r.old_password());
  bool locked = false;
  auto wait = CredentialWait(s, attempt, since, "Password change", &locked);
  if (locked) return answer(s, reason::kTooManyAttempts);
  if (wait > Clock::duration::zero()) {
    if (since == Clock::time_point{}) since = Clock::now();
    Hold(s, wait, [this, sid, r, since](Session& session) {
      OnChangePassword(session, sid, r, since);
    });
    return;
  }
  CredentialBegin(s, attempt);
  bool queued = RunAuth(
      s, sid, Protocol::ChangePassword::Tag,
      [this, name = r.username(), from = r.old_password(), to = r.new_password()] {
        auto a = store.FindByName(name);
        // Device accounts have no password to change; unknown names cost the same hash.
        bool hashed = a && !a->passwordHash.empty();
        if (!credentials::Verify(from, hashed ? a->passwordHash : dummyHash_) || !hashed) {
          return reason::kInvalidUsernameOrPassword;
        }
        std::string hash = credentials::Hash(to, settings.pbkdf2Iterations);
        if (hash.empty() || !store.SetPasswordHash(a->id, hash)) return kInternalError;
        return reason::kOk;
      },
      [this, answer, attempt](Session& session, int& result) {
        CredentialEnd(session, attempt, result == reason::kInvalidUsernameOrPassword,
                      result == reason::kOk);
        if (result == reason::kOk) Trust(attempt.name, session.address);
        if (PeerLog(session.address)) {
          engine::log::InfoF("Password change of {0}: {1}", L(attempt.name), result);
        }
        answer(session, result);
      });
  if (!queued) {
    CredentialEnd(s, attempt, false, false);
    answer(s, reason::kLobbyIsFull);
  }
}

// ---------------------------------------------------------------- statistics and records

void Server::OnGetRankList(Session& s, const Sid& sid, const SprotoType::GetRankList::request& r) {
  if (!sid) return;
  SprotoType::GetRankList::response resp;
  resp.mutable_users();
  if (s.userId == 0) {
    if (PeerLog(s.address)) engine::log::WarningF("GetRankList from {0} without login", s.peer);
    s.Reply(*sid, &resp);
    return;
  }
  RankColumn column;
  if (r.type() == "kill_robot_count") {
    column = RankColumn::KillRobot;
  } else if (r.type() == "kill_player_count") {
    column = RankColumn::KillPlayer;
  } else if (r.type() == "win_rounds") {
    column = RankColumn::Win;
  } else {
    if (PeerLog(s.address)) engine::log::WarningF("Unknown rank type {0} from {1}", L(r.type()), s.peer);
    s.Reply(*sid, &resp);
    return;
  }
  int count = static_cast<int>(std::clamp<int64_t>(r.count(), 0, settings.maxRankCount));
  auto list = store.RankList(column, count);
  for (size_t i = 0; i < list.size(); ++i) {
    resp.mutable_users().push_back(ToUserInfo(list[i], static_cast<int64_t>(i) + 1));
  }
  s.Reply(*sid, &resp);
}

void Server::OnEndBattle(Session& s, const SprotoType::EndBattle::request& r) {
  if (s.userId == 0) {
    if (PeerLog(s.address)) engine::log::WarningF("EndBattle from {0} without login; ignored", s.peer);
    return;
  }
  // One result per match the gate started for this player, and no more kills than its roster
  // holds: a result is a claim, the roster is what the gate knows.
  auto it = battles_.find(s.userId);
  if (it == battles_.end() || it->second.resultTaken) {
    if (PeerLog(s.address)) {
      engine::log::WarningF("EndBattle of {0} refused: no match of theirs awaits a result",
                            L(s.username));
    }
    return;
  }
  it->second.resultTaken = true;
  const StartedBattle& b = it->second;
  int64_t robots = ClampKills(r.kill_robot(), b.robots, "kill_robot", s.username);
  int64_t players = ClampKills(r.kill_player(), b.players, "kill_player", s.username);
  engine::log::InfoF("Result of {0} in match {1}: rank {2}{3}", L(s.username), b.matchId, r.rank(),
                     r.is_win() ? ", won" : "");
  store.AddBattle(s.userId, r.is_win(), robots, players);
}

void Server::OnResetPlayer(Session& s) {
  if (s.userId == 0) {
    if (PeerLog(s.address)) engine::log::WarningF("ResetPlayer from {0} without login; ignored", s.peer);
    return;
  }
  engine::log::InfoF("Statistics of {0} reset", L(s.username));
  store.ResetStats(s.userId);
}

bool Server::RecordAllowed(Session& s, size_t bytes, size_t stored) {
  const char* why = nullptr;
  if (bytes > static_cast<size_t>(settings.maxRecordValueBytes)) {
    why = "record too large";
  } else if (s.recordsAdded >= settings.maxRecordsPerConnection) {
    why = "too many records on this connection";
  } else if (s.userId == 0 ? store.RecordCount(0) >= settings.maxRecordsBeforeLogin
                           : store.RecordCount(s.userId) >= settings.maxRecordsPerAccount) {
    why = s.userId == 0 ? "too many records before login" : "too many records of this account";
  } else if (!recordBytesPerAddress_.Take(s.address, static_cast<double>(stored), Clock::now())) {
    // Accounts are free to make: the limits per account do not bound an address, this does.
    why = "record budget of the address spent";
  } else if (!recordBytes_.Take(Clock::now(), static_cast<double>(stored))) {
    why = "record budget of the gate spent";
  }
  if (!why) return true;
  // One line per connection: a flood of refused records must not flood the log instead.
  if (!s.recordRefusalLogged && PeerLog(s.address)) {
    engine::log::WarningF("AddRecord from {0} (user {1}) refused: {2}; further ones unlogged",
                          s.peer, s.userId, why);
    s.recordRefusalLogged = true;
  }
  return false;
}

void Server::OnAddRecord(Session& s, const SprotoType::AddRecord::request& r) {
  // Records come before login too (the registration record), so none is refused for that.
  if (!r.HasRecord()) {
    if (PeerLog(s.address)) engine::log::WarningF("AddRecord from {0} without record; ignored", s.peer);
    return;
  }
  const auto& rec = r.record();
  bool fieldsFit =
      rec.type().size() <= kMaxRecordFieldBytes && rec.key().size() <= kMaxRecordFieldBytes;
  if (!RecordAllowed(s, fieldsFit ? rec.value().size() : SIZE_MAX,
                     rec.value().size() + rec.type().size() + rec.key().size())) {
    return;
  }
  s.recordsAdded++;
  store.AddRecord(s.userId, {rec.type(), rec.key(), rec.value(), UtcNow()});
}

void Server::OnGetRecord(Session& s, const Sid& sid, const SprotoType::GetRecord::request& r) {
  if (!sid) return;
  SprotoType::GetRecord::response resp;
  resp.mutable_records();
  if (s.userId == 0) {
    if (PeerLog(s.address)) engine::log::WarningF("GetRecord from {0} without login", s.peer);
    s.Reply(*sid, &resp);
    return;
  }
  int count = static_cast<int>(std::clamp<int64_t>(r.count(), 0, settings.maxRecordCount));
  size_t bytes = 0;
  for (auto& rec : store.Records(s.userId, count)) {
    bytes += rec.type.size() + rec.key.size() + rec.value.size() + rec.time.size() + 32;
    if (bytes > kRecordReplyBudget) break;
    SprotoType::Record out;
    out.set_type(rec.type);
    out.set_key(rec.key);
    out.set_value(rec.value);
    out.set_time(rec.time);
    resp.mutable_records().push_back(std::move(out));
  }
  s.Reply(*sid, &resp);
}

// ---------------------------------------------------------------- matching

void Server::OnStartMatching(Session& s, const Sid& sid,
                             const SprotoType::StartMatching::request& r) {
  if (s.userId == 0) {
    // The reply has no reason field; the client's own deadline ends its wait.
    if (PeerLog(s.address)) engine::log::WarningF("StartMatching from {0} without login; not answered", s.peer);
    return;
  }
  MatchRequest req;
  req.mode = r.mode();
  req.friendTeamId = r.friend_team_id();
  req.playerPerTeam = r.player_per_team();
  req.maxPlayerCount = r.max_player_count();
  req.alwaysNewMatch = r.always_new_match();
  req.canOnlyJoinRobot = r.can_only_join_robot();
  MatchTicket t = matchmaker_->StartMatching(s.userId, s.username, req, NowMs());
  engine::log::InfoF("{0} matching: match {1} room {2} team {3}", L(s.username), t.matchId,
                     t.roomName, t.teamId);
  if (!sid) return;
  SprotoType::StartMatching::response resp;
  resp.set_matching_id(t.matchId);
  resp.set_room_name(t.roomName);
  resp.set_team_id(t.teamId);
  resp.set_state(static_cast<int64_t>(t.state));
  resp.set_player_count(t.playerCount);
  s.Reply(*sid, &resp);
}

void Server::OnStopMatching(Session& s, const Sid& sid,
                            const SprotoType::StopMatching::request& r) {
  int why = s.userId != 0 ? matchmaker_->Stop(s.userId, r.matching_id()) : reason::kPlayerNotFound;
  if (!sid) return;
  auto resp = OkReason<SprotoType::StopMatching::response>(why);
  s.Reply(*sid, &resp);
}

void Server::OnGetMatchingStatus(Session& s, const Sid& sid,
                                 const SprotoType::GetMatchingStatus::request& r) {
  if (!sid) return;
  MatchingState state = MatchingState::Matching;
  int64_t count = 0;
  int why = s.userId != 0 ? matchmaker_->GetStatus(s.userId, r.matching_id(), &state, &count)
                          : reason::kPlayerNotFound;
  auto resp = OkReason<SprotoType::GetMatchingStatus::response>(why);
  if (why == reason::kOk) {
    resp.set_state(static_cast<int64_t>(state));
    resp.set_player_count(count);
  }
  s.Reply(*sid, &resp);
}

void Server::OnStartGame(Session& s, const Sid& sid, const SprotoType::StartGame::request& r) {
  std::vector<RosterEntry> roster;
  int why = s.userId != 0 ? matchmaker_->StartGame(s.userId, r.matching_id(), NowMs(), &roster)
                          : reason::kPlayerNotFound;
  if (why == reason::kOk) {
    // What this player's result may later claim (a later StartGame of the same match keeps it).
    StartedBattle& b = battles_[s.userId];
    if (b.matchId != r.matching_id()) {
      b = StartedBattle{};
      b.matchId = r.matching_id();
      for (const auto& e : roster) {
        if (e.id == s.userId) continue;
        (e.isRobot ? b.robots : b.players)++;
      }
    }
    b.at = Clock::now();
  }
  if (!sid) return;
  auto resp = OkReason<SprotoType::StartGame::response>(why);
  if (why == reason::kOk) {
    auto& players = resp.mutable_players();
    for (const auto& e : roster) players.push_back(ToPlayerInfo(e));
  }
  s.Reply(*sid, &resp);
}

void Server::OnAddRobot(Session& s, const Sid& sid, const SprotoType::AddRobot::request& r) {
  RosterEntry robot;
  int why = s.userId != 0
                ? matchmaker_->AddRobot(s.userId, r.HasMatching_id() ? r.matching_id() : 0,
                                        r.friend_id(), r.ai_level(), NowMs(), &robot)
                : reason::kPlayerNotFound;
  if (!sid) return;
  auto resp = OkReason<SprotoType::AddRobot::response>(why);
  if (why == reason::kOk) resp.set_robot(ToPlayerInfo(robot));
  s.Reply(*sid, &resp);
}

// ---------------------------------------------------------------- developer test client

// A demonstration for logged-in developers, not a free store for anyone who connects.
void Server::OnGet(Session& s, const Sid& sid, const SprotoType::Get::request& r) {
  if (!sid) return;
  SprotoType::Get::response resp;
  if (s.userId == 0) {
    if (PeerLog(s.address)) engine::log::WarningF("Get from {0} without login", s.peer);
    s.Reply(*sid, &resp);
    return;
  }
  auto it = kv_.find(r.what());
  if (it != kv_.end()) resp.set_result(it->second);
  s.Reply(*sid, &resp);
}

void Server::OnSet(Session& s, const SprotoType::Set::request& r) {
  if (s.userId == 0) {
    if (PeerLog(s.address)) engine::log::WarningF("Set from {0} without login; ignored", s.peer);
    return;
  }
  auto it = kv_.find(r.what());
  size_t before = it == kv_.end() ? 0 : it->first.size() + it->second.size();
  size_t after = r.what().size() + r.value().size();
  if (r.what().size() > kMaxKvKeyBytes || r.value().size() > kMaxKvValueBytes ||
      (it == kv_.end() && kv_.size() >= kMaxKvEntries) || kvBytes_ - before + after > kMaxKvBytes) {
    if (PeerLog(s.address)) engine::log::WarningF("Set from {0} refused: too large", s.peer);
    return;
  }
  kvBytes_ = kvBytes_ - before + after;
  kv_[r.what()] = r.value();
}

}  // namespace gate::detail
