/*
 * Turns frames from connected clients into room state and relayed messages, with the server
 * deciding who may do what. Receive splits a frame into messages, applies the message rate and
 * passes each to HandleMessage, whose handlers validate it, change the Room and append the results
 * to the peers' outgoing buffers. Those buffers leave when a frame would outgrow its cap, on a
 * rejection, or in Update, so Update has to run regularly. Peers and rooms point at each other
 * with raw pointers, which LeaveRoom unties before either is erased. Relays share the buffer
 * relay_, so an encoded relay holds until the next one is built.
 */
#include "engine/net/room_server.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/core/log.h"

namespace engine::room {

const char* CauseName(DisconnectCause c) {
  switch (c) {
    case DisconnectCause::None: return "None";
    case DisconnectCause::ClientDisconnect: return "ClientDisconnect";
    case DisconnectCause::ConnectFailed: return "ConnectFailed";
    case DisconnectCause::ConnectionLost: return "ConnectionLost";
    case DisconnectCause::ServerClosed: return "ServerClosed";
    case DisconnectCause::ProtocolMismatch: return "ProtocolMismatch";
    case DisconnectCause::ServerFull: return "ServerFull";
    case DisconnectCause::InvalidHello: return "InvalidHello";
  }
  // Reached by a value cast from a byte that matches no enumerator.
  return "Unknown";
}

const char* RoomErrorName(RoomError e) {
  switch (e) {
    case RoomError::None: return "None";
    case RoomError::NotFound: return "NotFound";
    case RoomError::Full: return "Full";
    case RoomError::Closed: return "Closed";
    case RoomError::AlreadyExists: return "AlreadyExists";
    case RoomError::InvalidName: return "InvalidName";
    case RoomError::TooManyRooms: return "TooManyRooms";
    case RoomError::NotAllowed: return "NotAllowed";
    case RoomError::InvalidRequest: return "InvalidRequest";
    case RoomError::LimitReached: return "LimitReached";
  }
  return "Unknown";
}

namespace {

// The body callback writes between BeginMessage and EndMessage, so the length can be filled in
// once it is known. Each call returns a buffer of its own, so the result stays valid while other
// messages are built, unlike that of EncodeRelay.
template <class F>
std::vector<uint8_t> Encode(uint8_t kind, F&& body) {
  ByteWriter w;
  size_t m = w.BeginMessage(kind);
  body(w);
  w.EndMessage(m);
  return w.take();
}

// Relayed calls, instantiations, streams and events: the server's header, then the client's part
// as sent, written into a buffer the server keeps (relays are most of its traffic).
const std::vector<uint8_t>& EncodeRelay(ByteWriter& w, uint8_t kind, int sender, double sentTime, const uint8_t* payload,
                                        size_t n, int rights = -1) {
  // The header put together on the stack and the message written with two copies, where
  // the writer's calls would take its bytes one at a time: the bytes are BeginMessage's.
  constexpr size_t kBody = 1 + kMessageLengthBytes;
  // Worst case: kind and length, 10 bytes for a 64-bit varint, 8 for the send time and 1 for the
  // rights. A new header field has to enlarge this array.
  uint8_t head[kBody + 10 + 8 + 1];
  head[0] = kind;
  size_t k = kBody;
  k += PutVarU(head + k, ZigZag(sender));
  k += PutF64(head + k, sentTime);
  // -1 means the message has no rights byte at all. 0 is a real value, a sender with no rights,
  // and is written.
  if (rights >= 0) head[k++] = static_cast<uint8_t>(rights);
  // The length counts what follows the length field: the rest of the header plus the n payload
  // bytes.
  PutMessageLength(head + 1, k - kBody + n);
  std::vector<uint8_t>& b = w.bytes();
  // Replaces whatever the previous relay left in the buffer, so a reference returned earlier now
  // shows this message.
  b.assign(head, head + k);
  b.insert(b.end(), payload, payload + n);
  return b;
}

// A peer's frame buffer keeps its storage between frames unless a large frame grew it.
constexpr size_t kKeptFrameCapacity = 16 * 1024;

// The game version is part of the key, so clients of different versions using the same room name
// end up in separate rooms.
std::string RoomKey(const std::string& version, const std::string& name) { return version + '\n' + name; }

// Player p's own view ids (its objects and, as master, the room objects it creates).
bool InRangeOf(int view, int number) {
  // For player 3 this accepts 3001 to 3999. 3000 fails the modulo test, and 1 to 999 divide to 0,
  // which is no player's number, so scene ids never belong to a player's range.
  return view > 0 && view % kViewIdRange != 0 && view / kViewIdRange == number;
}

// The oldest send time a sender may claim, relative to its message's arrival.
constexpr double kMaxClaimedAge = 30;

}  // namespace

// Splits the budget for kept messages into a share set aside for each possible room and a common
// pool. With a total of 100, 10 rooms and a share setting of 4, each room has 4 and the pool is
// 60. The share is capped at total / rooms, so the subtraction cannot wrap below zero, and at
// least one room is assumed, so the division is defined.
RoomServer::RoomServer(ServerOutput& out, ServerSettings settings) : out_(out), settings_(settings) {
  limits_.maxString = settings_.maxMessageBytes;
  size_t rooms = static_cast<size_t>(std::max(1, settings_.maxRooms));
  keptShare_ = std::min({settings_.keptBytesSharePerRoom, settings_.maxKeptBytesPerRoom, settings_.maxKeptBytesTotal / rooms});
  keptPool_ = settings_.maxKeptBytesTotal - keptShare_ * rooms;
}

RoomServer::~RoomServer() = default;

RoomServer::Peer* RoomServer::FindPeer(PeerId id) {
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second.get();
}

// Only drops the entry and its address count. A peer still in a room must go through LeaveRoom
// first, because the room's member list holds a raw pointer to it.
void RoomServer::ErasePeer(PeerId id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  // A peer displaced by MakeRoomFor has already given back its place in the address count, so it
  // must not be subtracted a second time.
  if (it->second->counted) {
    auto a = peersPerAddress_.find(it->second->address);
    if (a != peersPerAddress_.end() && --a->second <= 0) peersPerAddress_.erase(a);
  }
  peers_.erase(it);
}

// Frees one place by rejecting the longest-connected peer of one address that is outside any room.
// Players in a room are never displaced, so this returns false when the paying address has nobody
// else, and the newcomer is then refused.
bool RoomServer::MakeRoomFor(uint32_t address, bool addressFull) {
  // The address that pays: the newcomer's own when it is at its limit, else the one holding most.
  uint32_t payer = address;
  if (!addressFull) {
    int most = -1;
    // On a tie the newcomer's own address pays: with A and B at 5 connections each, a newcomer
    // from B displaces one of B's.
    for (auto& [a, n] : peersPerAddress_)
      if (n > most || (n == most && a == address)) {
        most = n;
        payer = a;
      }
  }
  Peer* oldest = nullptr;
  for (auto& [id, q] : peers_) {
    // Peers already displaced or closing are skipped, since rejecting them again would free
    // nothing.
    if (!q->counted || q->closing || q->room || q->address != payer) continue;
    if (!oldest || q->connectedAt < oldest->connectedAt || (q->connectedAt == oldest->connectedAt && q->id < oldest->id))
      oldest = q.get();
  }
  if (!oldest) return false;
  log::WarningF("Room server: connection {0} outside a room closed to make room for a new one ({1} connections from its address)",
                oldest->id, peersPerAddress_[payer]);
  Reject(*oldest, DisconnectCause::ServerFull, "closed for a newer connection");
  // The peer stays in peers_ as closing until its disconnect arrives or it is swept, but it stops
  // counting now. Clearing the flag keeps ErasePeer from lowering the address count again.
  oldest->counted = false;
  if (--peersPerAddress_[payer] <= 0) peersPerAddress_.erase(payer);
  return true;
}

// Charges a relay to its sender as bytes times receivers, against a bucket that refills with the
// clock. On false the caller must return at once: the sender may have been rejected, which takes
// it out of its room and can delete the room the caller still refers to.
bool RoomServer::SpendRelay(Peer& p, size_t bytes, size_t receivers, const char* what) {
  p.relayTokens = std::min(settings_.relayBytesBurst, p.relayTokens + (now_ - p.relayTokensAt) * settings_.relayBytesRate);
  p.relayTokensAt = now_;
  double cost = static_cast<double>(bytes) * static_cast<double>(receivers);
  // Any positive balance lets the whole message through, and the balance may go below zero. With a
  // rate of 100 a second and a balance of 50, a relay costing 450 passes and leaves -400, so
  // further ones are dropped for the next 4 seconds. A relay with no receivers costs nothing and
  // passes even then.
  if (p.relayTokens > 0 || cost == 0) {
    p.relayTokens -= cost;
    return true;
  }
  stats_.rateLimited++;
  // Dropped cost adds up separately and drains at the same rate, so a short overrun is forgotten
  // while a lasting one passes four times the burst and ends the connection.
  p.excess = std::max(0.0, p.excess - (now_ - p.excessAt) * settings_.relayBytesRate) + cost;
  p.excessAt = now_;
  if (p.excess > 4 * settings_.relayBytesBurst) {
    Reject(p, DisconnectCause::ServerClosed, "sends far more than its relayed bytes a second");
    return false;
  }
  if (AllowLog(p)) {
    log::WarningF("Room server: player {0} ({1}) over its relayed bytes ({2} a second), {3} dropped", p.number, p.id,
                  settings_.relayBytesRate, what);
    Notice(p, RoomError::LimitReached, Format("{0} dropped: over the relayed bytes a second", what));
  }
  return false;
}

// Keeps, for each receiver, how many bytes each sender recently caused it to be sent. All entries
// share one time stamp, so they have to be faded together before new bytes are added.
void RoomServer::NoteInflowAnew(Peer& q, size_t bytes) {
  // Messages relayed within one step of the server's progress (most of them) fade by exactly 1:
  // nothing to scale, and nothing left below a byte (the list holds none after each call).
  const bool fades = progress_ != q.inflowAt;
  // Entries halve with each unit of progress: 1000 bytes noted 3 units ago count as 125 now.
  const double fade = fades ? std::exp2(-(progress_ - q.inflowAt)) : 1.0;
  q.inflowAt = progress_;
  bool found = false;
  for (auto& f : q.inflow) {
    if (fades) f.bytes *= fade;
    if (f.from == relaySender_) {
      f.bytes += static_cast<double>(bytes);
      found = true;
      // A sender is listed once: with nothing to fade, the rest of the list stays as it is.
      if (!fades) break;
    }
  }
  if (!found) q.inflow.push_back({relaySender_, static_cast<double>(bytes)});
  // Senders that went quiet or away leave the list.
  if (fades || bytes == 0)
    q.inflow.erase(std::remove_if(q.inflow.begin(), q.inflow.end(), [](const Peer::Inflow& f) { return f.bytes < 1; }),
                   q.inflow.end());
}

// Finds which other connection fills this receiver's traffic most, leaving out the room's master
// and senders no longer connected. Their bytes still count in the total: with 600 from the master,
// 300 from A and 100 from B, the answer is A with 300 bytes and a share of 0.3. Returns 0 when
// nobody qualifies. Both out parameters may be null and are zeroed before any early return.
PeerId RoomServer::HeaviestSender(PeerId receiver, double* bytes, double* share) const {
  auto it = peers_.find(receiver);
  if (bytes) *bytes = 0;
  if (share) *share = 0;
  if (it == peers_.end()) return 0;
  const Peer& q = *it->second;
  // The list is faded on the fly and not stored, since this is a const query. The common factor
  // changes the bytes reported but neither the order nor the share.
  double fade = std::exp2(-(progress_ - q.inflowAt));
  PeerId master = 0;
  if (q.room) {
    auto m = q.room->players.find(q.room->master);
    if (m != q.room->players.end()) master = m->second;
  }
  double total = 0, most = 0;
  PeerId heaviest = 0;
  for (auto& f : q.inflow) {
    total += f.bytes * fade;
    if (f.from != master && f.bytes * fade > most && peers_.count(f.from)) {
      most = f.bytes * fade;
      heaviest = f.from;
    }
  }
  if (bytes) *bytes = most;
  if (share) *share = total > 0 ? most / total : 0;
  return heaviest;
}

// The running counters are copied from stats_, while peers, rooms and players are counted at the
// moment of the call.
ServerStats RoomServer::stats() const {
  ServerStats s = stats_;
  s.peers = static_cast<int>(peers_.size());
  s.rooms = static_cast<int>(rooms_.size());
  s.players = 0;
  for (auto& [k, r] : rooms_) s.players += static_cast<int>(r->players.size());
  return s;
}

bool RoomServer::HasRoom(const std::string& v, const std::string& n) const { return rooms_.count(RoomKey(v, n)) > 0; }

// A room is erased when its last player leaves, so 0 here means that there is no such room.
int RoomServer::PlayerCount(const std::string& v, const std::string& n) const {
  auto it = rooms_.find(RoomKey(v, n));
  return it == rooms_.end() ? 0 : static_cast<int>(it->second->players.size());
}

// 0 means either an unknown room or one that keeps nothing; HasRoom tells them apart.
int RoomServer::KeptCount(const std::string& v, const std::string& n) const {
  auto it = rooms_.find(RoomKey(v, n));
  return it == rooms_.end() ? 0 : static_cast<int>(it->second->kept.size());
}

int RoomServer::MasterOf(const std::string& v, const std::string& n) const {
  auto it = rooms_.find(RoomKey(v, n));
  return it == rooms_.end() ? 0 : it->second->master;
}

// ---- connections ----

void RoomServer::PeerConnected(PeerId id, uint32_t address) {
  // A second report of a known id is ignored, so the existing peer keeps its room and its address
  // is not counted twice.
  if (peers_.count(id)) return;
  int counted = 0;
  // Sums the address counts instead of taking the size of peers_, so displaced peers that are
  // still closing do not take up places.
  for (auto& [a, n] : peersPerAddress_) counted += n;
  bool addressFull = peersPerAddress_[address] >= settings_.maxPeersPerAddress;
  // The second test also covers those closing peers: they may exceed maxPeers by 16 before a
  // newcomer counts as meeting a full server.
  bool serverFull = counted >= settings_.maxPeers || static_cast<int>(peers_.size()) >= settings_.maxPeers + 16;
  // The lookup for addressFull inserts a zero entry for a new address. It is removed here so that
  // refused connections leave nothing behind in the table.
  if (peersPerAddress_[address] == 0) peersPerAddress_.erase(address);
  if ((addressFull || serverFull) && !MakeRoomFor(address, addressFull)) {
    log::WarningF("Room server: connection {0} refused, {1} connections already ({2} from its address)", id, counted,
                  peersPerAddress_.count(address) ? peersPerAddress_[address] : 0);
    // A refused connection never becomes a Peer and has no outgoing buffer, so its message goes
    // straight to the output before the close.
    auto msg = Encode(msg::Reject, [](ByteWriter& w) {
      w.U8(static_cast<uint8_t>(DisconnectCause::ServerFull));
      w.Str("server full");
    });
    out_.Send(id, Channel::Reliable, msg);
    out_.Close(id);
    return;
  }
  auto p = std::make_unique<Peer>();
  p->id = id;
  p->connectedAt = now_;
  p->lastHeard = now_;
  // Both buckets start full, so a new client can send its first burst at once.
  p->tokens = settings_.messageBurst;
  p->tokensAt = now_;
  p->relayTokens = settings_.relayBytesBurst;
  p->relayTokensAt = now_;
  p->address = address;
  p->inflowAt = progress_;
  // Keeps the earliest greeting deadline, so Update can skip the walk over all peers until then.
  helloCheckAt_ = std::min(helloCheckAt_, now_ + settings_.helloTimeout);
  peersPerAddress_[address]++;
  peers_[id] = std::move(p);
}

// Ends a peer whose transport is gone. It leaves its room first, without a LeftRoom message, since
// there is nobody left to read it. A rejected peer has no room any more and is just erased.
void RoomServer::PeerDisconnected(PeerId id) {
  Peer* p = FindPeer(id);
  if (!p) return;
  if (p->room) LeaveRoom(*p, LeaveReason::Requested, false);
  ErasePeer(id);
}

void RoomServer::AdvanceClock(double now) {
  // Written as a negated comparison so that NaN is ignored together with a repeated or backward
  // time. The clock never goes back, and the refill sums that use elapsed time rely on that.
  if (!(now > now_)) return;
  // Progress is a second clock that advances by a limited amount per call. With a limit of 0.5, a
  // stall of 10 seconds moves now_ by 10 but progress_ by 0.5, so the inflow records do not fade
  // away merely because the server stood still.
  progress_ += std::min(now - now_, settings_.maxProgressStep);
  now_ = now;
}

void RoomServer::Update(double now) {
  AdvanceClock(now);
  // Only when the first greeting falls due, and only the peers with something queued: a pass
  // costs what it sends, not the number of connections.
  if (now_ >= helloCheckAt_) {
    // Starts from infinity and is lowered again by each peer that still owes a greeting. With none
    // left, the walk does not run until a new connection sets a deadline.
    helloCheckAt_ = std::numeric_limits<double>::infinity();
    // The ids are collected first because ErasePeer changes the map being walked.
    std::vector<PeerId> silent;
    for (auto& [id, p] : peers_) {
      if (p->greeted) continue;
      // The limit must be passed, not just reached: connected at 10 with a time-out of 5, a peer
      // checked at exactly 15 stays, and the deadline remains 15 for the next Update.
      if (now_ - p->connectedAt > settings_.helloTimeout) silent.push_back(id);
      else helloCheckAt_ = std::min(helloCheckAt_, p->connectedAt + settings_.helloTimeout);
    }
    for (PeerId id : silent) {
      log::WarningF("Room server: connection {0} closed, no greeting within {1} s", id, settings_.helloTimeout);
      // No room has to be left here, because a peer that has not greeted cannot have joined one.
      out_.Close(id);
      ErasePeer(id);
    }
  }
  // An id may be listed twice, or its peer may be gone by now. The lookup handles the second case
  // and FlushPeer skips empty buffers, which handles the first.
  for (PeerId id : queued_)
    if (Peer* p = FindPeer(id)) FlushPeer(*p);
  queued_.clear();
}

// Hands one channel's buffer over as a frame and empties it for the next one. If the peer's other
// buffer is empty too, its next message queues it again in Append.
void RoomServer::SendFrame(Peer& p, Channel ch) {
  ByteWriter& w = p.out[static_cast<int>(ch)];
  out_.Send(p.id, ch, w.bytes());
  if (w.bytes().capacity() > kKeptFrameCapacity) w.bytes() = {};
  else w.clear();
}

void RoomServer::FlushPeer(Peer& p) {
  // The reliable frame goes out before the unreliable one.
  for (int c = 0; c < kChannelCount; ++c)
    if (!p.out[c].empty()) SendFrame(p, static_cast<Channel>(c));
}

// A relay within one step of the server's progress from a sender already listed (most of them):
// its entry grows, the rest stays as it is. Anything else takes the whole walk.
inline void RoomServer::NoteInflow(Peer& q, size_t bytes) {
  // Bytes are charged to the connection whose message is being handled, or to nobody when
  // relaySender_ is 0, as it is outside Receive. Replies and echoes to the sender itself are not
  // inflow.
  if (relaySender_ == 0 || relaySender_ == q.id) return;
  if (progress_ == q.inflowAt && bytes != 0)
    for (auto& f : q.inflow)
      if (f.from == relaySender_) {
        f.bytes += static_cast<double>(bytes);
        return;
      }
  NoteInflowAnew(q, bytes);
}

// Inline in the room's walk: a relay is appended to every other member's frame.
[[gnu::always_inline]] inline void RoomServer::Append(Peer& p, Channel ch, const std::vector<uint8_t>& message) {
  // Adds a finished message to the peer's frame; nothing is sent here unless the frame is full.
  NoteInflow(p, message.size());
  ByteWriter& w = p.out[static_cast<int>(ch)];
  // The waiting frame is sent before it would pass the cap: with 1100 unreliable bytes waiting, a
  // message of 200 makes 1300, over 1200, so the 1100 leave and the 200 start a new frame. A
  // message larger than the cap is not split and takes a frame alone.
  if (!w.empty() && w.size() + message.size() > FrameCap(ch)) SendFrame(p, ch);
  // A peer is queued when its first message comes in, so this test has to run before the bytes are
  // written. After the write the buffers would never look empty and Update would not flush the
  // peer.
  if (p.out[0].empty() && p.out[1].empty()) queued_.push_back(p.id);
  w.Raw(message.data(), message.size());
  stats_.messagesRelayed++;
}

void RoomServer::SendTo(Peer& p, Channel ch, const std::vector<uint8_t>& message) { Append(p, ch, message); }

// Player numbers start at 1, so an exceptNumber of 0 leaves nobody out.
void RoomServer::SendTo(Room& room, int exceptNumber, Channel ch, const std::vector<uint8_t>& message) {
  for (Peer* q : room.members)
    if (q->number != exceptNumber) Append(*q, ch, message);
}

// Allows ten lines per peer in a window of at least a second; the window restarts with the first
// call after it has run out. This keeps one misbehaving client from flooding the log.
bool RoomServer::AllowLog(Peer& p) {
  if (now_ - p.logWindow >= 1.0) {
    p.logWindow = now_;
    p.logsInWindow = 0;
  }
  return ++p.logsInWindow <= 10;
}

// Counts and drops a message that cannot be read. The connection stays open; a caller that wants
// it closed calls Reject as well, as OnHello does.
bool RoomServer::Malformed(Peer& p, const char* what, const char* why) {
  stats_.malformed++;
  if (AllowLog(p)) log::ErrorF("Room server: malformed {0} from connection {1} ({2}), dropped", what, p.id, why);
  return false;
}

void RoomServer::Notice(Peer& p, RoomError e, const std::string& text) {
  SendTo(p, Channel::Reliable, Encode(msg::Notice, [&](ByteWriter& w) {
           w.U8(static_cast<uint8_t>(e));
           w.Str(text);
         }));
}

// For requests that are well formed but not permitted. The log line is limited by AllowLog, while
// the client is told about each refusal.
void RoomServer::Refuse(Peer& p, RoomError e, const std::string& text) {
  stats_.refused++;
  if (AllowLog(p)) log::WarningF("Room server: refused for player {0} ({1}): {2}", p.number, p.id, text);
  Notice(p, e, text);
}

// Ends a connection from the server's side. The Peer is marked closing and not erased, because the
// callers up to Receive still hold a reference to it; Receive erases it once the handler has
// returned.
void RoomServer::Reject(Peer& p, DisconnectCause cause, const std::string& text) {
  log::WarningF("Room server: connection {0} rejected: {1}", p.id, text);
  SendTo(p, Channel::Reliable, Encode(msg::Reject, [&](ByteWriter& w) {
           w.U8(static_cast<uint8_t>(cause));
           w.Str(text);
         }));
  // The close follows directly, so the reason has to leave now; waiting for Update would be too
  // late.
  FlushPeer(p);
  PeerId id = p.id;
  out_.Close(id);
  // The others in the room are told at once and do not wait for the transport to report the
  // disconnect.
  if (p.room) LeaveRoom(p, LeaveReason::Requested, false);
  p.closing = true;
}

// Limits a claimed send time to the last 30 seconds: at server time 100, a claim of 120 becomes
// 100, 50 becomes 70, and 95 stays.
double RoomServer::ClampSentTime(double claimed) const {
  if (!(claimed <= now_)) return now_;  // also NaN
  if (claimed < now_ - kMaxClaimedAge) return now_ - kMaxClaimedAge;
  return claimed;
}

// ---- incoming ----

void RoomServer::Receive(PeerId id, Channel ch, const uint8_t* data, size_t size) {
  Peer* p = FindPeer(id);
  // A closing peer may still have frames on the way; these are ignored.
  if (!p || p->closing) return;
  stats_.framesIn++;
  // Any frame counts as a sign of life, even one dropped below. OnSetMaster measures a master's
  // silence from this time.
  p->lastHeard = now_;
  // An oversized frame is dropped whole before any of its messages is looked at.
  if (size > settings_.maxFrameBytes) {
    Malformed(*p, "frame", "frame too large");
    return;
  }
  FrameReader frame(data, size);
  uint8_t kind;
  const uint8_t* body;
  size_t len;
  while (frame.Next(kind, body, len)) {
    stats_.messagesIn++;
    // The bucket refills with the clock; each message takes one token.
    p->tokens = std::min(settings_.messageBurst, p->tokens + (now_ - p->tokensAt) * settings_.messageRate);
    p->tokensAt = now_;
    // Only this message is lost; the loop goes on with the rest of the frame. All messages of a
    // frame see the same now_, so after the first there is no refill before the frame ends.
    if (p->tokens < 1) {
      stats_.rateLimited++;
      if (AllowLog(*p)) log::WarningF("Room server: connection {0} over its message rate, message dropped", id);
      continue;
    }
    p->tokens -= 1;
    // Checked after the token is taken, so an oversized message uses up rate like any other.
    if (len > settings_.maxMessageBytes) {
      Malformed(*p, "message", "message too large");
      continue;
    }
    // Marks whose message is being handled, so that Append can charge the bytes to this sender. It
    // is cleared afterwards, so that messages the server sends by itself are charged to nobody.
    relaySender_ = id;
    HandleMessage(*p, ch, kind, body, len);
    relaySender_ = 0;
    // The handler may have rejected this peer, so the pointer is looked up again before the next
    // message is read. The erase that Reject put off happens here, where no handler refers to the
    // peer any more.
    p = FindPeer(id);
    if (!p || p->closing) {
      if (p) ErasePeer(id);
      return;
    }
  }
  if (frame.broken()) Malformed(*p, "frame", "broken framing");
}

// Dispatches one message by its kind. A greeting is the one kind accepted from a peer that has not
// greeted, so the handlers below can rely on the game version and nickname being set.
void RoomServer::HandleMessage(Peer& p, Channel ch, uint8_t kind, const uint8_t* body, size_t len) {
  ByteReader r(body, len, &limits_);
  if (kind == msg::Hello) {
    OnHello(p, r);
    return;
  }
  if (!p.greeted) {
    Malformed(p, "message", "no greeting yet");
    return;
  }
  switch (kind) {
    case msg::Ping: {
      double t = r.F64();
      if (!r.ok()) {
        Malformed(p, "ping", r.error());
        return;
      }
      // Written into the relays' kept buffer: pongs come every second from every client.
      ByteWriter& w = relay_;
      w.clear();
      const size_t m = w.BeginMessage(msg::Pong);
      w.F64(t);
      w.F64(now_);
      w.EndMessage(m);
      // The pong goes out unreliably whatever channel the ping used, and waits in the frame buffer
      // for the next flush.
      SendTo(p, Channel::Unreliable, w.bytes());
      return;
    }
    case msg::Join: OnJoin(p, r); return;
    case msg::Leave:
      // Here the leaver gets a LeftRoom message, because it stays connected and can join another
      // room.
      if (p.room) LeaveRoom(p, LeaveReason::Requested, true);
      else Refuse(p, RoomError::NotAllowed, "leave: not in a room");
      return;
    case msg::SetRoomFlags: OnSetRoomFlags(p, r); return;
    case msg::SetMaster: OnSetMaster(p, r); return;
    case msg::SetNickname: {
      std::string nick = r.Str();
      if (!r.ok() || nick.size() > settings_.maxNicknameBytes) {
        Malformed(p, "nickname", r.ok() ? "too long" : r.error());
        return;
      }
      // Outside a room the name is just stored and used at the next join. Inside one, every member
      // gets the change, the sender included.
      p.nickname = nick;
      if (p.room)
        SendTo(*p.room, 0, Channel::Reliable, Encode(msg::NickChanged, [&](ByteWriter& w) {
                 w.VarI(p.number);
                 w.Str(nick);
               }));
      return;
    }
    // Remote calls and events are relayed on the channel they arrived on, so these two handlers
    // take ch. Instantiations are relayed reliably and streams unreliably, whatever the client
    // used.
    case msg::Rpc: OnRpc(p, ch, r, body, len); return;
    case msg::Instantiate: OnInstantiate(p, r, body, len); return;
    case msg::Destroy: OnDestroy(p, r); return;
    case msg::Ownership: OnOwnership(p, r); return;
    case msg::RemoveKept: OnRemoveKept(p, r); return;
    case msg::Stream: OnStream(p, r, body, len); return;
    case msg::Event: OnEvent(p, ch, r, body, len); return;
    case msg::Kick: OnKick(p, r); return;
    default: Malformed(p, "message", "unknown kind"); return;
  }
}

void RoomServer::OnHello(Peer& p, ByteReader& r) {
  if (p.greeted) {
    Malformed(p, "greeting", "second greeting");
    return;
  }
  uint8_t proto = r.U8();
  std::string version = r.Str();
  std::string nick = r.Str();
  double clientTime = r.F64();
  // The whole greeting has to parse before the protocol number is compared, so a greeting of a
  // different layout can end as InvalidHello instead of ProtocolMismatch.
  if (!r.ok()) {
    Malformed(p, "greeting", r.error());
    Reject(p, DisconnectCause::InvalidHello, "malformed greeting");
    return;
  }
  if (proto != kProtocolVersion) {
    Reject(p, DisconnectCause::ProtocolMismatch,
           Format("protocol {0} not served (server speaks {1})", static_cast<int>(proto), static_cast<int>(kProtocolVersion)));
    return;
  }
  if (version.size() > settings_.maxVersionBytes || nick.size() > settings_.maxNicknameBytes) {
    Reject(p, DisconnectCause::InvalidHello, "game version or nickname too long");
    return;
  }
  // From here on HandleMessage accepts the other kinds, and the greeting check in Update skips
  // this peer.
  p.greeted = true;
  p.gameVersion = version;
  p.nickname = nick;
  // Sends the server's clock together with the client's own time, so the client can relate the
  // two.
  SendTo(p, Channel::Reliable, Encode(msg::Welcome, [&](ByteWriter& w) {
           w.U8(kProtocolVersion);
           w.F64(now_);
           w.F64(clientTime);
         }));
}

void RoomServer::OnJoin(Peer& p, ByteReader& r) {
  uint8_t modeByte = r.U8();
  std::string name = r.Str();
  uint8_t maxPlayers = r.U8();
  uint8_t flags = r.U8();
  if (!r.ok() || modeByte > static_cast<uint8_t>(JoinMode::JoinOrCreate)) {
    Malformed(p, "join", r.ok() ? "bad mode" : r.error());
    return;
  }
  JoinMode mode = static_cast<JoinMode>(modeByte);
  // A failed join is answered with JoinResult instead of a Notice, so each readable join request
  // gets the same kind of reply. The mode is sent back so the client knows which request failed.
  auto fail = [&](RoomError e, const std::string& text) {
    stats_.refused++;
    SendTo(p, Channel::Reliable, Encode(msg::JoinResult, [&](ByteWriter& w) {
             w.U8(static_cast<uint8_t>(e));
             w.U8(modeByte);
             w.Str(text);
           }));
  };
  if (p.room) return fail(RoomError::NotAllowed, "already in a room");
  if (name.empty() || name.size() > settings_.maxNameBytes) return fail(RoomError::InvalidName, "invalid room name");

  std::string key = RoomKey(p.gameVersion, name);
  auto it = rooms_.find(key);
  Room* room = nullptr;
  bool created = false;
  if (it != rooms_.end()) {
    room = it->second.get();
    // The order decides which error a client sees: Create on a room that is both closed and full
    // reports AlreadyExists. JoinOrCreate passes this line and joins the existing room under the
    // same limits as Join.
    if (mode == JoinMode::Create) return fail(RoomError::AlreadyExists, "room exists");
    if (!room->open) return fail(RoomError::Closed, "room closed");
    if (static_cast<int>(room->players.size()) >= room->maxPlayers) return fail(RoomError::Full, "room full");
    // View ids go up to number * 1000 + 999 and must fit in an int. The highest number given out
    // is 2147482, whose last id is 2147482999; the next number would end at 2147483999, above the
    // limit of 2147483647.
    if (room->nextNumber >= INT32_MAX / kViewIdRange) return fail(RoomError::LimitReached, "room has run out of player numbers");
  } else {
    if (mode == JoinMode::Join) return fail(RoomError::NotFound, "no such room");
    if (static_cast<int>(rooms_.size()) >= settings_.maxRooms) return fail(RoomError::TooManyRooms, "too many rooms");
    if (roomsPerAddress_[p.address] >= settings_.maxRoomsPerAddress) {
      log::WarningF("Room server: room {0} not made for connection {1}: its address made {2} rooms already", ForLog(name), p.id,
                    settings_.maxRoomsPerAddress);
      return fail(RoomError::TooManyRooms, "too many rooms from this address");
    }
    auto nr = std::make_unique<Room>();
    nr->key = key;
    nr->name = name;
    nr->version = p.gameVersion;
    nr->address = p.address;
    // The room counts against its creator's address until it is removed, even if the creator has
    // left long before. LeaveRoom takes it off through the address stored in the room.
    roomsPerAddress_[p.address]++;
    // 0 asks for the server's limit, and a larger wish is cut down to it: 20 with a limit of 16
    // gives 16.
    nr->maxPlayers = maxPlayers == 0 ? settings_.maxPlayersPerRoom : std::min<int>(maxPlayers, settings_.maxPlayersPerRoom);
    nr->open = flags & room_flags::Open;
    nr->visible = flags & room_flags::Visible;
    room = nr.get();
    // Moving the owner into the map does not move the Room itself, so the pointer taken above
    // stays valid.
    rooms_[key] = std::move(nr);
    created = true;
    log::InfoF("Room server: room {0} created (game version {1}, {2} players at most)", name, p.gameVersion,
               room->maxPlayers);
  }
  // Numbers are not reused within a room, so a newcomer cannot inherit the view ids, kept calls or
  // ownership recorded for somebody who left.
  int number = room->nextNumber++;
  room->players[number] = p.id;
  room->members.push_back(&p);  // numbers only grow: still in number order
  p.room = room;
  p.number = number;
  // The master is 0 just in a new room, so this makes the creator the master.
  if (room->master == 0) room->master = number;
  log::InfoF("Room server: player {0} \"{1}\" joined room {2} ({3} players)", number, ForLog(p.nickname), ForLog(room->name),
             room->players.size());

  // The result goes first, so the joiner knows its number, the players and the master before the
  // kept messages refer to them. It is already in room->players and so finds itself in the list.
  SendTo(p, Channel::Reliable, Encode(msg::JoinResult, [&](ByteWriter& w) {
           w.U8(static_cast<uint8_t>(RoomError::None));
           w.U8(created ? 1 : 0);
           w.Str(room->name);
           w.VarI(number);
           w.VarI(room->master);
           w.U8(static_cast<uint8_t>(room->maxPlayers));
           w.U8(static_cast<uint8_t>((room->open ? room_flags::Open : 0) | (room->visible ? room_flags::Visible : 0)));
           w.VarU(room->players.size());
           for (auto& [n, id] : room->players) {
             Peer* q = FindPeer(id);
             w.VarI(n);
             w.Str(q ? q->nickname : std::string());
           }
         }));
  SendTo(*room, number, Channel::Reliable, Encode(msg::PlayerJoined, [&](ByteWriter& w) {
           w.VarI(number);
           w.Str(p.nickname);
         }));
  // Kept instantiations and calls in their order, then the owners that differ from the default.
  for (auto& k : room->kept) SendTo(p, Channel::Reliable, k.message);
  // Sent after the kept instantiations, since an owner change needs its view to exist. The sender
  // is 0 because no player is making the change now. An owner of 0 stands for the room, which in
  // practice is the master.
  for (auto& entry : room->owners) {
    const auto view = entry.first;
    const auto owner = entry.second;
    SendTo(p, Channel::Reliable, Encode(msg::OwnershipRelay, [&](ByteWriter& w) {
             w.VarI(0);
             w.VarI(view);
             w.VarI(owner);
           }));
  }
}

// Takes a player out of its room and settles what it leaves behind. The Room may be deleted here,
// so a caller must not use its reference afterwards unless it knows that another player remains.
void RoomServer::LeaveRoom(Peer& p, LeaveReason reason, bool notifyLeaver) {
  Room& room = *p.room;
  int n = p.number;
  // The leaver is removed before anything is broadcast, so the messages below reach just those who
  // stay.
  room.players.erase(n);
  room.members.erase(std::find(room.members.begin(), room.members.end(), &p));
  p.room = nullptr;
  p.number = 0;
  if (notifyLeaver)
    SendTo(p, Channel::Reliable, Encode(msg::LeftRoom, [&](ByteWriter& w) { w.U8(static_cast<uint8_t>(reason)); }));
  log::InfoF("Room server: player {0} \"{1}\" {2} room {3}", n, ForLog(p.nickname),
             reason == LeaveReason::Kicked ? "was kicked from" : "left", ForLog(room.name));
  if (room.players.empty()) {
    log::InfoF("Room server: room {0} removed", ForLog(room.name));
    // Returns the room's kept bytes to the server-wide totals. Erasing the room alone would leave
    // them booked for good.
    ForgetKept(room);
    auto a = roomsPerAddress_.find(room.address);
    if (a != roomsPerAddress_.end() && --a->second <= 0) roomsPerAddress_.erase(a);
    // The key is copied because the erase destroys the Room that holds the original.
    std::string key = room.key;  // the room goes with its map entry
    rooms_.erase(key);
    return;
  }
  // The leaver's own objects go with it (room objects stay); what it owned goes to the room.
  std::unordered_set<int> goneViews;
  for (auto it = room.instances.begin(); it != room.instances.end();) {
    // Creation decides here, not present ownership: an object the leaver made goes even if another
    // player owns it now. Room objects made by the leaver stay.
    if (it->second.creator == n && !it->second.roomObject) {
      for (int v : it->second.views) {
        goneViews.insert(v);
        room.viewInstance.erase(v);
        room.owners.erase(v);
      }
      it = room.instances.erase(it);
    } else {
      ++it;
    }
  }
  // An instantiated view gets an explicit 0, while the entry of a scene view can go. Say player 2
  // made view 2001 and gave it to 3, who now leaves: 0 puts it under the master, whereas without
  // an entry EffectiveOwner would fall back to its creator, 2. A scene view without an entry
  // belongs to the room anyway.
  for (auto it = room.owners.begin(); it != room.owners.end();) {
    if (it->second == n) {
      if (room.viewInstance.count(it->first)) {
        it->second = 0;
        ++it;
      } else {
        it = room.owners.erase(it);
      }
    } else {
      ++it;
    }
  }
  // Later joiners must not replay calls on views that are gone or calls made by the leaver. Kept
  // scene destroys stay even when the leaver sent them, because the object is still gone for
  // anyone who joins. The instantiations of its room objects stay as well.
  DropKeptCallsOf(room, [&](const Kept& k) {
    if (k.kind == Kept::SceneDestroy) return false;
    return goneViews.count(k.view) > 0 || (k.kind == Kept::Call && k.sender == n);
  });
  int oldMaster = room.master;
  // The first remaining entry in players takes over. PlayerLeft carries the new master, so no
  // MasterChanged is sent.
  if (oldMaster == n) room.master = room.players.begin()->first;
  SendTo(room, 0, Channel::Reliable, Encode(msg::PlayerLeft, [&](ByteWriter& w) {
           w.VarI(n);
           w.VarI(room.master);
         }));
  if (room.master != oldMaster) log::InfoF("Room server: room {0} master is now player {1}", ForLog(room.name), room.master);
}

void RoomServer::SetMaster(Room& room, int number) {
  if (room.master == number) return;
  room.master = number;
  log::InfoF("Room server: room {0} master is now player {1}", ForLog(room.name), number);
  SendTo(room, 0, Channel::Reliable, Encode(msg::MasterChanged, [&](ByteWriter& w) { w.VarI(number); }));
}

// Finds who controls a view: an explicit entry in owners wins, then the creator of an instantiated
// object, and 0 in either case stands for the current master. For example, a scene view with no
// entry moves to the new master when the master changes, with nothing to update. An unknown view
// also yields the master, so code that needs the view to exist asks ViewKnown first.
int RoomServer::EffectiveOwner(const Room& room, int view) const {
  int owner = 0;
  auto o = room.owners.find(view);
  if (o != room.owners.end()) {
    owner = o->second;
  } else {
    auto vi = room.viewInstance.find(view);
    if (vi != room.viewInstance.end()) {
      // Instances are keyed by their first view id, which viewInstance stores for each of their
      // views. The two tables have to change together, or at() throws.
      const Instance& inst = room.instances.at(vi->second);
      owner = inst.roomObject ? 0 : inst.creator;
    }
  }
  return owner == 0 ? room.master : owner;
}

// Each id in the scene range counts as known, because the server has no list of the views a scene
// really contains.
bool RoomServer::ViewKnown(const Room& room, int view) const {
  return (view >= 1 && view <= kMaxSceneViewId) || room.viewInstance.count(view) > 0;
}

// Every change of a room's kept bytes goes through here, so the two server-wide totals stay the
// sum over all rooms. The old amount is taken off before the new one is added, and the totals
// contain it, so they do not wrap.
void RoomServer::SetKeptBytes(Room& room, size_t bytes) {
  keptBytesTotal_ = keptBytesTotal_ - room.keptBytes + bytes;
  keptExtraTotal_ = keptExtraTotal_ - KeptExtra(room.keptBytes) + KeptExtra(bytes);
  room.keptBytes = bytes;
}

// Removes the kept messages that the predicate picks and gives their bytes back. The others keep
// their order, which matters because joiners replay them in it.
void RoomServer::DropKeptCallsOf(Room& room, const std::function<bool(const Kept&)>& pred) {
  size_t gone = 0;
  auto it = std::remove_if(room.kept.begin(), room.kept.end(), [&](const Kept& k) {
    if (!pred(k)) return false;
    gone += k.message.size();
    return true;
  });
  room.kept.erase(it, room.kept.end());
  SetKeptBytes(room, room.keptBytes - gone);
}

// Stores a message for later joiners, or changes nothing and returns false when a limit is met. It
// has to fit the room's count, the room's bytes and the common pool; the pool is charged only for
// the growth of the room's KeptExtra. The reason is handed back if why is not null.
bool RoomServer::Keep(Room& room, Kept k, const char** why) {
  const char* full = nullptr;
  size_t after = room.keptBytes + k.message.size();
  if (static_cast<int>(room.kept.size()) >= settings_.maxKeptPerRoom || after > settings_.maxKeptBytesPerRoom)
    full = "the room keeps too much";
  else if (keptExtraTotal_ + KeptExtra(after) - KeptExtra(room.keptBytes) > keptPool_)
    full = "the server's budget for kept calls is spent";
  if (full) {
    if (why) *why = full;
    return false;
  }
  SetKeptBytes(room, after);
  room.kept.push_back(std::move(k));
  return true;
}

void RoomServer::ForgetKept(Room& room) {
  SetKeptBytes(room, 0);
  room.kept.clear();
}

void RoomServer::OnRpc(Peer& p, Channel ch, ByteReader& r, const uint8_t* body, size_t len) {
  uint8_t targetByte = r.U8();
  double sent = r.F64();
  // What follows the target and send time is passed on byte for byte, so its position is noted
  // before parsing goes on.
  size_t payloadAt = r.position();
  int view = r.Int32();
  const std::string_view method = r.StrView();  // in the frame, which outlives the call's handling
  // Walks over the arguments to check that they are well formed; the server does not need their
  // values.
  r.SkipValues();
  if (!r.ok()) return (void)Malformed(p, "remote call", r.error());
  if (!r.atEnd()) return (void)Malformed(p, "remote call", "trailing bytes");
  if (targetByte > static_cast<uint8_t>(Target::AllBufferedViaServer)) return (void)Malformed(p, "remote call", "bad target");
  if (view <= 0) return (void)Malformed(p, "remote call", "bad view id");
  if (method.empty() || method.size() > settings_.maxNameBytes) return (void)Malformed(p, "remote call", "bad method name");
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "remote call outside a room");
  Target target = static_cast<Target>(targetByte);
  Room& room = *p.room;
  // The rights are worked out now and travel inside the message, so a kept copy still says what
  // held at the time of the call, even after the master or owner has changed.
  int rights = (p.number == room.master ? sender_rights::Master : 0) |
               (EffectiveOwner(room, view) == p.number ? sender_rights::ControlsView : 0);
  auto& relay = EncodeRelay(relay_, msg::RpcRelay, p.number, ClampSentTime(sent), body + payloadAt, len - payloadAt, rights);
  size_t others = room.players.size() - 1;
  // Counts the copies the sender pays for. In a room of five, Others costs 4 and AllViaServer
  // costs 5, since the latter also returns to the sender.
  size_t receivers = target == Target::MasterClient ? 1 : IsViaServer(target) ? others + 1 : others;
  if (!SpendRelay(p, relay.size(), receivers, "remote call")) return;
  if (target == Target::MasterClient) {
    // The master may be the sender itself, which then gets its own call back through the server.
    auto m = room.players.find(room.master);
    if (m != room.players.end())
      if (Peer* q = FindPeer(m->second)) SendTo(*q, ch, relay);
    return;
  }
  const char* why = "";
  // A call that cannot be kept is still relayed to the players present. The refusal is encoded in
  // a buffer of its own, so relay stays intact for the send below.
  if (IsBuffered(target) && !Keep(room, Kept{Kept::Call, p.number, view, relay}, &why))
    Refuse(p, RoomError::LimitReached, Format("remote call {0} not kept: {1}", ForLog(method), why));
  // For All and AllBuffered the sender has already run the call itself, so it is left out here.
  SendTo(room, IsViaServer(target) ? 0 : p.number, ch, relay);
}

void RoomServer::OnInstantiate(Peer& p, ByteReader& r, const uint8_t* body, size_t len) {
  double sent = r.F64();
  size_t payloadAt = r.position();
  std::string tmpl = r.Str();
  // Position, rotation and group are read just to move past them and to notice a message that ends
  // too early.
  r.V3();
  r.Quat();
  r.U8();
  uint8_t flags = r.U8();
  uint64_t n = r.VarU();
  std::vector<int> views;
  // The count is checked before the loop, so a huge claimed number cannot drive it. At least one
  // view is needed because views[0] becomes the key of the instance.
  if (r.ok() && (n == 0 || n > static_cast<uint64_t>(kMaxViewsPerInstantiation)))
    return (void)Malformed(p, "instantiation", "bad view count");
  for (uint64_t i = 0; i < n && r.ok(); ++i) views.push_back(r.Int32());
  r.SkipValues();
  if (!r.ok()) return (void)Malformed(p, "instantiation", r.error());
  if (!r.atEnd()) return (void)Malformed(p, "instantiation", "trailing bytes");
  if (tmpl.empty() || tmpl.size() > settings_.maxNameBytes) return (void)Malformed(p, "instantiation", "bad template name");
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "instantiation outside a room");
  Room& room = *p.room;
  bool roomObject = flags & inst_flags::RoomObject;
  if (roomObject && p.number != room.master)
    return Refuse(p, RoomError::NotAllowed, Format("room object {0}: only the master client creates room objects", tmpl));
  std::unordered_set<int> seen;
  // Each id must lie in the sender's own range, be unused in the room and appear once in the list.
  // For player 2, the list 2001, 2002 passes; 3001 is refused, and so is 2001 given twice. Nothing
  // has been changed yet, so a refusal leaves no half-made object.
  for (int v : views) {
    if (!InRangeOf(v, p.number) || room.viewInstance.count(v) || !seen.insert(v).second)
      return Refuse(p, RoomError::NotAllowed, Format("instantiation {0}: view id {1} is not free for player {2}", tmpl, v, p.number));
  }
  auto& relay = EncodeRelay(relay_, msg::InstantiateRelay, p.number, ClampSentTime(sent), body + payloadAt, len - payloadAt);
  if (!SpendRelay(p, relay.size(), room.players.size() - 1, "instantiation")) return;
  // Over the keeping limit the players present still get it, later joiners do not.
  const char* why = "";
  if (!Keep(room, Kept{Kept::Instantiation, p.number, views[0], relay}, &why))
    Refuse(p, RoomError::LimitReached, Format("instantiation {0} not kept: {1}", ForLog(tmpl), why));
  // The instance is recorded even if it was not kept, because ownership, streams and the later
  // destroy for the players present depend on it.
  Instance inst;
  inst.views = views;
  inst.creator = p.number;
  inst.roomObject = roomObject;
  for (int v : views) room.viewInstance[v] = views[0];
  room.instances[views[0]] = std::move(inst);
  SendTo(room, p.number, Channel::Reliable, relay);
}

// Destroys a whole instantiated object, named by any one of its views, or a single scene view. The
// relay carries the object's first view id: if an object has views 2001 and 2002, a destroy of
// 2002 is sent on as 2001.
void RoomServer::OnDestroy(Peer& p, ByteReader& r) {
  int view = r.Int32();
  if (!r.ok() || !r.atEnd()) return (void)Malformed(p, "destroy", r.ok() ? "trailing bytes" : r.error());
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "destroy outside a room");
  Room& room = *p.room;
  auto vi = room.viewInstance.find(view);
  int target = view;
  bool instance = vi != room.viewInstance.end();
  if (instance) {
    target = vi->second;
    if (EffectiveOwner(room, target) != p.number && p.number != room.master)
      return Refuse(p, RoomError::NotAllowed, Format("destroy of view {0}: neither its owner nor the master client", view));
    // The instance is moved out first, since its list of views is still needed after the entry is
    // erased.
    Instance inst = std::move(room.instances[target]);
    room.instances.erase(target);
    std::unordered_set<int> gone(inst.views.begin(), inst.views.end());
    for (int v : inst.views) {
      room.viewInstance.erase(v);
      room.owners.erase(v);
    }
    // This drops the kept instantiation too, so later joiners never see the object and no destroy
    // has to be kept for them.
    DropKeptCallsOf(room, [&](const Kept& k) { return k.kind != Kept::SceneDestroy && gone.count(k.view) > 0; });
  } else if (view >= 1 && view <= kMaxSceneViewId) {
    if (EffectiveOwner(room, view) != p.number && p.number != room.master)
      return Refuse(p, RoomError::NotAllowed, Format("destroy of scene view {0}: only its owner or the master client", view));
    room.owners.erase(view);
    // Also removes an earlier kept destroy of the same view, so destroying it repeatedly does not
    // pile up entries.
    DropKeptCallsOf(room, [&](const Kept& k) { return k.view == view; });
  } else {
    return Refuse(p, RoomError::NotFound, Format("destroy: no view {0}", view));
  }
  auto relay = Encode(msg::DestroyRelay, [&](ByteWriter& w) {
    w.VarI(p.number);
    w.VarI(target);
  });
  // A scene view is not created by any kept message, so joiners can learn just from a kept destroy
  // that it is gone. It is added after the clean-up above, which would otherwise remove it.
  if (!instance) Keep(room, Kept{Kept::SceneDestroy, p.number, target, relay});
  SendTo(room, p.number, Channel::Reliable, relay);
}

void RoomServer::OnOwnership(Peer& p, ByteReader& r) {
  int view = r.Int32();
  int owner = r.Int32();
  if (!r.ok() || !r.atEnd()) return (void)Malformed(p, "ownership", r.ok() ? "trailing bytes" : r.error());
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "ownership outside a room");
  Room& room = *p.room;
  if (!ViewKnown(room, view)) return Refuse(p, RoomError::NotFound, Format("ownership: no view {0}", view));
  // 0 is accepted without a lookup, as it means the room and not a player.
  if (owner != 0 && !room.players.count(owner))
    return Refuse(p, RoomError::NotFound, Format("ownership of view {0}: no player {1}", view, owner));
  if (EffectiveOwner(room, view) != p.number && p.number != room.master)
    return Refuse(p, RoomError::NotAllowed, Format("ownership of view {0}: neither its owner nor the master client", view));
  // For a scene view, no entry already means the room. For an instantiated one the 0 has to be
  // stored, because without an entry the view would fall back to its creator.
  if (owner == 0 && !room.viewInstance.count(view)) room.owners.erase(view);
  else room.owners[view] = owner;
  SendTo(room, 0, Channel::Reliable, Encode(msg::OwnershipRelay, [&](ByteWriter& w) {
           w.VarI(p.number);
           w.VarI(view);
           w.VarI(owner);
         }));
}

// Removes kept remote calls for later joiners; kept instantiations and scene destroys are left
// alone in every scope. The master may remove any of them, others just their own calls or those on
// views they control. A successful removal gets no reply.
void RoomServer::OnRemoveKept(Peer& p, ByteReader& r) {
  uint8_t scope = r.U8();
  int arg = r.Int32();
  if (!r.ok() || !r.atEnd() || scope > static_cast<uint8_t>(KeptScope::View))
    return (void)Malformed(p, "kept-call removal", r.ok() ? "bad scope" : r.error());
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "kept-call removal outside a room");
  Room& room = *p.room;
  bool master = p.number == room.master;
  switch (static_cast<KeptScope>(scope)) {
    case KeptScope::All:
      if (!master) return Refuse(p, RoomError::NotAllowed, "removing every kept call: only the master client");
      DropKeptCallsOf(room, [](const Kept& k) { return k.kind == Kept::Call; });
      break;
    case KeptScope::Player:
      if (!master && arg != p.number)
        return Refuse(p, RoomError::NotAllowed, Format("removing the kept calls of player {0}: only they or the master client", arg));
      DropKeptCallsOf(room, [&](const Kept& k) { return k.kind == Kept::Call && k.sender == arg; });
      break;
    case KeptScope::View:
      if (!master && EffectiveOwner(room, arg) != p.number)
        return Refuse(p, RoomError::NotAllowed, Format("removing the kept calls of view {0}: only its owner or the master client", arg));
      DropKeptCallsOf(room, [&](const Kept& k) { return k.kind == Kept::Call && k.view == arg; });
      break;
  }
}

void RoomServer::OnStream(Peer& p, ByteReader& r, const uint8_t* body, size_t len) {
  double sent = r.F64();
  size_t payloadAt = r.position();
  int view = r.Int32();
  r.VarU();
  r.SkipValues();
  if (!r.ok()) return (void)Malformed(p, "stream", r.error());
  if (!r.atEnd()) return (void)Malformed(p, "stream", "trailing bytes");
  if (!p.room) return;  // a stream still in flight after leaving
  Room& room = *p.room;
  // Counted as refused and logged, but without a Notice to the client. A stream can still be on
  // its way when its view changes hands, so this can happen to a client that did nothing wrong.
  if (!ViewKnown(room, view) || EffectiveOwner(room, view) != p.number) {
    stats_.refused++;
    if (AllowLog(p)) log::WarningF("Room server: stream of view {0} from player {1}, who does not own it, dropped", view, p.number);
    return;
  }
  auto& relay = EncodeRelay(relay_, msg::StreamRelay, p.number, ClampSentTime(sent), body + payloadAt, len - payloadAt);
  if (!SpendRelay(p, relay.size(), room.players.size() - 1, "stream")) return;
  SendTo(room, p.number, Channel::Unreliable, relay);
}

void RoomServer::OnEvent(Peer& p, Channel ch, ByteReader& r, const uint8_t* body, size_t len) {
  uint8_t code = r.U8();
  uint8_t group = r.U8();
  double sent = r.F64();
  size_t payloadAt = r.position();
  r.SkipValues();
  if (!r.ok()) return (void)Malformed(p, "event", r.error());
  if (!r.atEnd()) return (void)Malformed(p, "event", "trailing bytes");
  if (code > kMaxEventCode || group > static_cast<uint8_t>(ReceiverGroup::MasterClient))
    return (void)Malformed(p, "event", "bad code or group");
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "event outside a room");
  Room& room = *p.room;
  // The relay carries the code after the send time and no receiver group.
  relay_.clear();
  // Written step by step and not with EncodeRelay, because the code moves behind the send time and
  // so is not part of an unchanged payload.
  size_t m = relay_.BeginMessage(msg::EventRelay);
  relay_.VarI(p.number);
  relay_.F64(ClampSentTime(sent));
  relay_.U8(code);
  relay_.Raw(body + payloadAt, len - payloadAt);
  relay_.EndMessage(m);
  const auto& relay = relay_.bytes();
  auto g = static_cast<ReceiverGroup>(group);
  size_t receivers = g == ReceiverGroup::MasterClient ? 1 : g == ReceiverGroup::All ? room.players.size() : room.players.size() - 1;
  if (!SpendRelay(p, relay.size(), receivers, "event")) return;
  switch (static_cast<ReceiverGroup>(group)) {
    case ReceiverGroup::Others: SendTo(room, p.number, ch, relay); break;
    case ReceiverGroup::All: SendTo(room, 0, ch, relay); break;
    case ReceiverGroup::MasterClient: {
      auto m = room.players.find(room.master);
      if (m != room.players.end())
        if (Peer* q = FindPeer(m->second)) SendTo(*q, ch, relay);
      break;
    }
  }
}

// Changes the master in two ways: the present master hands over to any player in the room, or the
// first other player takes over for itself once the master has been silent too long.
void RoomServer::OnSetMaster(Peer& p, ByteReader& r) {
  int number = r.Int32();
  if (!r.ok() || !r.atEnd()) return (void)Malformed(p, "master switch", r.ok() ? "trailing bytes" : r.error());
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "master switch outside a room");
  Room& room = *p.room;
  if (!room.players.count(number)) return Refuse(p, RoomError::NotFound, Format("master switch: no player {0}", number));
  if (p.number == room.master) return SetMaster(room, number);
  // Anyone else only takes over from a frozen master: for itself, first in line, and only when
  // this server has not heard the master for the match's disconnect time-out.
  if (number != p.number)
    return Refuse(p, RoomError::NotAllowed, Format("master switch to player {0}: only the master client hands over", number));
  // Next in line is the first entry in players that is not the master, so two clients that notice
  // the silence together cannot both take over from it.
  int next = 0;
  for (auto& [n, id] : room.players)
    if (n != room.master) {
      next = n;
      break;
    }
  if (p.number != next)
    return Refuse(p, RoomError::NotAllowed, Format("master take-over: player {0} is first in line", next));
  auto m = room.players.find(room.master);
  Peer* master = m == room.players.end() ? nullptr : FindPeer(m->second);
  // With no peer found for the master, the silence is set just above the limit, so the take-over
  // goes through.
  double silent = master ? now_ - master->lastHeard : settings_.masterTakeOverSilence + 1;
  // Silence equal to the limit is still refused: with a limit of 10 seconds, 10.0 is too early and
  // 10.1 is enough.
  if (silent <= settings_.masterTakeOverSilence)
    return Refuse(p, RoomError::NotAllowed,
                  Format("master take-over: the master was heard {0:F1} s ago, within {1} s", silent,
                         settings_.masterTakeOverSilence));
  log::InfoF("Room server: player {0} takes over room {1} from master {2}, silent for {3:F1} s", p.number,
             ForLog(room.name), room.master, silent);
  // The old master stays in the room as an ordinary player and gets the change like everyone else.
  SetMaster(room, p.number);
}

void RoomServer::OnSetRoomFlags(Peer& p, ByteReader& r) {
  uint8_t mask = r.U8();
  uint8_t values = r.U8();
  if (!r.ok() || !r.atEnd()) return (void)Malformed(p, "room flags", r.ok() ? "trailing bytes" : r.error());
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "room flags outside a room");
  Room& room = *p.room;
  // Flags outside the mask keep their present value. In a room that is open and visible, mask 1
  // with values 0 closes it and leaves it visible.
  bool open = (mask & room_flags::Open) ? (values & room_flags::Open) != 0 : room.open;
  bool visible = (mask & room_flags::Visible) ? (values & room_flags::Visible) != 0 : room.visible;
  if (open == room.open && visible == room.visible) return;  // already so: nothing to allow
  if (p.number != room.master) return Refuse(p, RoomError::NotAllowed, "room flags: only the master client");
  room.open = open;
  room.visible = visible;
  log::InfoF("Room server: room {0} is now {1} and {2}", ForLog(room.name), open ? "open" : "closed", visible ? "visible" : "hidden");
  uint8_t f = static_cast<uint8_t>((open ? room_flags::Open : 0) | (visible ? room_flags::Visible : 0));
  // The complete flags go to every member, the sender included, and not just the ones that
  // changed.
  SendTo(room, 0, Channel::Reliable, Encode(msg::RoomFlags, [&](ByteWriter& w) { w.U8(f); }));
}

void RoomServer::OnKick(Peer& p, ByteReader& r) {
  int number = r.Int32();
  if (!r.ok() || !r.atEnd()) return (void)Malformed(p, "kick", r.ok() ? "trailing bytes" : r.error());
  if (!p.room) return Refuse(p, RoomError::NotAllowed, "kick outside a room");
  Room& room = *p.room;
  if (p.number != room.master) return Refuse(p, RoomError::NotAllowed, "kick: only the master client");
  auto it = room.players.find(number);
  // The master cannot kick itself, so the room keeps at least one player and is not deleted by the
  // call below.
  if (it == room.players.end() || number == p.number) return Refuse(p, RoomError::NotFound, Format("kick: no other player {0}", number));
  // Only the room is left: the kicked client is told why, stays connected and may send another
  // join.
  if (Peer* q = FindPeer(it->second)) LeaveRoom(*q, LeaveReason::Kicked, true);
}

}  // namespace engine::room
