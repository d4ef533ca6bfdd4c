#pragma once
// The room client: one per context (ctx.Service<room::RoomClient>()). It connects to a room
// server through a transport (loopback or ENet), joins rooms, keeps the room's players and
// master, the views of the context, and carries remote calls, instantiations, observed streams
// and raw events. Incoming messages are dispatched in the frame's pre-update (unless paused);
// outgoing ones are batched and leave at the send rate, streams are written at the serialize
// rate. Offline mode runs a local room in which this client is master and every call runs here.
//
// Callbacks come as RoomCallbacks on registered targets (RoomBehaviour components register
// themselves) and as the events below, in that order, always from the dispatch.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/net/net_sim.h"
#include "engine/net/ring_queue.h"
#include "engine/net/room_codec.h"
#include "engine/net/room_protocol.h"
#include "engine/net/room_transport.h"
#include "engine/net/room_view.h"

namespace engine::room {

class LoopbackServer;

// A remote call's name, arguments and matched handlers, kept by the client for their storage.
// Found again by name: a name keeps its parameter list, so its values keep their alternatives.
struct CallSlot {
  struct Match {
    Ref<Component> target;
    SenderRule sender = SenderRule::Anyone;
    decltype(RpcTable::Entry::invoke) invoke;
  };
  std::string method;
  uint64_t methodKey = 0;  // detail::CallNameKey(method)
  std::vector<Value> args;
  std::vector<Value> copy;  // a handler's own arguments while several take the call
  std::vector<Match> matches;
  bool busy = false;
};

enum class ClientState { Disconnected, Connecting, ConnectedToMaster, Joining, InRoom, Leaving, Disconnecting };
const char* StateName(ClientState s);

struct RoomOptions {
  int maxPlayers = 0;  // 0: the server's limit
  bool isOpen = true;
  bool isVisible = true;
};

struct ClientStats {
  uint64_t framesSent = 0;
  uint64_t framesReceived = 0;
  uint64_t messagesReceived = 0;
  uint64_t callsDispatched = 0;  // handler runs
  uint64_t streamsRead = 0;
  uint64_t streamsWritten = 0;
  uint64_t dropped = 0;  // received messages refused (malformed, unknown, mismatched)
  uint64_t refusedCalls = 0;  // handler runs refused by their sender rule
};

class RoomClient : public System {
 public:
  explicit RoomClient(Context& ctx);
  ~RoomClient() override;
  RoomClient(const RoomClient&) = delete;
  RoomClient& operator=(const RoomClient&) = delete;

  int Order() const override { return -900; }
  void OnPreUpdate() override;
  void OnLateUpdate() override;
  Context& context() const { return ctx_; }

  // ---- settings ----
  void SetTransportFactory(TransportFactory factory) { factory_ = std::move(factory); }
  void UseLoopback(LoopbackServer& server);
  void UseEnet(std::string host, uint16_t port);
  void SetSendRate(int perSecond);
  int sendRate() const { return sendRate_; }
  void SetSerializationRate(int perSecond);
  int serializationRate() const { return serializeRate_; }
  // The nickname travels with the connection; in a room a change reaches every player.
  void SetNickname(std::string name);
  const std::string& nickname() const { return nickname_; }
  // How long the connection survives a silent server (a paused application uses a longer one).
  void SetDisconnectTimeout(double seconds);
  // Largest message this client sends or accepts.
  void SetMaxMessageBytes(size_t n) { maxMessageBytes_ = n; }

  // ---- connection ----
  // Connects with a game version: rooms of other versions are other rooms.
  bool Connect(const std::string& gameVersion);
  void Disconnect();
  // Only while disconnected. A local room follows (join or create any name).
  bool SetOfflineMode(bool on);
  bool offlineMode() const { return offline_; }
  ClientState state() const { return state_; }
  // Connected to the server (or offline), in a room or not.
  bool connected() const;
  bool inRoom() const { return state_ == ClientState::InRoom; }
  const std::string& gameVersion() const { return gameVersion_; }
  DisconnectCause lastDisconnectCause() const { return lastCause_; }

  // ---- rooms ----
  bool JoinRoom(const std::string& name);
  bool CreateRoom(const std::string& name, const RoomOptions& options = {});
  bool JoinOrCreateRoom(const std::string& name, const RoomOptions& options = {});
  bool LeaveRoom();
  const std::string& roomName() const { return roomName_; }
  int roomMaxPlayers() const { return roomMaxPlayers_; }
  bool roomOpen() const { return roomOpen_; }
  bool roomVisible() const { return roomVisible_; }
  // Only the master client changes the flags; the change shows once the server confirms it.
  bool SetRoomOpen(bool open);
  bool SetRoomVisible(bool visible);
  // Players ordered by number.
  std::vector<Player> players() const;
  int playerCount() const { return static_cast<int>(players_.size()); }
  Player localPlayer() const;
  // localPlayer().number == number, without making the player (every view's isMine, every frame:
  // inline, as is EffectiveOwner).
  bool IsLocalPlayerNumber(int number) const {
    // Most views asked are others': their owner is neither us nor 0, and needs no look-up.
    if (number != 0 && number != local_) return false;
    return number == local_ ? localListed_ || number == 0 : !localListed_;
  }
  Player masterClient() const;
  Player FindPlayer(int number) const;
  bool isMasterClient() const;
  // Any player may make any player of the room the master client.
  bool SetMasterClient(int playerNumber);
  // The master client removes a player from the room.
  bool KickPlayer(int playerNumber);

  // ---- objects ----
  // Instantiates a template on every client of the room (now here, later joiners too), owned by
  // this client, with data for its views. Null (logged) when not in a room or unknown.
  Node* Instantiate(std::string_view templateName, Vector3 position, Quaternion rotation, uint8_t group = 0,
                    std::vector<Value> data = {});
  // The same as a room object: owned by the room (the master client of the moment); master only.
  Node* InstantiateRoomObject(std::string_view templateName, Vector3 position, Quaternion rotation,
                              uint8_t group = 0, std::vector<Value> data = {});
  // Destroys a view's instantiation (or a scene view's node) on every client; its owner or the
  // master client only.
  bool Destroy(RoomView& view);
  bool Destroy(Node* node);
  RoomView* FindView(int viewId) const;
  // Kept calls: all (master only), those a player sent (that player or the master), those of a
  // view (its owner or the master).
  bool RemoveKeptCalls();
  bool RemoveKeptCalls(const Player& player);
  bool RemoveKeptCalls(RoomView& view);

  // ---- remote calls and events ----
  bool SendRpc(RoomView& view, std::string_view method, Target target, std::vector<Value> args);
  // A kept slot for a call of that name, busy until released (nested calls take others).
  CallSlot& AcquireCall(std::string_view method);
  void ReleaseCall(CallSlot& slot) { slot.busy = false; }
  // Sends the call in the slot (its name and arguments).
  bool SendRpc(RoomView& view, CallSlot& call, Target target);
  bool TransferOwnership(RoomView& view, int playerNumber);
  // A raw event (code 0..199) to a receiver group.
  bool RaiseEvent(uint8_t code, std::vector<Value> content, ReceiverGroup group, bool reliable);

  // ---- time ----
  // Seconds on the room's server clock (this context's real time when there is none).
  double serverTime() const;
  bool hasServerTime() const { return !offline_ && clockKnown_ && connected(); }
  int roundTripTimeMs() const { return static_cast<int>(srtt_ * 1000 + 0.5); }
  int roundTripTimeVarianceMs() const { return static_cast<int>(rttVar_ * 1000 + 0.5); }
  // The age of a received message: server time now minus its send time; 0 without server time.
  double MessageAge(const MessageInfo& info) const;
  // Whether a call's stamped sender may run a handler of that rule.
  static bool SenderAllowed(SenderRule rule, const MessageInfo& info);

  // ---- dispatch ----
  void SetDispatchPaused(bool paused) { dispatchPaused_ = paused; }
  bool dispatchPaused() const { return dispatchPaused_; }
  // Sends everything queued now instead of at the next send tick.
  void SendOutgoingNow();
  NetworkSimulation& networkSimulation() { return sim_; }
  const ClientStats& stats() const { return stats_; }

  // ---- callbacks ----
  template <class T>
  void AddCallbackTarget(T* component) {
    static_assert(std::is_base_of_v<Component, T> && std::is_base_of_v<RoomCallbacks, T>,
                  "a callback target is a component that implements RoomCallbacks");
    AddTarget(component, component);
  }
  void RemoveCallbackTarget(RoomCallbacks* target);

  Event<> connectedToMaster;
  Event<DisconnectCause> connectFailed;
  Event<DisconnectCause> disconnected;
  Event<> createdRoom;
  Event<RoomError, const std::string&> createRoomFailed;
  Event<> joinedRoom;
  Event<RoomError, const std::string&> joinRoomFailed;
  Event<> leftRoom;
  Event<const Player&> playerEntered;
  Event<const Player&> playerLeft;
  Event<const Player&> masterClientSwitched;
  Event<RoomView&, const Player&, const Player&> ownershipTransferred;
  Event<uint8_t, const std::vector<Value>&, const Player&> eventReceived;
  // Every remote call delivered to a view here, before its handlers run (also one none takes):
  // for tools and test transcripts that watch calls without knowing their signatures.
  Event<RoomView&, const std::string&, const std::vector<Value>&, const MessageInfo&> rpcDelivered;

  // Used by RoomView.
  bool BindPending(RoomView& view);
  void RegisterView(RoomView& view);
  void UnregisterView(RoomView& view);
  bool CanControl(const RoomView& view) const;
  int EffectiveOwner(const RoomView& view) const { return view.owner_ ? view.owner_ : master_; }

 private:
  struct Incoming {
    uint8_t kind = 0;  // a message kind, or one of the internal kinds below
    std::vector<uint8_t> body;
    DisconnectCause cause = DisconnectCause::None;
    std::function<void()> local;
  };
  static constexpr uint8_t kLocal = 250;         // a queued local action (offline callbacks)
  static constexpr uint8_t kDisconnected = 251;  // the transport closed
  struct Pending {
    bool allocate = false;
    std::vector<int> ids;
    size_t next = 0;
    int owner = 0;
    int creator = 0;
    bool roomObject = false;
    uint8_t group = 0;
    std::vector<Value> data;
    Node* root = nullptr;
    int bound = 0;
    bool failed = false;
  };

  bool JoinImpl(JoinMode mode, const std::string& name, const RoomOptions& options);
  // The player a message names as its sender (one not listed still carries its number).
  Player SenderOf(int number) const;
  Player SenderMade(int number) const;
  void MakeSenders() const;
  // The message info kept for a sender, its sender made as SenderOf's; null where the message
  // builds its own: a number not kept, or one arriving while a handler still reads a kept one.
  MessageInfo* KeptInfo(int number) {
    if (keptInUse_ || number <= 0 || number >= kKeptSenders) return nullptr;
    if (!sendersMade_) MakeSenders();
    return static_cast<size_t>(number) < senders_.size() ? &senders_[static_cast<size_t>(number)] : nullptr;
  }
  struct KeptInUse {
    RoomClient& c;
    explicit KeptInUse(RoomClient& client) : c(client) { ++c.keptInUse_; }
    ~KeptInUse() { --c.keptInUse_; }
  };
  void AddTarget(Component* c, RoomCallbacks* cb);
  template <class F>
  void ForTargets(F&& f);

  void PollTransport();
  void Receive(Channel ch, std::vector<uint8_t>& frame);
  void Dispatch();
  void Handle(Incoming& in);
  void HandleDisconnected(DisconnectCause cause);
  void OnJoinResult(ByteReader& r);
  void OnPlayerLeft(int number, int master);
  void OnMasterChanged(int master);
  void OnRpcRelay(ByteReader& r);
  void OnInstantiateRelay(ByteReader& r);
  void OnDestroyRelay(ByteReader& r);
  void OnOwnershipRelay(ByteReader& r);
  void OnStreamRelay(ByteReader& r);
  void OnEventRelay(ByteReader& r);
  void DeliverRpc(RoomView& view, CallSlot& call, const MessageInfo& info);
  void DeliverEvent(uint8_t code, const std::vector<Value>& content, const Player& sender);
  Node* DoInstantiate(std::string_view templateName, Vector3 position, Quaternion rotation, uint8_t group,
                      std::vector<Value> data, bool roomObject);
  void DestroyInstance(RoomView& view);
  void LeaveCleanup();
  void ResetRoom();
  void RaiseOwnership(RoomView& view, const Player& now, const Player& before);

  ByteWriter& Dest(Channel ch);
  template <class F>
  void Queue(Channel ch, uint8_t kind, F&& body);
  // Sends what was queued before a new message that took its frame past the cap.
  void CutFrame(Channel ch, size_t before);
  void QueueRaw(Channel ch, const std::vector<uint8_t>& messages);
  void QueueLocal(std::function<void()> f);
  void Flush();
  void SendFrame(Channel ch, std::span<const uint8_t> frame);
  size_t EncodedSizeOf(const std::vector<Value>& values);
  void SendDirect(Channel ch, uint8_t kind, const std::function<void(ByteWriter&)>& body);
  void SerializeViews();
  void SendPing();
  void OnClockSample(double clientSent, double serverTime);
  int AllocateViewId();
  double Now() const { return ctx_.time().realtimeSinceStartup; }
  bool Refuse(const std::string& text);  // logs an error, false
  bool SetRoomFlag(uint8_t flag, bool on, bool& current, const char* what);
  void Dropped(const std::string& text, bool warning = false);

  // What every frame's two passes read comes first, side by side (a client mostly polls and
  // finds nothing): the link, the state, the clocks of the passes, the flags of the poll.
  Context& ctx_;
  std::unique_ptr<ClientTransport> transport_;
  std::vector<TransportEvent> eventsScratch_;  // a poll's events (kept capacity)
  ClientState state_ = ClientState::Disconnected;
  bool offline_ = false;
  bool transportUp_ = false;
  bool dispatchPaused_ = false;
  bool simWasEnabled_ = false;  // the simulation was on at the last poll
  bool simInMayHold_ = false;   // its incoming link may hold packets
  bool hasHeldDisconnect_ = false;
  DisconnectCause heldDisconnect_ = DisconnectCause::None;
  DisconnectCause lastCause_ = DisconnectCause::None;
  DisconnectCause pendingCause_ = DisconnectCause::None;
  int sendRate_ = 20;
  int serializeRate_ = 10;
  double nextSend_ = 0;
  double nextSerialize_ = 0;
  double nextPing_ = 0;
  double disconnectDeadline_ = 0;
  TransportFactory factory_;
  std::string gameVersion_;
  std::string nickname_;
  double disconnectTimeout_ = 0;
  size_t maxMessageBytes_ = 64 * 1024;
  CodecLimits limits_;
  JoinMode joinMode_ = JoinMode::Join;

  // Room.
  std::string roomName_;
  int roomMaxPlayers_ = 0;
  bool roomOpen_ = true;
  bool roomVisible_ = true;
  std::map<int, std::string> players_;
  int local_ = 0;
  // players_ holds local_: asked by every view's isMine, so kept by NoteRoster after each change
  // of either.
  bool localListed_ = false;
  void NoteRoster() {
    localListed_ = players_.count(local_) > 0;
    NoteOwnFacts();
  }
  int master_ = 0;
  // What the views held answer isMine from; every change of state_, offline_, local_ (with the
  // roster) and master_ goes through these, which keep it.
  OwnFacts ownFacts_;
  void NoteOwnFacts() {
    sendersMade_ = false;
    const bool in = state_ == ClientState::InRoom;
    ownFacts_.all = offline_;
    ownFacts_.own = in && localListed_ ? local_ : 0;
    ownFacts_.roomOwned = in && IsLocalPlayerNumber(master_);
  }
  void SetState(ClientState s) {
    state_ = s;
    NoteOwnFacts();
  }
  void SetOffline(bool on) {
    offline_ = on;
    NoteOwnFacts();
  }
  void SetMasterNumber(int number) {
    master_ = number;
    NoteOwnFacts();
  }
  // SenderOf's answers by number, made again after any change that clears sendersMade_ (those of
  // NoteOwnFacts, and nicknames through NoteRoster): every call and stream names its sender.
  // Each is kept inside the message info that calls and streams from that sender are handed, so
  // a delivery copies no player; none is made again while a handler holds one (keptInUse_).
  static constexpr int kKeptSenders = 256;
  mutable std::vector<MessageInfo> senders_;
  mutable bool sendersMade_ = false;
  int keptInUse_ = 0;

  // Views of this context by id (ordered, so streams are written in one order), each with a copy
  // of its owner number: the serialize walk passes over others' views without reading them. Every
  // owner change of a listed view goes through SetViewOwner, which keeps the copy.
  struct ViewEntry {
    int id = 0;
    int owner = 0;
    Ref<RoomView> view;
  };
  std::vector<ViewEntry> views_;
  std::vector<ViewEntry>::iterator FindEntry(int viewId);
  std::vector<ViewEntry>::const_iterator FindEntry(int viewId) const {
    return const_cast<RoomClient*>(this)->FindEntry(viewId);
  }
  void SetViewOwner(RoomView& view, int owner);
  // FindView's answers by id, beside views_: every stream and call finds its view without the
  // tree's walk. A hint holds the very reference views_ holds for its id and goes with every
  // change of that id's entry (RegisterView, UnregisterView); views_ holds no id 0, which an
  // empty hint answers with none.
  struct ViewHint {
    int id = 0;
    Ref<RoomView> view;
  };
  static constexpr size_t kViewHints = 64;
  mutable std::array<ViewHint, kViewHints> viewHints_{};
  ViewHint& HintFor(int viewId) const { return viewHints_[static_cast<unsigned>(viewId) % kViewHints]; }
  void ForgetViewHint(int viewId) {
    if (ViewHint& h = HintFor(viewId); h.id == viewId) h = {};
  }
  int nextAlloc_ = 1;
  std::optional<Pending> pending_;

  // Clock.
  bool clockKnown_ = false;
  double offset_ = 0;
  mutable double lastServerTime_ = 0;
  double srtt_ = 0;
  double rttVar_ = 0;
  bool rttKnown_ = false;
  std::vector<std::pair<double, double>> clockSamples_;  // (rtt, offset), oldest first

  ByteWriter out_[kChannelCount];
  // Messages sent while an instantiation wakes, held until its own message is queued.
  ByteWriter held_[kChannelCount];
  int holdDepth_ = 0;
  RingQueue<Incoming> incoming_;
  Incoming dispatched_;  // the message being handled (its buffer goes back to the ring)
  int dispatchDepth_ = 0;
  NetworkSimulation sim_;
  ClientStats stats_;
  double streamWarnAt_ = -1e300;
  std::vector<SimulatedLink::Packet> releasedScratch_;  // packets the simulation released (kept capacity)
  // The serialize walk goes over views_ itself; a change of views_ while it walks first copies
  // what is left to visit here, so the walk sees the views as they stood when it began.
  std::vector<std::pair<int, Ref<RoomView>>> serializeScratch_;
  size_t serializeNext_ = 0;
  bool serializeWalking_ = false;
  bool serializeDetached_ = false;
  void DetachSerializeWalk();
  std::vector<Value> streamIn_, streamOut_;  // the values of a stream read, and of one written
  ByteWriter direct_;                // a frame sent at once
  ByteWriter measure_;               // sizes of values
  std::vector<uint8_t> tail_;        // a message moved to the next frame

  struct TargetEntry {
    Ref<Component> component;
    RoomCallbacks* callbacks;
  };
  std::vector<TargetEntry> targets_;
  std::set<std::pair<std::string, int>> refusedLogged_;
  // Calls being sent or delivered, and those kept for their storage (at most kMaxCallSlots
  // names; beyond that a free slot takes the new name).
  static constexpr size_t kMaxCallSlots = 64;
  std::vector<std::unique_ptr<CallSlot>> callSlots_;
  std::vector<uint64_t> callSlotKeys_;  // each slot's methodKey, side by side: found without reading the slots
  // The slot (index + 1) a name last took, by the top bits of its key: most calls take it again
  // without the walk of the keys. Only a hint: the slot's key and name are still compared.
  static constexpr int kCallHintBits = 6;
  std::array<uint8_t, size_t{1} << kCallHintBits> callHints_{};
};

}  // namespace engine::room
