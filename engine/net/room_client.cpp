#include "engine/net/room_client.h"

#include <algorithm>
#include <cmath>

#include "engine/core/node.h"
#include "engine/net/enet_transport.h"
#include "engine/net/loopback.h"

namespace engine::room {

const char* StateName(ClientState s) {
  switch (s) {
    case ClientState::Disconnected: return "Disconnected";
    case ClientState::Connecting: return "Connecting";
    case ClientState::ConnectedToMaster: return "ConnectedToMaster";
    case ClientState::Joining: return "Joining";
    case ClientState::InRoom: return "InRoom";
    case ClientState::Leaving: return "Leaving";
    case ClientState::Disconnecting: return "Disconnecting";
  }
  return "?";
}

namespace {
constexpr double kPingInterval = 1.0;
constexpr double kDisconnectWait = 3.0;
constexpr size_t kMaxNameBytes = 128;
constexpr size_t kMaxNicknameBytes = 64;
constexpr size_t kClockSamples = 8;
}  // namespace

// A template rather than a std::function: the bodies capture more locals than its inline
// storage holds, so every queued message would allocate.
template <class F>
void RoomClient::Queue(Channel ch, uint8_t kind, F&& body) {
  ByteWriter& w = Dest(ch);
  size_t before = w.size();
  size_t mark = w.BeginMessage(kind);
  body(w);
  w.EndMessage(mark);
  if (holdDepth_ == 0) CutFrame(ch, before);
}

RoomClient::RoomClient(Context& ctx) : ctx_(ctx) {
  limits_.maxString = maxMessageBytes_;
  clockSamples_.reserve(kClockSamples + 1);
}

RoomClient::~RoomClient() = default;

void RoomClient::UseLoopback(LoopbackServer& server) { factory_ = server.Factory(); }

void RoomClient::UseEnet(std::string host, uint16_t port) {
  factory_ = [host = std::move(host), port] { return std::unique_ptr<ClientTransport>(new EnetTransport(host, port)); };
}

void RoomClient::SetSendRate(int perSecond) { sendRate_ = std::clamp(perSecond, 1, 1000); }
void RoomClient::SetSerializationRate(int perSecond) { serializeRate_ = std::clamp(perSecond, 1, 1000); }

void RoomClient::SetNickname(std::string name) {
  if (name.size() > kMaxNicknameBytes) {
    ctx_.logger().Error(Format("Nickname \"{0}\" is longer than {1} bytes, cut", name, kMaxNicknameBytes));
    name.resize(kMaxNicknameBytes);
  }
  if (name == nickname_) return;
  nickname_ = name;
  if (offline_) {
    if (local_) players_[local_] = nickname_;
    return;
  }
  if (state_ == ClientState::ConnectedToMaster || state_ == ClientState::Joining || state_ == ClientState::InRoom)
    Queue(Channel::Reliable, msg::SetNickname, [&](ByteWriter& w) { w.Str(nickname_); });
}

void RoomClient::SetDisconnectTimeout(double seconds) {
  disconnectTimeout_ = seconds;
  if (transport_ && seconds > 0) transport_->SetTimeout(seconds);
}

bool RoomClient::connected() const {
  if (offline_) return true;
  return state_ == ClientState::ConnectedToMaster || state_ == ClientState::Joining || state_ == ClientState::InRoom ||
         state_ == ClientState::Leaving;
}

bool RoomClient::Refuse(const std::string& text) {
  ctx_.logger().Error(text);
  return false;
}

void RoomClient::Dropped(const std::string& text, bool warning) {
  stats_.dropped++;
  if (warning) ctx_.logger().Warning(text);
  else ctx_.logger().Error(text);
}

// ---- callbacks ----

void RoomClient::AddTarget(Component* c, RoomCallbacks* cb) {
  for (auto& t : targets_)
    if (t.callbacks == cb && t.component.get() == c) return;
  targets_.push_back({Ref<Component>(c), cb});
}

void RoomClient::RemoveCallbackTarget(RoomCallbacks* target) {
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](const TargetEntry& t) { return t.callbacks == target; }),
                 targets_.end());
}

template <class F>
void RoomClient::ForTargets(F&& f) {
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const TargetEntry& t) { return !t.component; }),
                 targets_.end());
  auto copy = targets_;  // a callback may add or remove targets
  for (auto& t : copy) {
    if (!t.component) continue;
    bool still = std::any_of(targets_.begin(), targets_.end(), [&](const TargetEntry& e) { return e.callbacks == t.callbacks; });
    if (still) f(*t.callbacks);
  }
}

void RoomClient::RaiseOwnership(RoomView& view, const Player& now, const Player& before) {
  Ref<RoomView> ref(&view);
  ForTargets([&](RoomCallbacks& c) {
    if (RoomView* v = ref.get()) c.OnOwnershipTransferred(*v, now, before);
  });
  if (RoomView* v = ref.get()) ownershipTransferred.Raise(*v, now, before);
}

// ---- connection ----

bool RoomClient::Connect(const std::string& version) {
  if (offline_) return Refuse("Connect to the room server failed: the room client is in offline mode");
  if (state_ != ClientState::Disconnected) {
    ctx_.logger().Warning(Format("Connect to the room server ignored: already {0}", StateName(state_)));
    return false;
  }
  if (!factory_) return Refuse("Connect to the room server failed: no transport is set");
  if (version.size() > 64) return Refuse("Connect to the room server failed: game version too long");
  transport_ = factory_();
  if (!transport_ || !transport_->Connect()) {
    transport_.reset();
    return Refuse("Connect to the room server failed: the transport could not start");
  }
  if (disconnectTimeout_ > 0) transport_->SetTimeout(disconnectTimeout_);
  gameVersion_ = version;
  state_ = ClientState::Connecting;
  transportUp_ = false;
  pendingCause_ = DisconnectCause::None;
  lastCause_ = DisconnectCause::None;
  clockKnown_ = false;
  rttKnown_ = false;
  clockSamples_.clear();
  lastServerTime_ = 0;
  srtt_ = rttVar_ = 0;
  nextSend_ = nextPing_ = Now();
  return true;
}

void RoomClient::Disconnect() {
  if (offline_) {
    bool wasInRoom = inRoom();
    if (wasInRoom) LeaveCleanup();
    offline_ = false;
    state_ = ClientState::Disconnected;
    lastCause_ = DisconnectCause::ClientDisconnect;
    QueueLocal([this, wasInRoom] {
      if (wasInRoom) {
        ForTargets([](RoomCallbacks& c) { c.OnLeftRoom(); });
        leftRoom.Raise();
      }
      ForTargets([](RoomCallbacks& c) { c.OnDisconnected(DisconnectCause::ClientDisconnect); });
      disconnected.Raise(DisconnectCause::ClientDisconnect);
    });
    return;
  }
  if (state_ == ClientState::Disconnected || state_ == ClientState::Disconnecting || !transport_) return;
  Flush();
  pendingCause_ = DisconnectCause::ClientDisconnect;
  state_ = ClientState::Disconnecting;
  transport_->Disconnect();
  transport_->Flush();
  disconnectDeadline_ = Now() + kDisconnectWait;
}

bool RoomClient::SetOfflineMode(bool on) {
  if (on == offline_) return true;
  if (on) {
    if (state_ != ClientState::Disconnected) return Refuse("Offline mode can not be switched on while connected to the room server");
    offline_ = true;
    state_ = ClientState::ConnectedToMaster;
    QueueLocal([this] {
      if (!offline_) return;
      ForTargets([](RoomCallbacks& c) { c.OnConnectedToMaster(); });
      connectedToMaster.Raise();
    });
    return true;
  }
  Disconnect();
  return true;
}

void RoomClient::HandleDisconnected(DisconnectCause cause) {
  DisconnectCause c = pendingCause_ != DisconnectCause::None ? pendingCause_ : cause;
  pendingCause_ = DisconnectCause::None;
  ClientState was = state_;
  transport_.reset();
  transportUp_ = false;
  clockKnown_ = false;
  rttKnown_ = false;
  clockSamples_.clear();
  for (auto& w : out_) w.clear();
  if (was == ClientState::Disconnected) return;
  lastCause_ = c;
  if (was == ClientState::Connecting) {
    state_ = ClientState::Disconnected;
    ctx_.logger().Warning(Format("Connecting to the room server failed: {0}", CauseName(c)));
    ForTargets([&](RoomCallbacks& cb) { cb.OnConnectFailed(c); });
    connectFailed.Raise(c);
    return;
  }
  bool wasInRoom = local_ != 0;
  if (wasInRoom) LeaveCleanup();
  state_ = ClientState::Disconnected;
  if (wasInRoom) {
    ForTargets([](RoomCallbacks& cb) { cb.OnLeftRoom(); });
    leftRoom.Raise();
  }
  if (c == DisconnectCause::ClientDisconnect) ctx_.logger().Info("Disconnected from the room server");
  else ctx_.logger().Warning(Format("Disconnected from the room server: {0}", CauseName(c)));
  ForTargets([&](RoomCallbacks& cb) { cb.OnDisconnected(c); });
  disconnected.Raise(c);
}

// ---- rooms ----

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

bool RoomClient::JoinImpl(JoinMode mode, const std::string& name, const RoomOptions& options) {
  if (name.empty() || name.size() > kMaxNameBytes) return Refuse(Format("Joining room \"{0}\" failed: invalid room name", name));
  if (state_ != ClientState::ConnectedToMaster)
    return Refuse(Format("Joining room {0} failed: {1}", name, inRoom() ? "already in a room" : "not connected to the room server"));
  int maxPlayers = std::clamp(options.maxPlayers, 0, 255);
  if (offline_) {
    ResetRoom();
    roomName_ = name;
    local_ = 1;
    master_ = 1;
    players_[1] = nickname_;
    roomMaxPlayers_ = maxPlayers;
    roomOpen_ = options.isOpen;
    roomVisible_ = options.isVisible;
    state_ = ClientState::InRoom;
    bool created = mode != JoinMode::Join;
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
  state_ = ClientState::Joining;
  return true;
}

bool RoomClient::LeaveRoom() {
  if (!inRoom()) return Refuse("LeaveRoom failed: not in a room");
  if (offline_) {
    LeaveCleanup();
    state_ = ClientState::ConnectedToMaster;
    QueueLocal([this] {
      ForTargets([](RoomCallbacks& c) { c.OnLeftRoom(); });
      leftRoom.Raise();
    });
    return true;
  }
  Queue(Channel::Reliable, msg::Leave, [](ByteWriter&) {});
  state_ = ClientState::Leaving;
  return true;
}

bool RoomClient::SetRoomOpen(bool open) { return SetRoomFlag(room_flags::Open, open, roomOpen_, "SetRoomOpen"); }

bool RoomClient::SetRoomVisible(bool visible) {
  return SetRoomFlag(room_flags::Visible, visible, roomVisible_, "SetRoomVisible");
}

bool RoomClient::SetRoomFlag(uint8_t flag, bool on, bool& current, const char* what) {
  if (!inRoom()) return Refuse(std::string(what) + " failed: not in a room");
  if (on == current) return true;
  if (offline_) {
    current = on;
    return true;
  }
  if (!isMasterClient()) return Refuse(std::string(what) + " failed: only the master client changes the room");
  Queue(Channel::Reliable, msg::SetRoomFlags, [&](ByteWriter& w) {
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

Player RoomClient::FindPlayer(int number) const {
  auto it = players_.find(number);
  if (it == players_.end()) return {};
  return Player{number, it->second, number == master_, number == local_};
}

Player RoomClient::SenderOf(int number) const {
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
bool RoomClient::isMasterClient() const { return local_ != 0 && master_ == local_; }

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
  master_ = 0;
  roomName_.clear();
  roomMaxPlayers_ = 0;
  roomOpen_ = true;
  roomVisible_ = true;
  nextAlloc_ = 1;
}

// Leaving a room takes its objects away; scene views stay, back with the room.
void RoomClient::LeaveCleanup() {
  std::vector<Ref<RoomView>> views;
  for (auto& [id, ref] : views_) views.push_back(ref);
  for (auto& ref : views) {
    RoomView* v = ref.get();
    if (!v) continue;
    if (v->instantiated_) {
      if (v->registered_) DestroyInstance(*v);
    } else {
      v->owner_ = 0;
      v->inSender_ = 0;
      v->inSeq_ = 0;
    }
  }
  ResetRoom();
}

// ---- views ----

RoomView* RoomClient::FindView(int viewId) const {
  auto it = views_.find(viewId);
  return it == views_.end() ? nullptr : it->second.get();
}

void RoomClient::RegisterView(RoomView& view) {
  int id = view.id_;
  if (id <= 0) return;
  auto it = views_.find(id);
  if (it != views_.end() && it->second.get() && it->second.get() != &view)
    ctx_.logger().Warning(Format("View id {0} is used by {1} and {2}; the later one takes it", id,
                                 it->second->node().name(), view.node().name()));
  views_[id] = Ref<RoomView>(&view);
  view.registered_ = true;
}

void RoomClient::UnregisterView(RoomView& view) {
  view.registered_ = false;
  auto it = views_.find(view.id_);
  if (it != views_.end() && (!it->second.get() || it->second.get() == &view)) views_.erase(it);
}

int RoomClient::EffectiveOwner(const RoomView& view) const { return view.owner_ ? view.owner_ : master_; }

bool RoomClient::CanControl(const RoomView& view) const {
  if (offline_) return true;
  return inRoom() && (EffectiveOwner(view) == local_ || isMasterClient());
}

int RoomClient::AllocateViewId() {
  int base = local_ * kViewIdRange;
  for (int tries = 0; tries < kViewIdRange - 1; ++tries) {
    int c = nextAlloc_;
    nextAlloc_ = nextAlloc_ % (kViewIdRange - 1) + 1;
    int id = base + c;
    auto it = views_.find(id);
    if (it == views_.end() || !it->second.get()) return id;
  }
  return 0;
}

// Gives every view of a template being instantiated its id, owner and data, in the tree's
// pre-order, the first time any of them asks (so a sibling's Awake already sees them).
bool RoomClient::BindPending(RoomView& view) {
  if (!pending_) return false;
  Pending& p = *pending_;
  Node* root = view.node().root();
  if (p.root && p.root != root) return false;
  if (!p.root) {
    p.root = root;
    std::vector<RoomView*> views;
    root->GetComponentsInChildren<RoomView>(views, true);
    int firstId = 0;
    for (size_t i = 0; i < views.size(); ++i) {
      int id;
      if (p.allocate) {
        id = AllocateViewId();
        if (id == 0 || p.ids.size() >= static_cast<size_t>(kMaxViewsPerInstantiation)) {
          p.failed = true;
          break;
        }
        p.ids.push_back(id);
      } else {
        if (i >= p.ids.size()) {
          p.failed = true;
          break;
        }
        id = p.ids[i];
      }
      if (!firstId) firstId = id;
      RoomView* v = views[i];
      v->id_ = id;
      v->owner_ = p.owner;
      v->creator_ = p.creator;
      v->instantiated_ = true;
      v->roomObject_ = p.roomObject;
      v->group_ = p.group;
      v->data_ = p.data;
      v->instRoot_ = Ref<Node>(root);
      v->instId_ = firstId;
      v->bindChecked_ = true;
      RegisterView(*v);
      p.bound++;
    }
  }
  return view.instantiated_ && view.instRoot_.get() == root;
}

Node* RoomClient::Instantiate(std::string_view name, Vector3 pos, Quaternion rot, uint8_t group, std::vector<Value> data) {
  return DoInstantiate(name, pos, rot, group, std::move(data), false);
}

Node* RoomClient::InstantiateRoomObject(std::string_view name, Vector3 pos, Quaternion rot, uint8_t group,
                                        std::vector<Value> data) {
  return DoInstantiate(name, pos, rot, group, std::move(data), true);
}

Node* RoomClient::DoInstantiate(std::string_view nameView, Vector3 pos, Quaternion rot, uint8_t group,
                                std::vector<Value> data, bool roomObject) {
  std::string name(nameView);
  if (!inRoom()) {
    Refuse(Format("Instantiate {0} failed: not in a room", name));
    return nullptr;
  }
  if (roomObject && !isMasterClient()) {
    Refuse(Format("InstantiateRoomObject {0} failed: only the master client creates room objects", name));
    return nullptr;
  }
  if (name.empty() || name.size() > kMaxNameBytes || !ctx_.templates().Has(name)) {
    Refuse(Format("Instantiate failed: unknown template {0}", name));
    return nullptr;
  }
  if (EncodedSize(data) + name.size() + 64 + 5 * kMaxViewsPerInstantiation > maxMessageBytes_) {
    Refuse(Format("Instantiate {0} failed: its data is larger than {1} bytes", name, maxMessageBytes_));
    return nullptr;
  }
  Pending p;
  p.allocate = true;
  p.owner = roomObject ? 0 : local_;
  p.creator = local_;
  p.roomObject = roomObject;
  p.group = group;
  p.data = data;
  // What the new objects send while they wake must leave after their instantiation.
  ByteWriter savedHeld[kChannelCount];
  for (int c = 0; c < kChannelCount; ++c) savedHeld[c].bytes().swap(held_[c].bytes());
  holdDepth_++;
  std::optional<Pending> saved = std::move(pending_);
  pending_ = std::move(p);
  Node* node = ctx_.Instantiate(name, pos, rot);
  if (node && !pending_->root) {
    // An inactive template wakes later: bind it now.
    std::vector<RoomView*> views;
    node->GetComponentsInChildren<RoomView>(views, true);
    if (!views.empty()) BindPending(*views[0]);
  }
  Pending done = std::move(*pending_);
  pending_ = std::move(saved);
  holdDepth_--;
  std::vector<uint8_t> sentWhileWaking[kChannelCount];
  for (int c = 0; c < kChannelCount; ++c) {
    sentWhileWaking[c].swap(held_[c].bytes());
    held_[c].bytes().swap(savedHeld[c].bytes());
  }
  if (!node) return nullptr;
  if (done.failed || done.ids.empty()) {
    Refuse(done.ids.empty() && !done.failed ? Format("Instantiate {0} failed: the template has no RoomView", name)
                                            : Format("Instantiate {0} failed: no free view ids", name));
    std::vector<RoomView*> views;
    node->GetComponentsInChildren<RoomView>(views, true);
    for (RoomView* v : views) UnregisterView(*v);
    ctx_.Destroy(node);
    return nullptr;
  }
  if (!offline_) {
    Queue(Channel::Reliable, msg::Instantiate, [&](ByteWriter& w) {
      w.F64(serverTime());
      w.Str(name);
      w.V3(pos);
      w.Quat(rot);
      w.U8(group);
      w.U8(roomObject ? inst_flags::RoomObject : 0);
      w.VarU(done.ids.size());
      for (int id : done.ids) w.VarI(id);
      w.Values(data);
    });
    for (int c = 0; c < kChannelCount; ++c)
      if (!sentWhileWaking[c].empty()) QueueRaw(static_cast<Channel>(c), sentWhileWaking[c]);
  }
  return node;
}

void RoomClient::DestroyInstance(RoomView& view) {
  Node* root = view.instRoot_.get();
  if (!root) root = &view.node();
  std::vector<RoomView*> views;
  root->GetComponentsInChildren<RoomView>(views, true);
  for (RoomView* v : views) UnregisterView(*v);
  UnregisterView(view);
  ctx_.Destroy(root);
}

bool RoomClient::Destroy(Node* node) {
  if (!node) return Refuse("Destroy failed: no node");
  RoomView* v = node->GetComponent<RoomView>();
  if (!v) return Refuse(Format("Destroy of {0} failed: it has no RoomView", node->name()));
  return Destroy(*v);
}

bool RoomClient::Destroy(RoomView& view) {
  if (!inRoom()) return Refuse("Destroy failed: not in a room");
  int id = view.viewId();
  if (id == 0) return Refuse(Format("Destroy of {0} failed: its view has no id", view.node().name()));
  if (!CanControl(view)) return Refuse(Format("Destroy of view {0} refused: neither its owner nor the master client", id));
  int target = view.instantiated_ ? view.instId_ : id;
  if (!offline_) Queue(Channel::Reliable, msg::Destroy, [&](ByteWriter& w) { w.VarI(target); });
  if (view.instantiated_) {
    DestroyInstance(view);
  } else {
    UnregisterView(view);
    ctx_.Destroy(&view.node());
  }
  return true;
}

bool RoomClient::RemoveKeptCalls() {
  if (!inRoom()) return Refuse("RemoveKeptCalls failed: not in a room");
  if (offline_) return true;
  if (!isMasterClient()) return Refuse("RemoveKeptCalls failed: only the master client removes every kept call");
  Queue(Channel::Reliable, msg::RemoveKept, [](ByteWriter& w) {
    w.U8(static_cast<uint8_t>(KeptScope::All));
    w.VarI(0);
  });
  return true;
}

bool RoomClient::RemoveKeptCalls(const Player& player) {
  if (!inRoom()) return Refuse("RemoveKeptCalls failed: not in a room");
  if (offline_) return true;
  if (player.number != local_ && !isMasterClient())
    return Refuse(Format("RemoveKeptCalls of player {0} failed: only they or the master client", player.number));
  Queue(Channel::Reliable, msg::RemoveKept, [&](ByteWriter& w) {
    w.U8(static_cast<uint8_t>(KeptScope::Player));
    w.VarI(player.number);
  });
  return true;
}

bool RoomClient::RemoveKeptCalls(RoomView& view) {
  if (!inRoom()) return Refuse("RemoveKeptCalls failed: not in a room");
  if (offline_) return true;
  if (!CanControl(view)) return Refuse(Format("RemoveKeptCalls of view {0} failed: neither its owner nor the master client", view.viewId()));
  Queue(Channel::Reliable, msg::RemoveKept, [&](ByteWriter& w) {
    w.U8(static_cast<uint8_t>(KeptScope::View));
    w.VarI(view.viewId());
  });
  return true;
}

bool RoomClient::TransferOwnership(RoomView& view, int number) {
  if (!inRoom()) return Refuse("TransferOwnership failed: not in a room");
  int id = view.viewId();
  if (id == 0) return Refuse("TransferOwnership failed: the view has no id");
  if (number != 0 && !players_.count(number)) return Refuse(Format("TransferOwnership of view {0} failed: no player {1}", id, number));
  if (!CanControl(view)) return Refuse(Format("TransferOwnership of view {0} refused: neither its owner nor the master client", id));
  if (offline_) {
    Player before = view.owner();
    view.owner_ = number;
    Ref<RoomView> ref(&view);
    QueueLocal([this, ref, before] {
      if (RoomView* v = ref.get()) RaiseOwnership(*v, v->owner(), before);
    });
    return true;
  }
  Queue(Channel::Reliable, msg::Ownership, [&](ByteWriter& w) {
    w.VarI(id);
    w.VarI(number);
  });
  return true;
}

// ---- remote calls ----

namespace {
// Gives a borrowed call slot back however the send ends.
struct CallRelease {
  RoomClient& client;
  CallSlot& slot;
  ~CallRelease() { client.ReleaseCall(slot); }
};
}  // namespace

CallSlot& RoomClient::AcquireCall(std::string_view method) {
  CallSlot* free = nullptr;
  for (auto& slot : callSlots_) {
    if (slot->busy) continue;
    if (slot->method == method) {
      slot->busy = true;
      return *slot;
    }
    if (!free) free = slot.get();
  }
  if (!free || callSlots_.size() < kMaxCallSlots) {
    callSlots_.push_back(std::make_unique<CallSlot>());
    free = callSlots_.back().get();
  }
  free->method.assign(method);
  free->busy = true;
  return *free;
}

bool RoomClient::SendRpc(RoomView& view, std::string_view method, Target target, std::vector<Value> args) {
  CallSlot& call = AcquireCall(method);
  CallRelease release{*this, call};
  call.args = std::move(args);
  return SendRpc(view, call, target);
}

bool RoomClient::SendRpc(RoomView& view, CallSlot& call, Target target) {
  const std::string& method = call.method;
  std::vector<Value>& args = call.args;
  if (!inRoom()) return Refuse(Format("RPC {0} failed: not in a room", method));
  int id = view.viewId();
  if (id == 0) return Refuse(Format("RPC {0} on {1} failed: its view has no id", method, view.node().name()));
  if (method.empty() || method.size() > kMaxNameBytes) return Refuse(Format("RPC \"{0}\" failed: invalid method name", method));
  if (static_cast<uint8_t>(target) > static_cast<uint8_t>(Target::AllBufferedViaServer))
    return Refuse(Format("RPC {0} failed: invalid target", method));
  if (EncodedSizeOf(args) + method.size() + 32 > maxMessageBytes_)
    return Refuse(Format("RPC {0} on view {1} failed: arguments larger than {2} bytes", method, id, maxMessageBytes_));
  MessageInfo info{localPlayer(), serverTime(), hasServerTime(), &view};
  info.senderWasMaster = isMasterClient();
  // As the server stamps it: the owner, or the master for room-owned views (not the master's
  // general right to destroy and transfer).
  info.senderControlledView = offline_ || EffectiveOwner(view) == local_;
  bool runNow = target == Target::All || target == Target::AllBuffered ||
                (target == Target::MasterClient && isMasterClient());
  if (offline_) {
    if (IsViaServer(target)) {
      // As if echoed: run in the next dispatch, in order with every other call. The ring slot's
      // buffer takes the message.
      Incoming& in = incoming_.push_back_slot();
      in.kind = msg::RpcRelay;
      in.cause = DisconnectCause::None;
      in.local = nullptr;
      ByteWriter w;
      w.bytes().swap(in.body);
      w.clear();
      w.VarI(local_);
      w.F64(info.sentServerTime);
      w.U8((info.senderWasMaster ? sender_rights::Master : 0) | (info.senderControlledView ? sender_rights::ControlsView : 0));
      w.VarI(id);
      w.Str(method);
      w.Values(args);
      in.body.swap(w.bytes());
    } else if (runNow) {
      DeliverRpc(view, call, info);
    }
    return true;
  }
  if (!(target == Target::MasterClient && isMasterClient())) {
    Queue(Channel::Reliable, msg::Rpc, [&](ByteWriter& w) {
      w.U8(static_cast<uint8_t>(target));
      w.F64(info.sentServerTime);
      w.VarI(id);
      w.Str(method);
      w.Values(args);
    });
  }
  if (runNow) DeliverRpc(view, call, info);
  return true;
}

void RoomClient::DeliverRpc(RoomView& view, CallSlot& call, const MessageInfo& info) {
  const std::string& method = call.method;
  std::vector<Value>& args = call.args;
  rpcDelivered.Raise(view, method, args, info);
  int id = view.viewId();
  bool named = false;
  // Copies of the matching handlers: a handler may change the node's components.
  std::vector<CallSlot::Match>& matches = call.matches;
  matches.clear();
  for (const auto& e : view.Handlers()) {
    if (e.name != method) continue;
    named = true;
    if (e.params.size() != args.size()) continue;
    bool same = true;
    for (size_t i = 0; i < args.size() && same; ++i) same = e.params[i] == TypeOf(args[i]);
    if (same) matches.push_back({e.target, e.sender, e.invoke});
  }
  if (matches.empty()) {
    if (named)
      Dropped(Format("RPC {0} on view {1} from player {2}: no method takes {3}, dropped", method, id, info.sender.number,
                     SignatureText(args)));
    else
      Dropped(Format("RPC {0} on view {1} from player {2}: no such method, dropped", method, id, info.sender.number));
    return;
  }
  for (size_t m = 0; m < matches.size(); ++m) {
    CallSlot::Match& e = matches[m];
    Component* c = e.target.get();
    if (!c) continue;
    if (!SenderAllowed(e.sender, info)) {
      stats_.refusedCalls++;
      // Once per call name and sender: a peer repeating a forged call does not flood the log.
      if (refusedLogged_.insert({method, info.sender.number}).second)
        ctx_.logger().Warning(Format("RPC {0} on view {1} from player {2} refused: only {3} may send it", method, id,
                                     info.sender.number, e.sender == SenderRule::Master ? "the master client" : "the view's owner"));
      continue;
    }
    // Each handler gets its own arguments: an earlier one may have changed them. The last one
    // takes the list itself, which nothing reads after it.
    std::vector<Value>* own = &args;
    if (m + 1 < matches.size()) {
      call.copy = args;
      own = &call.copy;
    }
    Routine r = e.invoke(*c, *own, info);
    stats_.callsDispatched++;
    if (r.valid()) {
      if (Component* still = e.target.get()) still->StartRoutine(std::move(r));
    }
  }
}

bool RoomClient::SenderAllowed(SenderRule rule, const MessageInfo& info) {
  switch (rule) {
    case SenderRule::Anyone: return true;
    case SenderRule::Master: return info.senderWasMaster;
    case SenderRule::Owner: return info.senderControlledView;
  }
  return false;
}

bool RoomClient::RaiseEvent(uint8_t code, std::vector<Value> content, ReceiverGroup group, bool reliable) {
  if (!inRoom()) return Refuse(Format("RaiseEvent {0} failed: not in a room", static_cast<int>(code)));
  if (code > kMaxEventCode) return Refuse(Format("RaiseEvent {0} failed: codes above {1} are the service's", static_cast<int>(code), static_cast<int>(kMaxEventCode)));
  if (EncodedSize(content) + 16 > maxMessageBytes_) return Refuse(Format("RaiseEvent {0} failed: content too large", static_cast<int>(code)));
  if (offline_) {
    if (group == ReceiverGroup::Others) return true;
    Player me = localPlayer();
    QueueLocal([this, code, content = std::move(content), me] { DeliverEvent(code, content, me); });
    return true;
  }
  Queue(reliable ? Channel::Reliable : Channel::Unreliable, msg::Event, [&](ByteWriter& w) {
    w.U8(code);
    w.U8(static_cast<uint8_t>(group));
    w.F64(serverTime());
    w.Values(content);
  });
  return true;
}

void RoomClient::DeliverEvent(uint8_t code, const std::vector<Value>& content, const Player& sender) {
  ForTargets([&](RoomCallbacks& c) { c.OnRoomEvent(code, content, sender); });
  eventReceived.Raise(code, content, sender);
}

// ---- time ----

double RoomClient::serverTime() const {
  if (offline_ || !clockKnown_) return Now();
  double t = Now() + offset_;
  if (t < lastServerTime_) t = lastServerTime_;
  lastServerTime_ = t;
  return t;
}

double RoomClient::MessageAge(const MessageInfo& info) const {
  if (!info.hasServerTime || !hasServerTime()) return 0;
  return serverTime() - info.sentServerTime;
}

void RoomClient::OnClockSample(double clientSent, double serverAtReply) {
  double now = Now();
  double rtt = now - clientSent;
  if (!(rtt >= 0) || rtt > 60) return;
  if (!rttKnown_) {
    srtt_ = rtt;
    rttVar_ = rtt / 2;
    rttKnown_ = true;
  } else {
    rttVar_ = 0.75 * rttVar_ + 0.25 * std::fabs(srtt_ - rtt);
    srtt_ = 0.875 * srtt_ + 0.125 * rtt;
  }
  // The sample with the shortest round trip of the last few gives the clock offset.
  clockSamples_.push_back({rtt, serverAtReply + rtt / 2 - now});
  if (clockSamples_.size() > kClockSamples) clockSamples_.erase(clockSamples_.begin());
  auto best = std::min_element(clockSamples_.begin(), clockSamples_.end());
  offset_ = best->second;
  clockKnown_ = true;
}

void RoomClient::SendPing() {
  SendDirect(Channel::Unreliable, msg::Ping, [&](ByteWriter& w) { w.F64(Now()); });
}

// ---- sending ----

ByteWriter& RoomClient::Dest(Channel ch) { return holdDepth_ > 0 ? held_[static_cast<int>(ch)] : out_[static_cast<int>(ch)]; }

void RoomClient::CutFrame(Channel ch, size_t before) {
  ByteWriter& w = out_[static_cast<int>(ch)];
  if (before > 0 && w.size() > FrameCap(ch)) {
    // The new message starts the next frame.
    tail_.assign(w.bytes().begin() + static_cast<std::ptrdiff_t>(before), w.bytes().end());
    w.bytes().resize(before);
    SendFrame(ch, w.bytes());
    w.clear();
    w.Raw(tail_.data(), tail_.size());
  }
}

void RoomClient::QueueRaw(Channel ch, const std::vector<uint8_t>& messages) {
  ByteWriter& w = Dest(ch);
  if (holdDepth_ == 0 && !w.empty() && w.size() + messages.size() > FrameCap(ch)) {
    SendFrame(ch, w.bytes());
    w.clear();
  }
  w.Raw(messages.data(), messages.size());
}

void RoomClient::QueueLocal(std::function<void()> f) {
  Incoming in;
  in.kind = kLocal;
  in.local = std::move(f);
  incoming_.push_back(std::move(in));
}

void RoomClient::SendDirect(Channel ch, uint8_t kind, const std::function<void(ByteWriter&)>& body) {
  ByteWriter& w = direct_;
  w.clear();
  size_t mark = w.BeginMessage(kind);
  body(w);
  w.EndMessage(mark);
  SendFrame(ch, w.bytes());
  w.clear();
  if (transport_) transport_->Flush();
}

size_t RoomClient::EncodedSizeOf(const std::vector<Value>& values) {
  measure_.clear();
  measure_.Values(values);
  return measure_.size();
}

void RoomClient::SendFrame(Channel ch, std::span<const uint8_t> frame) {
  if (!transport_ || !transportUp_ || frame.empty()) return;
  stats_.framesSent++;
  if (sim_.enabled()) {
    auto& s = sim_.settings();
    sim_.outgoing().Push(Now(), s.outgoingLag, s.outgoingJitter, s.outgoingLoss, ch,
                         std::vector<uint8_t>(frame.begin(), frame.end()));
  } else {
    transport_->Send(ch, std::move(frame));
  }
}

void RoomClient::Flush() {
  for (int c = 0; c < kChannelCount; ++c)
    if (!out_[c].empty()) {
      SendFrame(static_cast<Channel>(c), out_[c].bytes());
      out_[c].clear();
    }
  if (transport_) transport_->Flush();
}

void RoomClient::SendOutgoingNow() {
  if (offline_) return;
  Flush();
}

// ---- the frame ----

void RoomClient::OnPreUpdate() {
  PollTransport();
  if (state_ == ClientState::Disconnecting && Now() > disconnectDeadline_) {
    // The server never acknowledged: close without it.
    disconnectDeadline_ = 1e300;
    Incoming in;
    in.kind = kDisconnected;
    in.cause = DisconnectCause::ClientDisconnect;
    incoming_.push_back(std::move(in));
  }
  if (!dispatchPaused_) Dispatch();
}

void RoomClient::OnLateUpdate() {
  if (offline_ || !transport_ || !transportUp_) return;
  double now = Now();
  bool up = connected() && state_ != ClientState::Connecting;
  if (up && now >= nextPing_) {
    SendPing();
    nextPing_ = now + kPingInterval;
  }
  double serializeEvery = 1.0 / serializeRate_;
  if (inRoom() && now + 1e-9 >= nextSerialize_) {
    SerializeViews();
    nextSerialize_ += serializeEvery;
    if (nextSerialize_ <= now) nextSerialize_ = now + serializeEvery;
  }
  double sendEvery = 1.0 / sendRate_;
  if (now + 1e-9 >= nextSend_) {
    Flush();
    nextSend_ += sendEvery;
    if (nextSend_ <= now) nextSend_ = now + sendEvery;
  }
}

void RoomClient::PollTransport() {
  double now = Now();
  // Packets the simulation held back (the scratch lists keep their capacity across frames).
  auto& released = releasedScratch_;
  released.clear();
  if (sim_.enabled()) {
    simWasEnabled_ = true;
    sim_.outgoing().Release(now, released);
  } else if (simWasEnabled_) {
    simWasEnabled_ = false;
    sim_.outgoing().ReleaseAll(released);
  }
  if (transport_)
    for (auto& p : released) transport_->Send(p.channel, p.data);
  released.clear();

  if (transport_) {
    auto& events = eventsScratch_;
    events.clear();
    transport_->Poll(events);
    for (auto& ev : events) {
      switch (ev.kind) {
        case TransportEvent::Kind::Connected:
          transportUp_ = true;
          if (state_ != ClientState::Connecting) break;  // given up meanwhile
          SendDirect(Channel::Reliable, msg::Hello, [&](ByteWriter& w) {
            w.U8(kProtocolVersion);
            w.Str(gameVersion_);
            w.Str(nickname_);
            w.F64(Now());
          });
          break;
        case TransportEvent::Kind::Disconnected:
          heldDisconnect_ = ev.cause;
          hasHeldDisconnect_ = true;
          break;
        case TransportEvent::Kind::Received:
          if (sim_.enabled()) {
            auto& s = sim_.settings();
            sim_.incoming().Push(now, s.incomingLag, s.incomingJitter, s.incomingLoss, ev.channel, std::move(ev.data));
          } else {
            Receive(ev.channel, ev.data);
          }
          break;
      }
    }
    events.clear();
  }
  if (sim_.enabled()) sim_.incoming().Release(now, released);
  else sim_.incoming().ReleaseAll(released);
  for (auto& p : released) Receive(p.channel, p.data);
  released.clear();
  // The link's end comes after everything that arrived before it.
  if (hasHeldDisconnect_ && sim_.incoming().pending() == 0) {
    hasHeldDisconnect_ = false;
    Incoming in;
    in.kind = kDisconnected;
    in.cause = heldDisconnect_;
    incoming_.push_back(std::move(in));
  }
}

void RoomClient::Receive(Channel ch, std::vector<uint8_t>& frame) {
  stats_.framesReceived++;
  FrameReader fr(frame.data(), frame.size());
  uint8_t kind;
  const uint8_t* body;
  size_t len;
  while (fr.Next(kind, body, len)) {
    if (len > maxMessageBytes_) {
      Dropped(Format("A message of {0} bytes from the room server exceeds {1}, dropped", len, maxMessageBytes_));
      continue;
    }
    if (kind == msg::Pong) {
      ByteReader r(body, len);
      double sent = r.F64();
      double server = r.F64();
      if (r.ok()) OnClockSample(sent, server);
      continue;
    }
    Incoming& in = incoming_.push_back_slot();
    in.kind = kind;
    in.body.assign(body, body + len);
    in.cause = DisconnectCause::None;
    in.local = nullptr;
  }
  if (fr.broken()) Dropped("A broken frame from the room server, rest dropped");
}

void RoomClient::Dispatch() {
  // Only what is queued now: a call sent through the local loop runs in the next dispatch.
  size_t n = incoming_.size();
  ++dispatchDepth_;
  for (size_t i = 0; i < n && !incoming_.empty() && !dispatchPaused_; ++i) {
    if (dispatchDepth_ > 1) {
      // A dispatch inside a handler: the outer one holds dispatched_.
      Incoming in = std::move(incoming_.front());
      incoming_.pop_front();
      Handle(in);
      continue;
    }
    // Swapped, so the ring slot keeps a buffer for the next message.
    std::swap(dispatched_, incoming_.front());
    incoming_.pop_front();
    Handle(dispatched_);
    dispatched_.local = nullptr;
  }
  --dispatchDepth_;
}

void RoomClient::Handle(Incoming& in) {
  if (in.kind == kLocal) {
    if (in.local) in.local();
    return;
  }
  if (in.kind == kDisconnected) {
    HandleDisconnected(in.cause);
    return;
  }
  stats_.messagesReceived++;
  ByteReader r(in.body.data(), in.body.size(), &limits_);
  auto malformed = [&](const char* what) {
    Dropped(Format("Malformed {0} from the room server ({1}), dropped", what, r.ok() ? "trailing bytes" : r.error()));
  };
  bool room = state_ == ClientState::InRoom || state_ == ClientState::Leaving;
  switch (in.kind) {
    case msg::Welcome: {
      r.U8();
      double serverNow = r.F64();
      double echoed = r.F64();
      if (!r.ok()) return malformed("welcome");
      if (state_ != ClientState::Connecting) return;
      OnClockSample(echoed, serverNow);
      state_ = ClientState::ConnectedToMaster;
      ctx_.logger().Info("Connected to the room server");
      ForTargets([](RoomCallbacks& c) { c.OnConnectedToMaster(); });
      connectedToMaster.Raise();
      return;
    }
    case msg::Reject: {
      auto cause = static_cast<DisconnectCause>(r.U8());
      std::string text = r.Str();
      if (!r.ok()) return malformed("refusal");
      ctx_.logger().Warning(Format("The room server refused the connection: {0}", text));
      pendingCause_ = cause;
      return;
    }
    case msg::JoinResult: OnJoinResult(r); return;
    case msg::PlayerJoined: {
      int n = r.Int32();
      std::string nick = r.Str();
      if (!r.ok() || !r.atEnd()) return malformed("player notice");
      if (!room) return;
      players_[n] = nick;
      Player p = FindPlayer(n);
      ForTargets([&](RoomCallbacks& c) { c.OnPlayerEntered(p); });
      playerEntered.Raise(p);
      return;
    }
    case msg::PlayerLeft: {
      int n = r.Int32();
      int m = r.Int32();
      if (!r.ok() || !r.atEnd()) return malformed("player notice");
      if (room) OnPlayerLeft(n, m);
      return;
    }
    case msg::MasterChanged: {
      int m = r.Int32();
      if (!r.ok() || !r.atEnd()) return malformed("master notice");
      if (room) OnMasterChanged(m);
      return;
    }
    case msg::RoomFlags: {
      uint8_t f = r.U8();
      if (!r.ok() || !r.atEnd()) return malformed("room notice");
      if (!room) return;
      roomOpen_ = f & room_flags::Open;
      roomVisible_ = f & room_flags::Visible;
      return;
    }
    case msg::LeftRoom: {
      auto reason = static_cast<LeaveReason>(r.U8());
      if (!r.ok() || !r.atEnd()) return malformed("leave notice");
      if (!room) return;
      if (reason == LeaveReason::Kicked)
        ctx_.logger().Warning(Format("Player {0} was removed from room {1} by the master client", local_, roomName_));
      LeaveCleanup();
      state_ = ClientState::ConnectedToMaster;
      ForTargets([](RoomCallbacks& c) { c.OnLeftRoom(); });
      leftRoom.Raise();
      return;
    }
    case msg::NickChanged: {
      int n = r.Int32();
      std::string nick = r.Str();
      if (!r.ok() || !r.atEnd()) return malformed("nickname notice");
      if (room && players_.count(n)) players_[n] = nick;
      return;
    }
    case msg::Notice: {
      auto e = static_cast<RoomError>(r.U8());
      std::string text = r.Str();
      if (!r.ok()) return malformed("notice");
      ctx_.logger().Warning(Format("The room server refused a request ({0}): {1}", RoomErrorName(e), text));
      return;
    }
    case msg::RpcRelay:
      if (state_ == ClientState::InRoom) OnRpcRelay(r);
      return;
    case msg::InstantiateRelay:
      if (state_ == ClientState::InRoom) OnInstantiateRelay(r);
      return;
    case msg::DestroyRelay:
      if (state_ == ClientState::InRoom) OnDestroyRelay(r);
      return;
    case msg::OwnershipRelay:
      if (state_ == ClientState::InRoom) OnOwnershipRelay(r);
      return;
    case msg::StreamRelay:
      if (state_ == ClientState::InRoom) OnStreamRelay(r);
      return;
    case msg::EventRelay:
      if (state_ == ClientState::InRoom) OnEventRelay(r);
      return;
    default: Dropped(Format("Unknown message kind {0} from the room server, dropped", static_cast<int>(in.kind))); return;
  }
}

void RoomClient::OnJoinResult(ByteReader& r) {
  auto error = static_cast<RoomError>(r.U8());
  if (error != RoomError::None) {
    auto mode = static_cast<JoinMode>(r.U8());
    std::string text = r.Str();
    if (state_ != ClientState::Joining) return;
    state_ = ClientState::ConnectedToMaster;
    ctx_.logger().Warning(Format("Joining a room failed ({0}): {1}", RoomErrorName(error), text));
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
  for (uint64_t i = 0; i < n && r.ok(); ++i) {
    int number = r.Int32();
    players[number] = r.Str();
  }
  if (!r.ok() || !r.atEnd() || !players.count(local)) {
    Dropped("Malformed join answer from the room server, dropped");
    if (state_ == ClientState::Joining) {
      state_ = ClientState::ConnectedToMaster;
      ForTargets([](RoomCallbacks& c) { c.OnJoinRoomFailed(RoomError::InvalidRequest, "malformed answer"); });
      joinRoomFailed.Raise(RoomError::InvalidRequest, "malformed answer");
    }
    return;
  }
  if (state_ != ClientState::Joining) return;
  ResetRoom();
  roomName_ = name;
  local_ = local;
  master_ = master;
  roomMaxPlayers_ = maxPlayers;
  roomOpen_ = flags & room_flags::Open;
  roomVisible_ = flags & room_flags::Visible;
  players_ = std::move(players);
  state_ = ClientState::InRoom;
  nextSerialize_ = Now();
  ctx_.logger().Info(Format("Joined room {0} as player {1}", roomName_, local_));
  if (created) {
    ForTargets([](RoomCallbacks& c) { c.OnCreatedRoom(); });
    createdRoom.Raise();
  }
  ForTargets([](RoomCallbacks& c) { c.OnJoinedRoom(); });
  joinedRoom.Raise();
}

void RoomClient::OnPlayerLeft(int n, int master) {
  Player left = SenderOf(n);
  int oldMaster = master_;
  Player oldMasterPlayer = oldMaster == n ? left : FindPlayer(oldMaster);
  players_.erase(n);
  if (players_.count(master)) master_ = master;
  // Its objects go with it; what it owned goes back to the room.
  std::vector<Ref<RoomView>> gone, reverted;
  for (auto& [id, ref] : views_) {
    RoomView* v = ref.get();
    if (!v) continue;
    if (v->instantiated_ && v->creator_ == n && !v->roomObject_) {
      gone.push_back(ref);
    } else if (v->owner_ == n) {
      v->owner_ = 0;
      reverted.push_back(ref);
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
    std::vector<Ref<RoomView>> roomOwned;
    for (auto& [id, ref] : views_)
      if (RoomView* v = ref.get(); v && v->owner_ == 0 &&
                                   std::find(reverted.begin(), reverted.end(), ref) == reverted.end())
        roomOwned.push_back(ref);
    for (auto& ref : roomOwned)
      if (RoomView* v = ref.get()) RaiseOwnership(*v, now, oldMasterPlayer);
  }
  for (auto& ref : reverted)
    if (RoomView* v = ref.get()) RaiseOwnership(*v, v->owner(), left);
}

void RoomClient::OnMasterChanged(int master) {
  if (!players_.count(master) || master == master_) return;
  Player before = masterClient();
  master_ = master;
  Player now = masterClient();
  ctx_.logger().Info(Format("Master client is now player {0}", master_));
  ForTargets([&](RoomCallbacks& c) { c.OnMasterClientSwitched(now); });
  masterClientSwitched.Raise(now);
  std::vector<Ref<RoomView>> roomOwned;
  for (auto& [id, ref] : views_)
    if (RoomView* v = ref.get(); v && v->owner_ == 0) roomOwned.push_back(ref);
  for (auto& ref : roomOwned)
    if (RoomView* v = ref.get()) RaiseOwnership(*v, now, before);
}

void RoomClient::OnRpcRelay(ByteReader& r) {
  int sender = r.Int32();
  double sent = r.F64();
  uint8_t rights = r.U8();
  int viewId = r.Int32();
  CallSlot& call = AcquireCall(r.StrView());
  CallRelease release{*this, call};
  const std::string& method = call.method;
  r.Values(call.args);
  if (!r.ok() || !r.atEnd()) {
    Dropped(Format("Malformed remote call from player {0} ({1}), dropped", sender, r.ok() ? "trailing bytes" : r.error()));
    return;
  }
  RoomView* v = FindView(viewId);
  if (!v) {
    Dropped(Format("RPC {0} from player {1} for view {2}, which does not exist here, dropped", method, sender, viewId), true);
    return;
  }
  MessageInfo info{SenderOf(sender), sent, !offline_, v};
  info.senderWasMaster = rights & sender_rights::Master;
  info.senderControlledView = rights & sender_rights::ControlsView;
  DeliverRpc(*v, call, info);
}

void RoomClient::OnInstantiateRelay(ByteReader& r) {
  int sender = r.Int32();
  r.F64();
  std::string name = r.Str();
  Vector3 pos = r.V3();
  Quaternion rot = r.Quat();
  uint8_t group = r.U8();
  uint8_t flags = r.U8();
  uint64_t n = r.VarU();
  std::vector<int> ids;
  if (r.ok() && (n == 0 || n > static_cast<uint64_t>(kMaxViewsPerInstantiation))) r.Fail("bad view count");
  for (uint64_t i = 0; i < n && r.ok(); ++i) ids.push_back(r.Int32());
  std::vector<Value> data = r.Values();
  if (!r.ok() || !r.atEnd()) {
    Dropped(Format("Malformed instantiation from player {0} ({1}), dropped", sender, r.ok() ? "trailing bytes" : r.error()));
    return;
  }
  if (!ctx_.templates().Has(name)) {
    Dropped(Format("Instantiation from player {0}: unknown template {1}, dropped", sender, name));
    return;
  }
  for (int id : ids)
    if (FindView(id)) {
      Dropped(Format("Instantiation of {0} from player {1}: view id {2} is in use here, dropped", name, sender, id));
      return;
    }
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z)) pos = Vector3{};
  Pending p;
  bool roomObject = flags & inst_flags::RoomObject;
  p.ids = ids;
  p.owner = roomObject ? 0 : sender;
  p.creator = sender;
  p.roomObject = roomObject;
  p.group = group;
  p.data = std::move(data);
  std::optional<Pending> saved = std::move(pending_);
  pending_ = std::move(p);
  Node* node = ctx_.Instantiate(name, pos, rot);
  if (node && !pending_->root) {
    std::vector<RoomView*> views;
    node->GetComponentsInChildren<RoomView>(views, true);
    if (!views.empty()) BindPending(*views[0]);
  }
  Pending done = std::move(*pending_);
  pending_ = std::move(saved);
  if (node && (done.failed || done.bound != static_cast<int>(ids.size())))
    ctx_.logger().Error(Format("Instantiation of {0} from player {1}: {2} view ids for {3} views", name, sender, ids.size(),
                               done.failed ? done.bound + 1 : done.bound));
}

void RoomClient::OnDestroyRelay(ByteReader& r) {
  int sender = r.Int32();
  int viewId = r.Int32();
  if (!r.ok() || !r.atEnd()) {
    Dropped("Malformed destroy notice from the room server, dropped");
    return;
  }
  RoomView* v = FindView(viewId);
  if (!v) {
    ctx_.logger().Info(Format("Destroy of view {0} by player {1}: already gone here", viewId, sender));
    return;
  }
  if (v->instantiated_) {
    DestroyInstance(*v);
  } else {
    UnregisterView(*v);
    ctx_.Destroy(&v->node());
  }
}

void RoomClient::OnOwnershipRelay(ByteReader& r) {
  r.Int32();
  int viewId = r.Int32();
  int owner = r.Int32();
  if (!r.ok() || !r.atEnd()) {
    Dropped("Malformed ownership notice from the room server, dropped");
    return;
  }
  RoomView* v = FindView(viewId);
  if (!v) {
    Dropped(Format("Ownership of view {0}, which does not exist here, ignored", viewId), true);
    return;
  }
  Player before = v->owner();
  v->owner_ = owner;
  RaiseOwnership(*v, v->owner(), before);
}

void RoomClient::OnStreamRelay(ByteReader& r) {
  int sender = r.Int32();
  double sent = r.F64();
  int viewId = r.Int32();
  uint64_t seq = r.VarU();
  std::vector<Value>& values = streamIn_;
  r.Values(values);
  if (!r.ok() || !r.atEnd()) {
    Dropped(Format("Malformed stream from player {0} ({1}), dropped", sender, r.ok() ? "trailing bytes" : r.error()));
    return;
  }
  double now = Now();
  auto warn = [&](const std::string& text) {
    stats_.dropped++;
    if (now - streamWarnAt_ >= 1.0) {
      streamWarnAt_ = now;
      ctx_.logger().Warning(text);
    }
  };
  RoomView* v = FindView(viewId);
  if (!v) return warn(Format("Stream from player {0} for view {1}, which does not exist here, dropped", sender, viewId));
  if (EffectiveOwner(*v) != sender)
    return warn(Format("Stream of view {0} from player {1}, who does not own it, dropped", viewId, sender));
  if (v->inSender_ == sender && seq <= v->inSeq_) {
    stats_.dropped++;  // overtaken by a newer packet
    return;
  }
  v->inSender_ = sender;
  v->inSeq_ = seq;
  auto* observed = dynamic_cast<RoomObserved*>(v->observed());
  if (!observed) return warn(Format("Stream of view {0}: the view observes no component, dropped", viewId));
  RoomStream stream(false, values, viewId, &ctx_.logger());
  MessageInfo info{SenderOf(sender), sent, true, v};
  observed->OnRoomSerializeView(stream, info);
  stats_.streamsRead++;
}

void RoomClient::OnEventRelay(ByteReader& r) {
  int sender = r.Int32();
  r.F64();
  uint8_t code = r.U8();
  std::vector<Value> content = r.Values();
  if (!r.ok() || !r.atEnd()) {
    Dropped(Format("Malformed event from player {0} ({1}), dropped", sender, r.ok() ? "trailing bytes" : r.error()));
    return;
  }
  DeliverEvent(code, content, SenderOf(sender));
}

void RoomClient::SerializeViews() {
  if (players_.size() < 2) return;
  // A snapshot: an observed component may add or remove views while it writes.
  auto& views = serializeScratch_;
  views.assign(views_.begin(), views_.end());
  const Player me = localPlayer();
  std::vector<Value>& values = streamOut_;
  for (auto& entry : views) {
    const auto id = entry.first;
    auto& ref = entry.second;
    RoomView* v = ref.get();
    if (!v || !v->node().activeInHierarchy() || EffectiveOwner(*v) != local_) continue;
    auto* observed = dynamic_cast<RoomObserved*>(v->observed());
    if (!observed) continue;
    values.clear();
    RoomStream stream(true, values, id, &ctx_.logger());
    double t = serverTime();
    MessageInfo info{me, t, hasServerTime(), v};
    observed->OnRoomSerializeView(stream, info);
    if (values.empty()) continue;
    if (EncodedSizeOf(values) + 32 > maxMessageBytes_) {
      ctx_.logger().Error(Format("Stream of view {0} is larger than {1} bytes, not sent", id, maxMessageBytes_));
      continue;
    }
    if (!(v = ref.get())) continue;
    uint32_t seq = ++v->outSeq_;
    Queue(Channel::Unreliable, msg::Stream, [&](ByteWriter& w) {
      w.F64(t);
      w.VarI(id);
      w.VarU(seq);
      w.Values(values);
    });
    stats_.streamsWritten++;
  }
  views.clear();
}

}  // namespace engine::room
