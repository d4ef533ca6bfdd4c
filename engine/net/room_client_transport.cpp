// Frames out and in: batching to the send rate, the network simulation, polling the transport,
// and the dispatch of received messages.
#include "engine/net/room_client.h"

#include "engine/net/room_client_internal.h"

namespace engine::room {

// ---- sending ----

ByteWriter& RoomClient::Dest(Channel ch) { return holdDepth_ > 0 ? held_[static_cast<int>(ch)] : out_[static_cast<int>(ch)]; }

// Queue calls this after writing a message, with the size the buffer had before it. With a cap of
// 1200, 1100 bytes before and a new message of 200, the 1100 go out and the 200 stay. A message
// that is alone in the buffer is kept whole even above the cap.
void RoomClient::CutFrame(Channel ch, size_t before) {
  ByteWriter& w = out_[static_cast<int>(ch)];
  if (before > 0 && w.size() > FrameCap(ch)) {
    // The new message starts the next frame.
    tail_.assign(w.bytes().begin() + static_cast<std::ptrdiff_t>(before), w.bytes().end());
    w.bytes().resize(before);
    SendFrame(ch, w.bytes());
    // Only after SendFrame, which reads the buffer through a span.
    w.clear();
    w.Raw(tail_.data(), tail_.size());
  }
}

// Appends messages that already carry their headers, such as those DoInstantiate collected. The
// run is not split: if it does not fit, what was queued earlier leaves first, and a run above the
// cap stays in one piece.
void RoomClient::QueueRaw(Channel ch, const std::vector<uint8_t>& messages) {
  ByteWriter& w = Dest(ch);
  if (holdDepth_ == 0 && !w.empty() && w.size() + messages.size() > FrameCap(ch)) {
    SendFrame(ch, w.bytes());
    w.clear();
  }
  w.Raw(messages.data(), messages.size());
}

// Local actions share the queue with received messages, so they run in Dispatch and in arrival
// order with them. Whatever the function captures must still be usable then; TransferOwnership
// captures a Ref for that reason.
void RoomClient::QueueLocal(std::function<void()> f) {
  Incoming in;
  in.kind = kLocal;
  in.local = std::move(f);
  incoming_.push_back(std::move(in));
}

// Skips the batch buffers, so it overtakes messages still waiting in them. The body must not call
// SendDirect itself, as both would write to the one direct_ buffer.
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

// The encoded bytes stay in measure_ until the next call, and SerializeViews sends them from
// there.
size_t RoomClient::EncodedSizeOf(const std::vector<Value>& values) {
  measure_.clear();
  measure_.Values(values);
  return measure_.size();
}

// Without a working link the frame is discarded, and callers clear their buffers all the same, so
// nothing is saved up for a later connection. A frame the simulation loses still counts as sent.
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

// The transport is flushed even when the buffers are empty, since CutFrame and QueueRaw may have
// handed it frames earlier.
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

// ---- receiving ----

void RoomClient::PollTransport() {
  // One reading of the clock serves the whole poll, so packets are held and released against the
  // same instant.
  double now = Now();
  // Packets the simulation held back (the scratch lists keep their capacity across frames): none
  // while it is off and was off at the last poll too.
  auto& released = releasedScratch_;
  if (sim_.enabled() || simWasEnabled_) {
    released.clear();
    if (sim_.enabled()) {
      simWasEnabled_ = true;
      sim_.outgoing().Release(now, released);
    } else {
      simWasEnabled_ = false;
      // After the simulation is switched off, one more poll hands over whatever was still being
      // delayed.
      sim_.outgoing().ReleaseAll(released);
    }
    if (transport_)
      for (auto& p : released) transport_->Send(p.channel, p.data);
    released.clear();
  }

  if (transport_) {
    auto& events = eventsScratch_;
    events.clear();
    transport_->Poll(events);
    for (auto& ev : events) {
      switch (ev.kind) {
        case TransportEvent::Kind::Connected:
          // Must precede the Hello, because SendFrame discards frames while this is false.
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
          // Kept aside instead of queued, since the simulation may still be delaying packets that
          // arrived earlier.
          heldDisconnect_ = ev.cause;
          hasHeldDisconnect_ = true;
          break;
        case TransportEvent::Kind::Received:
          if (sim_.enabled()) {
            auto& s = sim_.settings();
            sim_.incoming().Push(now, s.incomingLag, s.incomingJitter, s.incomingLoss, ev.channel, std::move(ev.data));
          } else {
            Receive(ev.channel, ev.data);
            // Receive has copied what it needs by now, so the buffer can go back to the transport.
            // In the simulation branch the packet took the data along.
            transport_->Recycle(ev.data);
          }
          break;
      }
    }
    events.clear();
  }
  // Only a poll with the simulation on puts packets in its incoming link, so one with it off holds
  // none once the first poll after it released them.
  if (sim_.enabled() || simInMayHold_) {
    if (sim_.enabled()) {
      simInMayHold_ = true;
      sim_.incoming().Release(now, released);
    } else {
      simInMayHold_ = false;
      if (sim_.incoming().pending() > 0) sim_.incoming().ReleaseAll(released);
    }
    for (auto& p : released) Receive(p.channel, p.data);
    released.clear();
  }
  // The link's end comes after everything that arrived before it.
  if (hasHeldDisconnect_ && sim_.incoming().pending() == 0) {
    // With 200 ms of simulated lag the end waits until the last delayed packet is released, and it
    // is then queued behind that packet's messages.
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
    // Only this message is skipped; the rest of the frame is still read.
    if (len > maxMessageBytes_) {
      Dropped(Format("A message of {0} bytes from the room server exceeds {1}, dropped", len, maxMessageBytes_));
      continue;
    }
    // Handled on arrival and not queued: time spent waiting for Dispatch would be counted into the
    // clock sample.
    if (kind == msg::Pong) {
      ByteReader r(body, len);
      double sent = r.F64();
      double server = r.F64();
      if (r.ok()) OnClockSample(sent, server);
      continue;
    }
    Incoming& in = incoming_.push_back_slot();
    in.kind = kind;
    // Appended to the emptied buffer: one copy, where an assign over a shorter body makes two.
    in.body.clear();
    in.body.insert(in.body.end(), body, body + len);
    // The slot is reused and still holds the fields of an earlier entry, so each one has to be set
    // again.
    in.cause = DisconnectCause::None;
    in.local = nullptr;
  }
  // Messages read before the break are already queued and will be handled.
  if (fr.broken()) Dropped("A broken frame from the room server, rest dropped");
}

void RoomClient::Dispatch() {
  // Only what is queued now: a call sent through the local loop runs in the next dispatch.
  size_t n = incoming_.size();
  ++dispatchDepth_;
  // A handler may dispatch too and take entries from the same queue, so the count alone is not
  // enough and emptiness is checked each round. A pause leaves the remaining entries queued.
  for (size_t i = 0; i < n && !incoming_.empty() && !dispatchPaused_; ++i) {
    if (dispatchDepth_ > 1) {
      // A dispatch inside a handler: the outer one holds dispatched_.
      Incoming in = std::move(incoming_.front());
      incoming_.pop_front();
      Handle(in);
      continue;
    }
    // The body swapped, so the ring slot keeps a buffer for the next message; a local action
    // (dispatched_ holds none between messages) moves over only when there is one.
    Incoming& front = incoming_.front();
    dispatched_.kind = front.kind;
    dispatched_.cause = front.cause;
    dispatched_.body.swap(front.body);
    if (front.local) dispatched_.local.swap(front.local);
    // Removed before handling, so a dispatch from inside the handler does not meet this entry
    // again.
    incoming_.pop_front();
    Handle(dispatched_);
    // Frees what the action captured and keeps the swap above from putting an old action back into
    // the ring.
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
  // Notices about the room still count while leaving, because the room is kept until LeftRoom. The
  // relays further down need InRoom, so calls and streams stop once a leave is requested.
  bool room = state_ == ClientState::InRoom || state_ == ClientState::Leaving;
  switch (in.kind) {
    case msg::Welcome: {
      r.U8();
      double serverNow = r.F64();
      double echoed = r.F64();
      if (!r.ok()) return malformed("welcome");
      // A welcome that comes after the attempt was given up must not revive the connection.
      if (state_ != ClientState::Connecting) return;
      OnClockSample(echoed, serverNow);
      SetState(ClientState::ConnectedToMaster);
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
      // Only the cause is stored; the state stays as it is and no callback is raised here.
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
      NoteRoster();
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
      // Logged before LeaveCleanup, which clears both the player number and the room name.
      if (reason == LeaveReason::Kicked)
        ctx_.logger().Warning(Format("Player {0} was removed from room {1} by the master client", local_, roomName_));
      LeaveCleanup();
      SetState(ClientState::ConnectedToMaster);
      ForTargets([](RoomCallbacks& c) { c.OnLeftRoom(); });
      leftRoom.Raise();
      return;
    }
    case msg::NickChanged: {
      int n = r.Int32();
      std::string nick = r.Str();
      if (!r.ok() || !r.atEnd()) return malformed("nickname notice");
      // A late notice for a player who has left must not put them back in the list, which the
      // assignment alone would do.
      if (room && players_.count(n)) {
        players_[n] = nick;
        NoteRoster();
      }
      return;
    }
    // This is how a request that returned true locally can still turn out refused; it is logged
    // and changes no state.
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

}  // namespace engine::room
