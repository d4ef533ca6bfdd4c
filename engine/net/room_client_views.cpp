// Views, instantiation and destruction, ownership, kept calls, and observed streams.
#include "engine/net/room_client.h"

#include <cmath>

#include "engine/core/node.h"
#include "engine/net/room_client_internal.h"

namespace engine::room {

// A handler may destroy the view, so it is held by reference and looked up again before each
// callback and before the event.
void RoomClient::RaiseOwnership(RoomView& view, const Player& now, const Player& before) {
  Ref<RoomView> ref(&view);
  ForTargets([&](RoomCallbacks& c) {
    if (RoomView* v = ref.get()) c.OnOwnershipTransferred(*v, now, before);
  });
  if (RoomView* v = ref.get()) ownershipTransferred.Raise(*v, now, before);
}

// Relies on views_ being sorted by id. The search returns the first entry not below the id, so
// equality still has to be tested: among 3 and 7, a search for 5 lands on 7 and yields end.
std::vector<RoomClient::ViewEntry>::iterator RoomClient::FindEntry(int viewId) {
  auto it = std::lower_bound(views_.begin(), views_.end(), viewId, [](const ViewEntry& e, int id) { return e.id < id; });
  return it != views_.end() && it->id == viewId ? it : views_.end();
}

// The owner is stored twice, in the view and in its list entry, where SerializeViews reads it
// without touching the view. Both must change together.
void RoomClient::SetViewOwner(RoomView& view, int owner) {
  view.owner_ = owner;
  if (!view.registered_) return;
  // Listed under its id unless a later view took the id.
  if (auto it = FindEntry(view.id_); it != views_.end() && it->view.get() == &view) it->owner = owner;
}

// A matching hint answers without reading the list, so RegisterView and UnregisterView have to
// forget the hint whenever an entry changes. Misses are not remembered. The result is null when
// the view behind the entry is gone.
RoomView* RoomClient::FindView(int viewId) const {
  ViewHint& h = HintFor(viewId);
  if (h.id == viewId) return h.view.get();
  auto it = FindEntry(viewId);
  if (it == views_.end()) return nullptr;
  h.id = viewId;
  h.view = it->view;
  return h.view.get();
}

void RoomClient::RegisterView(RoomView& view) {
  int id = view.id_;
  if (id <= 0) return;
  // Before the list changes: an insertion would shift the index of a serialize walk in progress.
  DetachSerializeWalk();
  auto it = std::lower_bound(views_.begin(), views_.end(), id, [](const ViewEntry& e, int i) { return e.id < i; });
  if (it != views_.end() && it->id == id) {
    if (RoomView* old = it->view.get(); old && old != &view) {
      ctx_.logger().Warning(Format("View id {0} is used by {1} and {2}; the later one takes it", id, old->node().name(),
                                   view.node().name()));
      old->ownFacts_ = nullptr;  // no longer in the list, so not cleared by this client later
    }
    // The replaced view still counts itself as registered, which is why SetViewOwner and
    // UnregisterView check that the entry really points at their view.
    it->owner = view.owner_;
    it->view = Ref<RoomView>(&view);
  } else {
    // Inserting at the position found keeps the list sorted for the binary searches.
    views_.insert(it, ViewEntry{id, view.owner_, Ref<RoomView>(&view)});
  }
  ForgetViewHint(id);
  view.registered_ = true;
  view.ownFacts_ = &ownFacts_;
}

// Can be called repeatedly for one view, as DestroyInstance does; a second call finds no entry of
// its own.
void RoomClient::UnregisterView(RoomView& view) {
  DetachSerializeWalk();
  view.registered_ = false;
  view.ownFacts_ = nullptr;
  auto it = FindEntry(view.id_);
  // An entry is removed if its view is gone or is this one. A different live view that took the id
  // keeps it.
  if (it != views_.end() && (!it->view.get() || it->view.get() == &view)) {
    views_.erase(it);
    ForgetViewHint(view.id_);
  }
}

bool RoomClient::CanControl(const RoomView& view) const {
  if (offline_) return true;
  return inRoom() && (EffectiveOwner(view) == local_ || isMasterClient());
}

// Each player hands out ids from a range of their own. If the range were 1000, player 2 would get
// 2001 to 2999 and then start over at 2001; offset 0 is left out. The counter moves on after each
// try, so a freed id is not reused at once. Returns 0 when the whole range is taken.
int RoomClient::AllocateViewId() {
  int base = local_ * kViewIdRange;
  for (int tries = 0; tries < kViewIdRange - 1; ++tries) {
    int c = nextAlloc_;
    nextAlloc_ = nextAlloc_ % (kViewIdRange - 1) + 1;
    int id = base + c;
    auto it = FindEntry(id);
    if (it == views_.end() || !it->view.get()) return id;
  }
  return 0;
}

// Gives every view of a template being instantiated its id, owner and data, in the tree's
// pre-order, the first time any of them asks (so a sibling's Awake already sees them).
bool RoomClient::BindPending(RoomView& view) {
  if (!pending_) return false;
  Pending& p = *pending_;
  Node* root = view.node().root();
  // Another object created while this one wakes has a different root and must not receive its ids.
  if (p.root && p.root != root) return false;
  if (!p.root) {
    // Marks the binding as done before it starts, so later views of the same tree only reach the
    // check at the end.
    p.root = root;
    std::vector<RoomView*> views;
    root->GetComponentsInChildren<RoomView>(views, true);
    int firstId = 0;
    for (size_t i = 0; i < views.size(); ++i) {
      int id;
      if (p.allocate) {
        id = AllocateViewId();
        // Views bound before the failure keep their ids for now; DoInstantiate unregisters them
        // and destroys the object.
        if (id == 0 || p.ids.size() >= static_cast<size_t>(kMaxViewsPerInstantiation)) {
          p.failed = true;
          break;
        }
        p.ids.push_back(id);
      } else {
        // Received ids are matched by position: the first view takes the first id, the second the
        // next. The template must therefore list its views in the same order on both sides.
        if (i >= p.ids.size()) {
          p.failed = true;
          break;
        }
        id = p.ids[i];
      }
      // The first view's id names the whole instance in Destroy messages.
      if (!firstId) firstId = id;
      RoomView* v = views[i];
      v->id_ = id;
      // Set before RegisterView, which copies the owner into the new list entry.
      SetViewOwner(*v, p.owner);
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
  // Also true for views that an earlier call bound, so each asking view learns that it has its id.
  return view.instantiated_ && view.instRoot_.get() == root;
}

Node* RoomClient::Instantiate(std::string_view name, Vector3 pos, Quaternion rot, uint8_t group, std::vector<Value> data) {
  return DoInstantiate(name, pos, rot, group, std::move(data), false);
}

Node* RoomClient::InstantiateRoomObject(std::string_view name, Vector3 pos, Quaternion rot, uint8_t group,
                                        std::vector<Value> data) {
  return DoInstantiate(name, pos, rot, group, std::move(data), true);
}

// Creates the object locally at once and tells the room afterwards. While it wakes, holdDepth_
// sends its messages to held_ and pending_ supplies its views with ids; both are restored before
// the Instantiate message is queued, followed by the held messages.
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
  // Tested before the object exists, so the number of ids is not known yet: the sum allows 64
  // bytes for the other fields and 5 for each of the most views permitted.
  if (EncodedSize(data) + name.size() + 64 + 5 * kMaxViewsPerInstantiation > maxMessageBytes_) {
    Refuse(Format("Instantiate {0} failed: its data is larger than {1} bytes", name, maxMessageBytes_));
    return nullptr;
  }
  Pending p;
  p.allocate = true;
  // Owner 0 gives the object to the room, so control follows whoever is master.
  p.owner = roomObject ? 0 : local_;
  p.creator = local_;
  p.roomObject = roomObject;
  p.group = group;
  // Copied, because the values are needed again when the message is written.
  p.data = data;
  // What the new objects send while they wake must leave after their instantiation.
  ByteWriter savedHeld[kChannelCount];
  // An object may instantiate another while waking. The outer call's held messages are set aside
  // so that this call collects only its own.
  for (int c = 0; c < kChannelCount; ++c) savedHeld[c].bytes().swap(held_[c].bytes());
  holdDepth_++;
  // The outer call's binding is put aside for the same reason and comes back once this object is
  // created.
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
    // Takes this object's messages out and returns the outer call's to held_.
    sentWhileWaking[c].swap(held_[c].bytes());
    held_[c].bytes().swap(savedHeld[c].bytes());
  }
  if (!node) return nullptr;
  // Nothing has been queued at this point, so the other clients never hear of the object, and the
  // messages it sent while waking are discarded with it.
  if (done.failed || done.ids.empty()) {
    Refuse(done.ids.empty() && !done.failed ? Format("Instantiate {0} failed: the template has no RoomView", name)
                                            : Format("Instantiate {0} failed: no free view ids", name));
    std::vector<RoomView*> views;
    node->GetComponentsInChildren<RoomView>(views, true);
    // Unregistered ahead of the destruction, so the ids are free when this call returns.
    for (RoomView* v : views) UnregisterView(*v);
    ctx_.Destroy(node);
    return nullptr;
  }
  if (!offline_) {
    // Inside an outer instantiation holdDepth_ is still above 0, so this goes to held_ and leaves
    // after the outer object's own message.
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
    // Order is kept within each channel; on the reliable one these messages come after the
    // instantiation just queued.
    for (int c = 0; c < kChannelCount; ++c)
      if (!sentWhileWaking[c].empty()) QueueRaw(static_cast<Channel>(c), sentWhileWaking[c]);
  }
  return node;
}

// Removes the complete instance, whichever of its views is passed. The views are unregistered
// first, so FindView no longer returns them once destruction begins.
void RoomClient::DestroyInstance(RoomView& view) {
  Node* root = view.instRoot_.get();
  if (!root) root = &view.node();
  std::vector<RoomView*> views;
  root->GetComponentsInChildren<RoomView>(views, true);
  for (RoomView* v : views) UnregisterView(*v);
  // Covers a view that has been moved out from under the root and was not found by the search
  // above.
  UnregisterView(view);
  ctx_.Destroy(root);
}

// Looks at this node's own components only, but if its view belongs to an instance the whole
// instance goes.
bool RoomClient::Destroy(Node* node) {
  if (!node) return Refuse("Destroy failed: no node");
  RoomView* v = node->GetComponent<RoomView>();
  if (!v) return Refuse(Format("Destroy of {0} failed: it has no RoomView", node->name()));
  return Destroy(*v);
}

// The local objects go at once, without waiting for the server. The view reference may be invalid
// after a successful call.
bool RoomClient::Destroy(RoomView& view) {
  if (!inRoom()) return Refuse("Destroy failed: not in a room");
  int id = view.viewId();
  if (id == 0) return Refuse(Format("Destroy of {0} failed: its view has no id", view.node().name()));
  if (!CanControl(view)) return Refuse(Format("Destroy of view {0} refused: neither its owner nor the master client", id));
  // For an instance with ids 2001 to 2003, destroying the view 2002 sends 2001. A scene view is
  // named by its own id.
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
    // The number means nothing for this scope; it is written so that all three scopes share one
    // layout of a byte and a number.
    w.VarI(0);
  });
  return true;
}

// Players may remove their own kept calls; anyone else's need the master client.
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

// Number 0 returns the view to the room. Online this is a request, and the owner changes only when
// OnOwnershipRelay handles the answer.
bool RoomClient::TransferOwnership(RoomView& view, int number) {
  if (!inRoom()) return Refuse("TransferOwnership failed: not in a room");
  int id = view.viewId();
  if (id == 0) return Refuse("TransferOwnership failed: the view has no id");
  if (number != 0 && !players_.count(number)) return Refuse(Format("TransferOwnership of view {0} failed: no player {1}", id, number));
  if (!CanControl(view)) return Refuse(Format("TransferOwnership of view {0} refused: neither its owner nor the master client", id));
  if (offline_) {
    // Read before the change, since the queued event needs the previous owner.
    Player before = view.owner();
    SetViewOwner(view, number);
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

// Reads the fields in the order DoInstantiate writes them, preceded by the sender's number, then
// creates the object with the ids it was given.
void RoomClient::OnInstantiateRelay(ByteReader& r) {
  int sender = r.Int32();
  // Read only to move past the send time, which is not used here.
  r.F64();
  std::string name = r.Str();
  Vector3 pos = r.V3();
  Quaternion rot = r.Quat();
  uint8_t group = r.U8();
  uint8_t flags = r.U8();
  uint64_t n = r.VarU();
  std::vector<int> ids;
  // Marking the reader as failed skips the loop and leads to the one malformed branch below.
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
  // Checked for every id before anything is created: RegisterView would give the id to the
  // newcomer and displace the view that has it.
  for (int id : ids)
    if (FindView(id)) {
      Dropped(Format("Instantiation of {0} from player {1}: view id {2} is in use here, dropped", name, sender, id));
      return;
    }
  // One infinite or NaN coordinate moves the object to the origin. It is still created, so later
  // messages find its views.
  if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z)) pos = Vector3{};
  Pending p;
  bool roomObject = flags & inst_flags::RoomObject;
  p.ids = ids;
  p.owner = roomObject ? 0 : sender;
  p.creator = sender;
  p.roomObject = roomObject;
  p.group = group;
  p.data = std::move(data);
  // A dispatch called from an object that is just waking can lead here while pending_ is in use.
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
  // The object is kept and the mismatch only logged. With 2 ids and 3 views binding stops at the
  // third, so bound is 2 and the log says 3; with 3 ids and 2 views it says 2.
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
    // Two clients can destroy the same view at nearly the same time, so this is information and
    // not counted through Dropped.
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
  // Has to be read before SetViewOwner overwrites it.
  Player before = v->owner();
  SetViewOwner(*v, owner);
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
  // Each dropped stream is counted, but the log gets at most one line per second for all views
  // together, because streams arrive many times a second.
  auto warn = [&](const std::string& text) {
    stats_.dropped++;
    if (now - streamWarnAt_ >= 1.0) {
      streamWarnAt_ = now;
      ctx_.logger().Warning(text);
    }
  };
  RoomView* v = FindView(viewId);
  if (!v) return warn(Format("Stream from player {0} for view {1}, which does not exist here, dropped", sender, viewId));
  // After a transfer, packets the previous owner sent earlier may still arrive; they end here.
  if (EffectiveOwner(*v) != sender)
    return warn(Format("Stream of view {0} from player {1}, who does not own it, dropped", viewId, sender));
  // The unreliable channel can reorder or repeat packets. After number 7 from a sender, 6 and 7
  // are dropped and 8 is read; a new sender starts afresh.
  if (v->inSender_ == sender && seq <= v->inSeq_) {
    stats_.dropped++;  // overtaken by a newer packet
    return;
  }
  v->inSender_ = sender;
  v->inSeq_ = seq;
  auto* observed = v->observedStream();
  if (!observed) return warn(Format("Stream of view {0}: the view observes no component, dropped", viewId));
  RoomStream stream(false, values, viewId, &ctx_.logger());
  if (MessageInfo* kept = KeptInfo(sender)) {
    // The kept info is reused for many messages, so the fields left by the previous one are
    // overwritten.
    kept->sentServerTime = sent;
    kept->hasServerTime = true;
    kept->view = v;
    kept->senderWasMaster = false;
    kept->senderControlledView = false;
    {
      // While this is in scope SenderOf does not rebuild senders_, so the info the handler is
      // reading stays in place.
      KeptInUse use(*this);
      observed->OnRoomSerializeView(stream, *kept);
    }
    kept->view = nullptr;  // kept past the frame, so not left pointing at a view
  } else {
    MessageInfo info{SenderOf(sender), sent, true, v};
    observed->OnRoomSerializeView(stream, info);
  }
  stats_.streamsRead++;
}

// Called before views_ changes during a walk. It copies the entries not yet visited and the walk
// goes on over the copy: with ten views and the next index 4, entries 4 to 9 are copied. Views
// added later wait for the next round, and a second change needs no new copy.
void RoomClient::DetachSerializeWalk() {
  if (!serializeWalking_ || serializeDetached_) return;
  serializeScratch_.clear();
  for (size_t i = serializeNext_; i < views_.size(); ++i) serializeScratch_.emplace_back(views_[i].id, views_[i].view);
  serializeDetached_ = true;
}

void RoomClient::SerializeViews() {
  // With nobody else in the room there is no one to receive a stream.
  if (players_.size() < 2) return;
  // Most views are another player's: no copy of the list per frame, and an owner test before
  // the node is read.
  auto& rest = serializeScratch_;
  rest.clear();
  serializeDetached_ = false;
  serializeWalking_ = true;
  // Ends the walk on each way out, so a later change to the list does not copy entries for a walk
  // that is over.
  struct WalkEnd {
    RoomClient& c;
    ~WalkEnd() {
      c.serializeWalking_ = false;
      c.serializeScratch_.clear();
    }
  } walkEnd{*this};
  serializeNext_ = 0;
  size_t k = 0;
  const Player me = localPlayer();
  std::vector<Value>& values = streamOut_;
  for (;;) {
    int id;
    Ref<RoomView> ref;
    RoomView* v;
    if (!serializeDetached_) {
      if (serializeNext_ == views_.size()) break;
      const ViewEntry& e = views_[serializeNext_++];
      // The owner's copy: another's view is passed over without reading it.
      if ((e.owner ? e.owner : master_) != local_) continue;
      // Copied out of the entry, because the handler below may change the list and invalidate the
      // reference.
      id = e.id;
      ref = e.view;
      if (!(v = ref.get())) continue;
    } else {
      if (k == rest.size()) break;
      id = rest[k].first;
      ref = rest[k].second;
      ++k;
      // The copy holds no owner, and ownership may have changed since it was made, so the view
      // itself is asked.
      if (!(v = ref.get()) || EffectiveOwner(*v) != local_) continue;
    }
    if (!v->node().activeInHierarchy()) continue;
    auto* observed = v->observedStream();
    if (!observed) continue;
    values.clear();
    RoomStream stream(true, values, id, &ctx_.logger());
    // Read once, so the handler and the message carry the same time.
    double t = serverTime();
    MessageInfo info{me, t, hasServerTime(), v};
    observed->OnRoomSerializeView(stream, info);
    // A handler that wrote nothing costs no message and no sequence number.
    if (values.empty()) continue;
    // Encoded once: the measured bytes are the message's.
    if (EncodedSizeOf(values) + 32 > maxMessageBytes_) {
      ctx_.logger().Error(Format("Stream of view {0} is larger than {1} bytes, not sent", id, maxMessageBytes_));
      continue;
    }
    // The handler may have destroyed its own view, so it is looked up again before the sequence
    // number is touched.
    if (!(v = ref.get())) continue;
    uint32_t seq = ++v->outSeq_;
    Queue(Channel::Unreliable, msg::Stream, [&](ByteWriter& w) {
      w.F64(t);
      w.VarI(id);
      w.VarU(seq);
      // These are the bytes EncodedSizeOf left in measure_; another measurement between that call
      // and this line would replace them.
      w.Raw(measure_.bytes().data(), measure_.size());
    });
    stats_.streamsWritten++;
  }
}

}  // namespace engine::room
