// Joining, creating and leaving rooms; the room's players, master client and flags.
#include "engine/net/room_client.h"

#include "engine/net/room_client_internal.h"

namespace engine::room {

namespace {
uint8_t Flags(bool open, bool visible) {
  return static_cast<uint8_t>((open ? room_flags::Open : 0) | (visible ? room_flags::Visible : 0));
}
}  // namespace

bool RoomClient::JoinRoom(const std::string& name) {
  RoomOptions o;
  return JoinImpl(JoinMode::Join, name, o);
}
bool RoomClient::CreateRoom(const std::string& name, const RoomOptions& options) {
  return JoinImpl(JoinMode::Create, name, options);
}
bool RoomClient::JoinOrCreateRoom(const std::string& name, const RoomOptions& options) {
  return JoinImpl(JoinMode::JoinOrCreate, name, options);
}

// Shared path of the three public join calls. Returning true means the request was accepted, not
// that the room was joined. Online it queues a Join message and enters Joining, and OnJoinResult
// finishes the work; offline it fills in the room itself at once.
bool RoomClient::JoinImpl(JoinMode mode, const std::string& name, const RoomOptions& options) {
  // The limit counts bytes, so a name in multi-byte characters reaches it with fewer characters.
  if (name.empty() || name.size() > kMaxNameBytes) return Refuse(Format("Joining room \"{0}\" failed: invalid room name", name));
  if (state_ != ClientState::ConnectedToMaster)
    return Refuse(Format("Joining room {0} failed: {1}", name, inRoom() ? "already in a room" : "not connected to the room server"));
  // The count travels as one byte, so it is clamped before the cast: 300 becomes 255 and -1
  // becomes 0 instead of wrapping.
  int maxPlayers = std::clamp(options.maxPlayers, 0, 255);
  if (offline_) {
    // Must come before the fields below, since it clears the name, the players and the local
    // number they set.
    ResetRoom();
    roomName_ = name;
    local_ = 1;
    SetMasterNumber(1);
    players_[1] = nickname_;
    NoteRoster();
    roomMaxPlayers_ = maxPlayers;
    roomOpen_ = options.isOpen;
    roomVisible_ = options.isVisible;
    SetState(ClientState::InRoom);
    bool created = mode != JoinMode::Join;
    // The callbacks wait for the next Dispatch, so the caller gets its return value first, as it
    // does online. The room may have been left again by then, hence the inRoom test inside.
    QueueLocal([this, created] {
      if (!inRoom()) return;
      if (created) {
        ForTargets([](RoomCallbacks& c) { c.OnCreatedRoom(); });
        createdRoom.Raise();
      }
      ForTargets([](RoomCallbacks& c) { c.OnJoinedRoom(); });
      joinedRoom.Raise();
    });
    return true;
  }
  Queue(Channel::Reliable, msg::Join, [&](ByteWriter& w) {
    w.U8(static_cast<uint8_t>(mode));
    w.Str(name);
    w.U8(static_cast<uint8_t>(maxPlayers));
    w.U8(Flags(options.isOpen, options.isVisible));
  });
  joinMode_ = mode;
  // Leaving ConnectedToMaster makes a second join refuse until this one is answered, and
  // OnJoinResult acts on an answer only while the state is Joining.
  SetState(ClientState::Joining);
  return true;
}

// Offline the room is torn down here and only the callback is queued. Online this only asks:
// players and objects stay until the LeftRoom message reaches Handle, which runs the same
// LeaveCleanup.
bool RoomClient::LeaveRoom() {
  if (!inRoom()) return Refuse("LeaveRoom failed: not in a room");
  if (offline_) {
    LeaveCleanup();
    SetState(ClientState::ConnectedToMaster);
    QueueLocal([this] {
      ForTargets([](RoomCallbacks& c) { c.OnLeftRoom(); });
      leftRoom.Raise();
    });
    return true;
  }
  Queue(Channel::Reliable, msg::Leave, [](ByteWriter&) {});
  SetState(ClientState::Leaving);
  return true;
}

bool RoomClient::SetRoomOpen(bool open) { return SetRoomFlag(room_flags::Open, open, roomOpen_, "SetRoomOpen"); }

bool RoomClient::SetRoomVisible(bool visible) {
  return SetRoomFlag(room_flags::Visible, visible, roomVisible_, "SetRoomVisible");
}

// The reference to the current value is written only offline. Online it changes when the server's
// RoomFlags message arrives, so a getter still shows the old value right after a successful call.
bool RoomClient::SetRoomFlag(uint8_t flag, bool on, bool& current, const char* what) {
  if (!inRoom()) return Refuse(std::string(what) + " failed: not in a room");
  if (on == current) return true;
  if (offline_) {
    current = on;
    return true;
  }
  if (!isMasterClient()) return Refuse(std::string(what) + " failed: only the master client changes the room");
  Queue(Channel::Reliable, msg::SetRoomFlags, [&](ByteWriter& w) {
    // The first byte names the flag to change and the second holds its new value: closing the room
    // sends Open followed by 0, which leaves Visible untouched.
    w.U8(flag);
    w.U8(on ? flag : 0);
  });
  return true;
}

std::vector<Player> RoomClient::players() const {
  std::vector<Player> out;
  for (auto& [n, nick] : players_) out.push_back(FindPlayer(n));
  return out;
}

// An unknown number gives an empty Player; SenderOf is the call that still keeps the number.
Player RoomClient::FindPlayer(int number) const {
  auto it = players_.find(number);
  if (it == players_.end()) return {};
  return Player{number, it->second, number == master_, number == local_};
}

// Fills senders_ so that the index equals the player number. With players 1 and 4 it makes five
// entries, 0 to 4; 2 and 3 hold what SenderMade gives for unlisted players.
void RoomClient::MakeSenders() const {
  // Every number listed, the master's and the local one, up to the highest of them.
  int last = std::max(master_, local_);
  if (!players_.empty()) last = std::max(last, players_.rbegin()->first);
  last = std::min(last, kKeptSenders - 1);
  senders_.clear();
  for (int n = 0; n <= last; ++n) senders_.push_back(MessageInfo{SenderMade(n)});
  sendersMade_ = true;
}

Player RoomClient::SenderOf(int number) const {
  // While a handler reads a kept info the kept ones stay as they are: a stale list is not read.
  if (number > 0 && number < kKeptSenders && (sendersMade_ || !keptInUse_)) {
    if (!sendersMade_) MakeSenders();
    // A number above the highest listed one has no entry and is made on the spot below.
    if (static_cast<size_t>(number) < senders_.size()) return senders_[static_cast<size_t>(number)].sender;
  }
  return SenderMade(number);
}

// Unlike FindPlayer it keeps the number of a player who is not listed, so a message from someone
// who has left can still be attributed. Number 0 stays an empty Player.
Player RoomClient::SenderMade(int number) const {
  Player p = FindPlayer(number);
  if (!p && number != 0) {
    p.number = number;
    p.isMaster = number == master_;
    p.isLocal = number == local_;
  }
  return p;
}

Player RoomClient::localPlayer() const { return FindPlayer(local_); }
Player RoomClient::masterClient() const { return FindPlayer(master_); }
// Outside a room both numbers are 0, so without the first test a client in no room would count as
// master.
bool RoomClient::isMasterClient() const { return local_ != 0 && master_ == local_; }

// The local master number does not change here; OnMasterChanged sets it when the server announces
// the switch. Naming the present master succeeds without sending.
bool RoomClient::SetMasterClient(int number) {
  if (!inRoom()) return Refuse("SetMasterClient failed: not in a room");
  if (!players_.count(number)) return Refuse(Format("SetMasterClient failed: no player {0} in the room", number));
  if (number == master_ || offline_) return true;
  Queue(Channel::Reliable, msg::SetMaster, [&](ByteWriter& w) { w.VarI(number); });
  return true;
}

bool RoomClient::KickPlayer(int number) {
  if (!inRoom()) return Refuse("KickPlayer failed: not in a room");
  if (!isMasterClient()) return Refuse("KickPlayer failed: only the master client kicks");
  if (number == local_ || !players_.count(number)) return Refuse(Format("KickPlayer failed: no other player {0}", number));
  Queue(Channel::Reliable, msg::Kick, [&](ByteWriter& w) { w.VarI(number); });
  return true;
}

void RoomClient::ResetRoom() {
  players_.clear();
  local_ = 0;
  NoteRoster();
  SetMasterNumber(0);
  roomName_.clear();
  roomMaxPlayers_ = 0;
  roomOpen_ = true;
  roomVisible_ = true;
  nextAlloc_ = 1;
}

// Leaving a room takes its objects away; scene views stay, back with the room.
void RoomClient::LeaveCleanup() {
  // Destroying an instance erases entries from views_, so the walk runs over a copy of the
  // references.
  std::vector<Ref<RoomView>> views;
  for (auto& e : views_) views.push_back(e.view);
  for (auto& ref : views) {
    RoomView* v = ref.get();
    if (!v) continue;
    if (v->instantiated_) {
      // DestroyInstance unregisters every view under the instance's root, so later siblings in the
      // copy arrive here unregistered and must not destroy it again.
      if (v->registered_) DestroyInstance(*v);
    } else {
      SetViewOwner(*v, 0);
      // Sequence numbers belong to one room. If 500 stayed from player 2, the stream numbered 1
      // from the next room's player 2 would be dropped as overtaken.
      v->inSender_ = 0;
      v->inSeq_ = 0;
    }
  }
  ResetRoom();
}

// A success is read completely into locals before a member changes, so a malformed answer leaves
// the room fields as they were.
void RoomClient::OnJoinResult(ByteReader& r) {
  auto error = static_cast<RoomError>(r.U8());
  if (error != RoomError::None) {
    auto mode = static_cast<JoinMode>(r.U8());
    std::string text = r.Str();
    if (state_ != ClientState::Joining) return;
    // Set before the callbacks, so a failure handler can start another join straight away.
    SetState(ClientState::ConnectedToMaster);
    ctx_.logger().Warning(Format("Joining a room failed ({0}): {1}", RoomErrorName(error), text));
    // JoinOrCreate failures are reported as join failures; only a plain Create raises the create
    // event.
    if (mode == JoinMode::Create) {
      ForTargets([&](RoomCallbacks& c) { c.OnCreateRoomFailed(error, text); });
      createRoomFailed.Raise(error, text);
    } else {
      ForTargets([&](RoomCallbacks& c) { c.OnJoinRoomFailed(error, text); });
      joinRoomFailed.Raise(error, text);
    }
    return;
  }
  bool created = r.U8() != 0;
  std::string name = r.Str();
  int local = r.Int32();
  int master = r.Int32();
  int maxPlayers = r.U8();
  uint8_t flags = r.U8();
  uint64_t n = r.VarU();
  std::map<int, std::string> players;
  // The reader's state bounds the loop: a huge count with a short body ends at the first failed
  // read.
  for (uint64_t i = 0; i < n && r.ok(); ++i) {
    int number = r.Int32();
    players[number] = r.Str();
  }
  // The local player must be in the list, because localPlayer looks it up there.
  if (!r.ok() || !r.atEnd() || !players.count(local)) {
    Dropped("Malformed join answer from the room server, dropped");
    // The wait has to end even on a malformed answer; left in Joining, JoinImpl would refuse
    // further joins.
    if (state_ == ClientState::Joining) {
      SetState(ClientState::ConnectedToMaster);
      ForTargets([](RoomCallbacks& c) { c.OnJoinRoomFailed(RoomError::InvalidRequest, "malformed answer"); });
      joinRoomFailed.Raise(RoomError::InvalidRequest, "malformed answer");
    }
    return;
  }
  if (state_ != ClientState::Joining) return;
  ResetRoom();
  roomName_ = name;
  local_ = local;
  SetMasterNumber(master);
  roomMaxPlayers_ = maxPlayers;
  roomOpen_ = flags & room_flags::Open;
  roomVisible_ = flags & room_flags::Visible;
  players_ = std::move(players);
  NoteRoster();
  SetState(ClientState::InRoom);
  nextSerialize_ = Now();
  ctx_.logger().Info(Format("Joined room {0} as player {1}", roomName_, local_));
  if (created) {
    ForTargets([](RoomCallbacks& c) { c.OnCreatedRoom(); });
    createdRoom.Raise();
  }
  ForTargets([](RoomCallbacks& c) { c.OnJoinedRoom(); });
  joinedRoom.Raise();
}

// Updates roster, master and view owners first and raises events afterwards, so handlers see the
// room as it is without the player. Events run in the order player left, master switched,
// ownership changed.
void RoomClient::OnPlayerLeft(int n, int master) {
  // Taken before the erase, while the nickname can still be looked up.
  Player left = SenderOf(n);
  int oldMaster = master_;
  Player oldMasterPlayer = oldMaster == n ? left : FindPlayer(oldMaster);
  players_.erase(n);
  NoteRoster();
  if (players_.count(master)) SetMasterNumber(master);
  // Its objects go with it; what it owned goes back to the room.
  std::vector<Ref<RoomView>> gone, reverted;
  // Views are only sorted into lists here, because destroying them and running handlers can change
  // views_.
  for (auto& e : views_) {
    RoomView* v = e.view.get();
    if (!v) continue;
    // Room objects outlive their creator, and so do views the player merely owned; those fall to
    // the branch below.
    if (v->instantiated_ && v->creator_ == n && !v->roomObject_) {
      gone.push_back(e.view);
    } else if (v->owner_ == n) {
      v->owner_ = 0;
      // The list's own entry (the view is the one listed under its id: it was found there).
      e.owner = 0;
      reverted.push_back(e.view);
    }
  }
  for (auto& ref : gone)
    if (RoomView* v = ref.get(); v && v->registered_) DestroyInstance(*v);
  ForTargets([&](RoomCallbacks& c) { c.OnPlayerLeft(left); });
  playerLeft.Raise(left);
  if (master_ != oldMaster) {
    Player now = masterClient();
    ctx_.logger().Info(Format("Master client is now player {0}", master_));
    ForTargets([&](RoomCallbacks& c) { c.OnMasterClientSwitched(now); });
    masterClientSwitched.Raise(now);
    // Owner 0 means the master controls the view, so these changed hands with the master. If
    // master 1 leaves and 2 follows, a room view is reported here as going from 1 to 2, while
    // views player 1 owned directly are left to the last loop and so reported once.
    std::vector<Ref<RoomView>> roomOwned;
    for (auto& e : views_)
      if (RoomView* v = e.view.get(); v && v->owner_ == 0 &&
                                      std::find(reverted.begin(), reverted.end(), e.view) == reverted.end())
        roomOwned.push_back(e.view);
    for (auto& ref : roomOwned)
      if (RoomView* v = ref.get()) RaiseOwnership(*v, now, oldMasterPlayer);
  }
  for (auto& ref : reverted)
    if (RoomView* v = ref.get()) RaiseOwnership(*v, v->owner(), left);
}

// A repeated notice for the present master raises nothing. Views with owner 0 keep that stored
// value, yet their controller changes, so each gets an ownership event.
void RoomClient::OnMasterChanged(int master) {
  if (!players_.count(master) || master == master_) return;
  Player before = masterClient();
  SetMasterNumber(master);
  Player now = masterClient();
  ctx_.logger().Info(Format("Master client is now player {0}", master_));
  ForTargets([&](RoomCallbacks& c) { c.OnMasterClientSwitched(now); });
  masterClientSwitched.Raise(now);
  std::vector<Ref<RoomView>> roomOwned;
  for (auto& e : views_)
    if (RoomView* v = e.view.get(); v && v->owner_ == 0) roomOwned.push_back(e.view);
  for (auto& ref : roomOwned)
    if (RoomView* v = ref.get()) RaiseOwnership(*v, now, before);
}

}  // namespace engine::room
