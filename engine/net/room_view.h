#pragma once
// A node's identity in the room (RoomView), the remote calls its components declare (RpcTarget),
// the observed stream of one of them (RoomObserved) and the room callbacks that components receive
// (RoomCallbacks, RoomBehaviour).
//
//   class Mover : public engine::Component, public room::RpcTarget, public room::RoomObserved {
//     void DeclareRpcs(room::RpcTable& rpcs) override {
//       rpcs.Add("RPCFly", &Mover::RPCFly);                // (Vector3, float)
//       rpcs.Add("RPCStopFly", &Mover::RPCStopFly);        // (Vector3, MessageInfo)
//     }
//     void RPCFly(Vector3 to, float speed);
//     engine::Routine RPCStopFly(Vector3 at, const room::MessageInfo& info);  // runs as a routine
//     void OnRoomSerializeView(room::RoomStream& s, const room::MessageInfo& info) override {
//       s.Serialize(velocity_); s.Serialize(yaw_);
//     }
//   };
//   view->Rpc("RPCFly", room::Target::All, target, 30.0f);
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/cached_cast.h"
#include "engine/core/component.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/net/room_protocol.h"
#include "engine/net/room_value.h"

namespace engine::room {

class RoomClient;
class RoomView;
struct CallSlot;

// What a receiver knows of a remote call, stream or event: the true sender (set by the server),
// the send time on the room's server clock, and the view it came through.
struct MessageInfo {
  Player sender;
  double sentServerTime = 0;
  bool hasServerTime = false;  // false offline: the message age is then 0
  RoomView* view = nullptr;
  // Stamped by the server when it relayed the call (kept with a kept call): the sender was the
  // master client, resp. in control of the view (its owner, or the master for room-owned views).
  bool senderWasMaster = false;
  bool senderControlledView = false;
};

// What decides, for the views a client holds, whether they are its own: kept by the client after
// every change of its mode, state, roster, local player or master, so a view's isMine reads these
// and its own owner alone (several components of a view ask every frame).
struct OwnFacts {
  bool all = false;        // offline: every view
  bool roomOwned = false;  // views the room owns: in a room as its master
  int own = 0;             // views owned by this player number (0, which owns none, outside a room)
};

// Who may send a remote call. The dispatcher checks it against the server's stamp, so a refused
// call reaches no handler (and logs once per call name and sender).
enum class SenderRule : uint8_t { Anyone = 0, Master, Owner };

namespace detail {
template <class... A>
constexpr bool LastIsInfo() {
  if constexpr (sizeof...(A) == 0) {
    return false;
  } else {
    using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
    return std::is_same_v<std::remove_cvref_t<Last>, MessageInfo>;
  }
}
template <size_t I, class... A>
using ArgAt = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<A...>>>;

// A handler's wire parameter list, one array for every handler of that list: a view's handler
// list points at it rather than building a copy for each handler of each view.
template <class Seq, class... A>
struct ParamList;
template <size_t... I, class... A>
struct ParamList<std::index_sequence<I...>, A...> {
  static_assert((ValueTypeOf<ArgAt<I, A...>>::known && ...),
                "remote-call parameters must be room value types (bool, uint8_t, int16_t, int, float, double, "
                "std::string, Vector2, Vector3, std::vector of these), optionally followed by const MessageInfo&");
  static constexpr std::array<ValueType, sizeof...(I)> types{ValueTypeOf<ArgAt<I, A...>>::type...};
};

// A remote call's name in one number: its length and first and last eight bytes. Handler lists
// and kept call slots compare it before the name itself.
inline uint64_t CallNameKey(std::string_view name) {
  uint64_t head = 0, tail = 0;
  const size_t n = name.size();
  if (n) std::memcpy(&head, name.data(), n < 8 ? n : 8);
  if (n > 8) std::memcpy(&tail, name.data() + (n < 16 ? 8 : n - 8), n < 16 ? n - 8 : 8);
  return (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
}

template <class T, class R, class Fn, class... A, size_t... I>
R CallWith(T* self, Fn fn, std::vector<Value>& args, const MessageInfo& info, std::index_sequence<I...>) {
  if constexpr (LastIsInfo<A...>()) {
    return (self->*fn)(std::get<ArgAt<I, A...>>(args[I])..., info);
  } else {
    (void)info;
    return (self->*fn)(std::get<ArgAt<I, A...>>(args[I])...);
  }
}
}  // namespace detail

// Runs one declared handler on a component: a plain function made for the handler's class and
// parameters, and the member function it calls held beside it. Copied as bytes (a call copies the
// handlers it matched), made for every handler of every view.
class RpcInvoker {
 public:
  using Thunk = Routine (*)(const void* fn, Component&, std::vector<Value>&, const MessageInfo&);
  RpcInvoker() = default;
  template <class Fn>
  RpcInvoker(Thunk thunk, Fn fn) : thunk_(thunk) {
    static_assert(sizeof(Fn) <= sizeof(fn_) && std::is_trivially_copyable_v<Fn>);
    std::memcpy(fn_, &fn, sizeof(Fn));
  }
  // A handler that is a routine comes back to be started on its component.
  Routine operator()(Component& c, std::vector<Value>& args, const MessageInfo& info) const {
    return thunk_(fn_, c, args, info);
  }
  explicit operator bool() const { return thunk_ != nullptr; }

 private:
  Thunk thunk_ = nullptr;
  alignas(void*) unsigned char fn_[2 * sizeof(void*)] = {};
};

// The remote calls that one component declares: name and parameter list. Several components of
// a view may declare the same name; a call reaches each whose parameter list matches its arguments.
class RpcTable {
 public:
  struct Entry {
    std::string name;
    std::span<const ValueType> params;
    bool wantsInfo = false;
    SenderRule sender = SenderRule::Anyone;
    Ref<Component> target;
    RpcInvoker invoke;
  };

  template <class T, class R, class... A>
  void Add(std::string name, R (T::*fn)(A...), SenderRule sender = SenderRule::Anyone) {
    AddImpl<T, R, decltype(fn), A...>(std::move(name), fn, sender);
  }
  template <class T, class R, class... A>
  void Add(std::string name, R (T::*fn)(A...) const, SenderRule sender = SenderRule::Anyone) {
    AddImpl<T, R, decltype(fn), A...>(std::move(name), fn, sender);
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry> TakeEntries() && { return std::move(entries_); }
  // Entries go into this storage (emptied first), which keeps its capacity.
  void UseStorage(std::vector<Entry>&& storage) {
    entries_ = std::move(storage);
    entries_.clear();
  }
  // Used by the view while it asks a component for its declarations.
  void BeginComponent(Component* c) { declaring_ = c; }

 private:
  template <class T, class R, class Fn, class... A>
  void AddImpl(std::string name, Fn fn, SenderRule sender) {
    static_assert(std::is_void_v<R> || std::is_same_v<R, Routine>, "a remote-call handler returns void or engine::Routine");
    constexpr bool info = detail::LastIsInfo<A...>();
    using Seq = std::make_index_sequence<sizeof...(A) - (info ? 1 : 0)>;
    if (!CachedCast<T>(declaring_)) {
      log::ErrorF("Remote call {0} declared for a component of another type, ignored", name);
      return;
    }
    // A role's view takes some twenty: room for them at once rather than growing five times.
    if (entries_.capacity() == 0) entries_.reserve(kFirstRoom);
    Entry& e = entries_.emplace_back();
    e.name = std::move(name);
    e.params = detail::ParamList<Seq, A...>::types;
    e.wantsInfo = info;
    e.sender = sender;
    e.target = Ref<Component>(declaring_);
    e.invoke = RpcInvoker(&Invoke<T, R, Fn, A...>, fn);
  }

  template <class T, class R, class Fn, class... A>
  static Routine Invoke(const void* fnBytes, Component& c, std::vector<Value>& args, const MessageInfo& mi) {
    using Seq = std::make_index_sequence<sizeof...(A) - (detail::LastIsInfo<A...>() ? 1 : 0)>;
    Fn fn;
    std::memcpy(&fn, fnBytes, sizeof(Fn));
    T* t = CachedCast<T>(&c);
    if (!t) return Routine();
    if constexpr (std::is_void_v<R>) {
      detail::CallWith<T, R, Fn, A...>(t, fn, args, mi, Seq{});
      return Routine();
    } else {
      return detail::CallWith<T, R, Fn, A...>(t, fn, args, mi, Seq{});
    }
  }

  static constexpr size_t kFirstRoom = 24;

  Component* declaring_ = nullptr;
  std::vector<Entry> entries_;
};

// Implemented by components that receive remote calls on their node's view.
class RpcTarget {
 public:
  virtual ~RpcTarget() = default;
  virtual void DeclareRpcs(RpcTable& rpcs) = 0;
};

// The typed values of one stream packet: written by the owner, read in the same order elsewhere.
class RoomStream {
 public:
  RoomStream(bool writing, std::vector<Value>& values, int viewId, Logger* logger = nullptr)
      : writing_(writing), values_(values), viewId_(viewId), logger_(logger) {}
  bool isWriting() const { return writing_; }
  bool isReading() const { return !writing_; }
  size_t count() const { return values_.size(); }
  bool failed() const { return failed_; }

  void SendNext(Value v) {
    if (writing_) values_.push_back(std::move(v));
  }
  template <class T>
  void SendNext(const T& v) {
    SendNext(MakeValue(v));
  }
  // The next value as T; a missing value or another type is a cast error (logged), after which
  // every further read of this packet fails too.
  template <class T>
  bool ReceiveNext(T& out) {
    static_assert(ValueTypeOf<T>::known, "not a room value type");
    const Value* v = Next(ValueTypeOf<T>::type);
    if (!v) return false;
    out = std::get<T>(*v);
    return true;
  }
  // Writes on the owner, reads elsewhere.
  template <class T>
  bool Serialize(T& v) {
    if (writing_) {
      SendNext(MakeValue(v));
      return true;
    }
    return ReceiveNext(v);
  }

 private:
  // The value read in order, inline; anything else (and its log) out of line.
  const Value* Next(ValueType wanted) {
    if (!failed_ && read_ < values_.size() && TypeOf(values_[read_]) == wanted) return &values_[read_++];
    return NextFailing(wanted);
  }
  const Value* NextFailing(ValueType wanted);
  bool writing_;
  std::vector<Value>& values_;
  size_t read_ = 0;
  bool failed_ = false;
  int viewId_;
  Logger* logger_;
};

// Implemented by the one component that a view observes.
class RoomObserved {
 public:
  virtual ~RoomObserved() = default;
  virtual void OnRoomSerializeView(RoomStream& stream, const MessageInfo& info) = 0;
};

// Room callbacks, delivered on the main thread during the room client's dispatch to every live
// target registered with RoomClient::AddCallbackTarget (RoomBehaviour registers itself).
class RoomCallbacks {
 public:
  virtual ~RoomCallbacks() = default;
  virtual void OnConnectedToMaster() {}
  virtual void OnConnectFailed(DisconnectCause cause) {}
  virtual void OnDisconnected(DisconnectCause cause) {}
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(RoomError error, const std::string& message) {}
  virtual void OnJoinedRoom() {}
  virtual void OnJoinRoomFailed(RoomError error, const std::string& message) {}
  virtual void OnLeftRoom() {}
  virtual void OnPlayerEntered(const Player& player) {}
  virtual void OnPlayerLeft(const Player& player) {}
  virtual void OnMasterClientSwitched(const Player& newMaster) {}
  virtual void OnOwnershipTransferred(RoomView& view, const Player& newOwner, const Player& previousOwner) {}
  virtual void OnRoomEvent(uint8_t code, const std::vector<Value>& content, const Player& sender) {}
};

// A component that receives the room callbacks while it is enabled. Subclasses that override
// OnEnable or OnDisable call these.
class RoomBehaviour : public Component, public RoomCallbacks {
 public:
  void OnEnable() override;
  void OnDisable() override;

 protected:
  RoomClient& room() const;
};

// One call being sent: borrows a kept argument list of the view's client for its duration.
class CallArgs {
 public:
  CallArgs(RoomView& view, std::string_view method);
  ~CallArgs();
  CallArgs(const CallArgs&) = delete;
  CallArgs& operator=(const CallArgs&) = delete;
  std::vector<Value>& values();
  bool Send(Target target);

 private:
  RoomView& view_;
  RoomClient& client_;
  CallSlot* slot_;
};

// A node's identity in the room: its view id, owner and instantiation data; remote calls go
// through it. Scene views carry an authored id 1..999 ("viewId" in data files, or
// SetSceneViewId) and belong to the room, that is to its master client; views of instantiated
// templates get their ids from the instantiating client.
class RoomView : public Component {
 public:
  int viewId() const;
  // The owning player number; 0 when the room owns it (scene views, room objects).
  int ownerNumber() const;
  // The player in control: the owner, or the master client for room-owned views; none outside
  // a room.
  Player owner() const;
  bool isMine() const {
    // Held by its client and bound (the usual case): no call, and of the client only its facts.
    if (const OwnFacts* f = ownFacts_; f && (instantiated_ || bindChecked_))
      return f->all || (owner_ ? owner_ == f->own : f->roomOwned);
    return isMineAsked();
  }
  int creatorNumber() const;
  bool isSceneView() const;
  bool isRoomObject() const;
  bool isInstantiated() const;
  const std::vector<Value>& instantiationData() const;
  uint8_t group() const;
  // The root node of the instantiation this view belongs to (its own node for scene views).
  Node* instanceRoot() const;

  void SetSceneViewId(int id);
  // The component whose stream this view carries (a RoomObserved on this node). Unset, the
  // first RoomObserved component of the node is observed.
  void SetObserved(Component* c) { observed_ = Ref<Component>(c); }
  Component* observed() const;
  // The same as the stream's end (none when it is no RoomObserved), cast once for each
  // component observed: streams read and written ask it for every packet, inline while the
  // component it was cast from is still the one observed and lives.
  RoomObserved* observedStream() const {
    if (streamFrom_.handle() == observed_.handle() && observed_.get()) return stream_;
    return ObservedStreamAnew();
  }

  // The arguments go into a list the client keeps for this call name, so steady calls allocate
  // nothing.
  template <class... A>
  bool Rpc(std::string_view method, Target target, A&&... args) {
    CallArgs call(*this, method);
    AssignValues(call.values(), std::forward<A>(args)...);
    return call.Send(target);
  }
  bool RpcArgs(std::string_view method, Target target, std::vector<Value> args);
  bool TransferOwnership(int playerNumber);
  bool RemoveKeptCalls();

  void Load(const nlohmann::json& fields, LoadScope& scope) override;
  void Awake() override;
  void OnDestroy() override;

  // The handlers of this view's node, rebuilt when its components change.
  const std::vector<RpcTable::Entry>& Handlers();

 private:
  friend class RoomClient;
  friend class CallArgs;
  RoomClient& client() const;
  void EnsureBound() const;
  bool isMineAsked() const;
  RoomObserved* ObservedStreamAnew() const;

  int id_ = 0;
  int authoredId_ = 0;
  int owner_ = 0;
  int creator_ = 0;
  int instId_ = 0;  // first view id of its instantiation
  bool instantiated_ = false;
  bool roomObject_ = false;
  bool registered_ = false;
  bool bindChecked_ = false;
  // The facts of the client whose view list holds this view, set and cleared by it (its
  // destruction included): isMine skips the look-up.
  const OwnFacts* ownFacts_ = nullptr;
  uint8_t group_ = 0;
  std::vector<Value> data_;
  Ref<Node> instRoot_;
  Ref<Component> observed_;
  std::string observedType_;
  mutable Ref<Component> streamFrom_;
  mutable RoomObserved* stream_ = nullptr;
  // Stream sequencing: what this client wrote, and the newest packet read (per sender).
  uint32_t outSeq_ = 0;
  uint64_t inSeq_ = 0;
  int inSender_ = 0;
  // Built from the node's components as they stood at this components version.
  bool handlersBuilt_ = false;
  uint32_t handlersVersion_ = 0;
  std::vector<RpcTable::Entry> handlers_;
  // CallNameKey of each handler's name, side by side: a call's look-up reads these, and of the
  // handlers only those of its name.
  std::vector<uint64_t> handlerKeys_;
  // The handlers by the top bits of their keys: the first (index + 1, 0 for none) of each group and
  // each handler's next of its group, in list order, so a call reads the keys of its group alone
  // rather than every handler's. A list too long for the indexes (never a real node's) is walked.
  static constexpr int kHandlerGroupBits = 5;
  static constexpr size_t kMaxGroupedHandlers = 0xfffe;
  static size_t HandlerGroup(uint64_t key) { return static_cast<size_t>(key >> (64 - kHandlerGroupBits)); }
  std::array<uint16_t, size_t{1} << kHandlerGroupBits> handlerFirst_{};
  std::vector<uint16_t> handlerNext_;
  bool handlersGrouped_ = false;
};

}  // namespace engine::room
