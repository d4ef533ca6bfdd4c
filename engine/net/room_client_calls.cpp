// Remote calls on views and raw events: sending, relays, and delivery to handlers.
#include "engine/net/room_client.h"

#include "engine/net/room_client_internal.h"

namespace engine::room {

CallSlot& RoomClient::AcquireCall(std::string_view method) {
  const uint64_t key = detail::CallNameKey(method);
  uint8_t& hint = callHints_[key >> (64 - kCallHintBits)];
  if (hint != 0 && callSlotKeys_[hint - 1u] == key) {
    CallSlot& slot = *callSlots_[hint - 1u];
    if (!slot.busy && slot.method == method) {
      slot.busy = true;
      return slot;
    }
  }
  for (size_t i = 0; i < callSlotKeys_.size(); ++i) {
    if (callSlotKeys_[i] != key) continue;
    CallSlot& slot = *callSlots_[i];
    if (!slot.busy && slot.method == method) {
      slot.busy = true;
      if (i < 255) hint = static_cast<uint8_t>(i + 1);
      return slot;
    }
  }
  // A name not kept (or kept only in busy slots): a slot of its own while there is room, else the
  // first free one takes it.
  size_t at = callSlots_.size();
  if (at >= kMaxCallSlots)
    for (size_t i = 0; i < callSlots_.size(); ++i)
      if (!callSlots_[i]->busy) {
        at = i;
        break;
      }
  if (at == callSlots_.size()) {
    callSlots_.push_back(std::make_unique<CallSlot>());
    callSlotKeys_.push_back(0);
  }
  CallSlot& slot = *callSlots_[at];
  slot.method.assign(method);
  slot.methodKey = key;
  callSlotKeys_[at] = key;
  slot.busy = true;
  if (at < 255) hint = static_cast<uint8_t>(at + 1);
  return slot;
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
  // Bound here (found by its id, or asked for it by the send): the id without the bind check.
  const int id = view.id_;
  bool named = false;
  // Copies of the matching handlers: a handler may change the node's components.
  std::vector<CallSlot::Match>& matches = call.matches;
  matches.clear();
  const std::vector<RpcTable::Entry>& handlers = view.Handlers();
  // The digests walked in locals: nothing the walk writes can move them. Only the handlers of the
  // key's group are read, in list order (every handler, where the list was too long to group).
  const uint64_t* keys = view.handlerKeys_.data();
  const uint16_t* next = view.handlerNext_.data();
  const bool grouped = view.handlersGrouped_;
  const size_t count = view.handlerKeys_.size();
  const uint64_t key = call.methodKey;
  for (size_t k = grouped ? size_t{view.handlerFirst_[RoomView::HandlerGroup(key)]} - 1 : 0; k < count;
       k = grouped ? size_t{next[k]} - 1 : k + 1) {
    if (keys[k] != key) continue;
    const RpcTable::Entry& e = handlers[k];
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
  // Destroyed earlier in this frame (its handlers are gone, its id not yet free): the sender could
  // not know, as with a view already gone.
  if (v->destroyRequested()) {
    Dropped(Format("RPC {0} from player {1} for view {2}, which is being destroyed here, dropped", method, sender, viewId),
            true);
    return;
  }
  if (MessageInfo* kept = KeptInfo(sender)) {
    kept->sentServerTime = sent;
    kept->hasServerTime = !offline_;
    kept->view = v;
    kept->senderWasMaster = rights & sender_rights::Master;
    kept->senderControlledView = rights & sender_rights::ControlsView;
    {
      KeptInUse use(*this);
      DeliverRpc(*v, call, *kept);
    }
    kept->view = nullptr;  // kept past the frame, so not left pointing at a view
    return;
  }
  MessageInfo info{SenderOf(sender), sent, !offline_, v};
  info.senderWasMaster = rights & sender_rights::Master;
  info.senderControlledView = rights & sender_rights::ControlsView;
  DeliverRpc(*v, call, info);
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

}  // namespace engine::room
