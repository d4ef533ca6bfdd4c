/*
 * Ties a component to its identity in the room, checks the typed reads of a stream packet, and
 * gathers the remote-call handlers that a node's components declare. Getters first let the client
 * bind a view that is still pending, so an id or owner can be asked for before Awake has run.
 * Awake ends that phase and registers an authored id; OnDestroy takes the view out again. Sends,
 * ownership transfers and kept-call removal all go on to the RoomClient service, which as a friend
 * also works on the view's private state.
 */
#include "engine/net/room_view.h"

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/net/room_client.h"

namespace engine::room {

// ---- stream ----

const Value* RoomStream::NextFailing(ValueType wanted) {
  // A failed packet stays failed, and later reads return null without logging, so one mismatch
  // gives one error rather than one for each remaining field.
  if (failed_) return nullptr;
  auto fail = [&](const std::string& text) {
    failed_ = true;
    if (logger_) logger_->Error(text);
    else log::Error(text);
    return nullptr;
  };
  // read_ counts the values already taken. After three reads of a three-value packet it is 3, and
  // the log names value 4 of 3.
  if (read_ >= values_.size())
    return fail(Format("Stream of view {0}: reading value {1} as {2}, but the packet holds {3} values (cast error)", viewId_,
                       read_ + 1, TypeName(wanted), values_.size()));
  const Value& v = values_[read_];
  // Types must match exactly: an Int is not converted for a Float read. read_ stays on the refused
  // value.
  if (TypeOf(v) != wanted)
    return fail(Format("Stream of view {0}: value {1} is {2}, read as {3} (cast error)", viewId_, read_ + 1, TypeName(TypeOf(v)),
                       TypeName(wanted)));
  ++read_;
  return &v;
}

// ---- behaviour ----

void RoomBehaviour::OnEnable() { room().AddCallbackTarget(this); }

void RoomBehaviour::OnDisable() {
  if (auto* c = context().FindService<RoomClient>()) c->RemoveCallbackTarget(this);
}

RoomClient& RoomBehaviour::room() const { return context().Service<RoomClient>(); }

// ---- view ----

RoomClient& RoomView::client() const { return context().Service<RoomClient>(); }

// Const getters may trigger the binding, hence the cast. The look-up is repeated until the view is
// instantiated or Awake has set bindChecked_; after that this costs two flag tests.
void RoomView::EnsureBound() const {
  if (instantiated_ || bindChecked_) return;
  if (auto* c = context().FindService<RoomClient>()) c->BindPending(*const_cast<RoomView*>(this));
}

int RoomView::viewId() const {
  EnsureBound();
  return id_;
}

int RoomView::ownerNumber() const {
  EnsureBound();
  return owner_;
}

int RoomView::creatorNumber() const {
  EnsureBound();
  return creator_;
}

// Gives a default Player without a client or outside a room. The client resolves the number,
// because owner_ is 0 for room-owned views.
Player RoomView::owner() const {
  EnsureBound();
  auto* c = context().FindService<RoomClient>();
  if (!c || !c->inRoom()) return {};
  return c->FindPlayer(c->EffectiveOwner(*this));
}

bool RoomView::isMineAsked() const {
  EnsureBound();
  // The same test as the inline isMine, so the two must change together. With own 3, a view of
  // owner 3 is ours and one of owner 4 is not; owner 0 is decided by roomOwned.
  if (const OwnFacts* f = ownFacts_) return f->all || (owner_ ? owner_ == f->own : f->roomOwned);
  const RoomClient* c = context().FindService<RoomClient>();
  return c && (c->offlineMode() || (c->inRoom() && c->IsLocalPlayerNumber(c->EffectiveOwner(*this))));
}

bool RoomView::isSceneView() const {
  EnsureBound();
  return !instantiated_;
}

bool RoomView::isRoomObject() const {
  EnsureBound();
  return roomObject_;
}

bool RoomView::isInstantiated() const {
  EnsureBound();
  return instantiated_;
}

const std::vector<Value>& RoomView::instantiationData() const {
  EnsureBound();
  return data_;
}

uint8_t RoomView::group() const {
  EnsureBound();
  return group_;
}

Node* RoomView::instanceRoot() const {
  EnsureBound();
  Node* r = instRoot_.get();
  return r ? r : &node();
}

void RoomView::SetSceneViewId(int id) {
  EnsureBound();
  if (instantiated_) {
    context().logger().Error(Format("View {0} was instantiated; it takes no scene view id", id_));
    return;
  }
  if (id < 1 || id > kMaxSceneViewId) {
    context().logger().Error(Format("Scene view id {0} on {1} is outside 1..{2}", id, node().name(), kMaxSceneViewId));
    return;
  }
  auto& c = client();
  // Unregistered while id_ still holds the old number, and before the new one is stored.
  if (registered_) c.UnregisterView(*this);
  authoredId_ = id;
  id_ = id;
  // Before Awake the id is only stored, and Awake registers it from authoredId_.
  if (awoken()) c.RegisterView(*this);
}

Component* RoomView::observed() const {
  if (Component* c = observed_.get()) return c;
  // No live component is set, so the first RoomObserved one that is not being destroyed, and has
  // the authored type name if one was given, is taken. Storing it in observed_ spares later calls
  // the scan.
  for (auto& comp : node().components()) {
    if (comp->destroyRequested()) continue;
    if (!observedType_.empty() && comp->typeName() != observedType_) continue;
    if (CachedCast<RoomObserved>(comp.get())) {
      const_cast<RoomView*>(this)->observed_ = Ref<Component>(comp.get());
      return comp.get();
    }
  }
  return nullptr;
}

RoomObserved* RoomView::ObservedStreamAnew() const {
  Component* c = observed();
  if (!c) return nullptr;
  // The weak reference, not the address: a new component where a destroyed one stood is cast anew.
  // observed_ holds c here, so the same handle is the same live component.
  if (streamFrom_.handle() != observed_.handle()) {
    // A component that is no RoomObserved casts to null, and that result is kept as well, so it is
    // not cast again for each packet.
    stream_ = CachedCast<RoomObserved>(c);
    streamFrom_ = Ref<Component>(c);
  }
  return stream_;
}

bool RoomView::RpcArgs(std::string_view method, Target target, std::vector<Value> args) {
  return client().SendRpc(*this, method, target, std::move(args));
}

// slot_ is acquired through client_, which works because the class declares client_ first.
CallArgs::CallArgs(RoomView& view, std::string_view method)
    : view_(view), client_(view.client()), slot_(&client_.AcquireCall(method)) {}

CallArgs::~CallArgs() { client_.ReleaseCall(*slot_); }

std::vector<Value>& CallArgs::values() { return slot_->args; }

bool CallArgs::Send(Target target) { return client_.SendRpc(view_, *slot_, target); }

bool RoomView::TransferOwnership(int playerNumber) { return client().TransferOwnership(*this, playerNumber); }

bool RoomView::RemoveKeptCalls() { return client().RemoveKeptCalls(*this); }

void RoomView::Load(const nlohmann::json& fields, LoadScope& scope) {
  int id = 0;
  if (scope.Read(fields, "viewId", id)) {
    // A refused id leaves authoredId_ as it was. Nothing is registered here; that waits for Awake.
    if (id < 1 || id > kMaxSceneViewId) scope.Error("viewId", Format("scene view ids are 1..{0}", kMaxSceneViewId));
    else authoredId_ = id;
  }
  scope.Read(fields, "observed", observedType_);
}

void RoomView::Awake() {
  EnsureBound();
  // Set after EnsureBound, which would return early if the flag were already on and skip the last
  // chance to bind.
  bindChecked_ = true;
  if (!instantiated_ && authoredId_ > 0) {
    id_ = authoredId_;
    client().RegisterView(*this);
  }
}

void RoomView::OnDestroy() {
  if (auto* c = context().FindService<RoomClient>()) c->UnregisterView(*this);
}

// A rebuild reuses the same storage, so references into the list must not be held across a change
// of components and another call.
const std::vector<RpcTable::Entry>& RoomView::Handlers() {
  // Rebuilt only when the node's components changed since the handlers came from them.
  const uint32_t version = node().componentsVersion();
  if (handlersBuilt_ && handlersVersion_ == version) return handlers_;
  // One table for all the components, its entries taken whole: the declarations are not copied.
  RpcTable table;
  table.UseStorage(std::move(handlers_));
  for (auto& c : node().components()) {
    if (c->destroyRequested()) continue;
    auto* target = CachedCast<RpcTarget>(c.get());
    if (!target) continue;
    table.BeginComponent(c.get());
    target->DeclareRpcs(table);
  }
  handlers_ = std::move(table).TakeEntries();
  const size_t n = handlers_.size();
  handlerKeys_.resize(n);
  for (size_t k = 0; k < n; ++k) handlerKeys_[k] = detail::CallNameKey(handlers_[k].name);
  handlerFirst_.fill(0);
  // Links are stored as index + 1 in 16 bits with 0 for the end, which limits how many handlers
  // can be linked.
  handlersGrouped_ = n <= kMaxGroupedHandlers;
  handlerNext_.assign(handlersGrouped_ ? n : 0, 0);
  if (handlersGrouped_) {
    // Linked from the back, so each group runs in list order.
    for (size_t k = n; k-- > 0;) {
      // If handlers 0 and 2 share a group, k = 2 sets first to 3 and its next to 0, then k = 0
      // sets its next to 3 and first to 1. The walk 1, 3, 0 visits handler 0, then 2.
      uint16_t& first = handlerFirst_[HandlerGroup(handlerKeys_[k])];
      handlerNext_[k] = first;
      first = static_cast<uint16_t>(k + 1);
    }
  }
  handlersVersion_ = version;  // taken before the declarations: a change they make rebuilds next time
  handlersBuilt_ = true;
  return handlers_;
}

}  // namespace engine::room

namespace engine {
void RegisterRoomComponents(ComponentRegistry& registry) { registry.Register<room::RoomView>("RoomView"); }
}  // namespace engine
