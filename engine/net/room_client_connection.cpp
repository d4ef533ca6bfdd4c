// Connecting to the room server, offline mode, and the end of a connection.
#include "engine/net/room_client.h"

#include "engine/net/room_client_internal.h"

namespace engine::room {

// Connecting and Disconnecting count as not connected, while offline mode counts as connected
// whatever the state.
bool RoomClient::connected() const {
  if (offline_) return true;
  return state_ == ClientState::ConnectedToMaster || state_ == ClientState::Joining || state_ == ClientState::InRoom ||
         state_ == ClientState::Leaving;
}

// True means only that the attempt has started. A failure after that is reported by
// HandleDisconnected, through OnConnectFailed.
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
  SetState(ClientState::Connecting);
  transportUp_ = false;
  pendingCause_ = DisconnectCause::None;
  lastCause_ = DisconnectCause::None;
  clockKnown_ = false;
  rttKnown_ = false;
  clockSamples_.clear();
  // serverTime() never returns less than this value, so one kept from an earlier connection would
  // hold the clock still if the new server's time were lower.
  lastServerTime_ = 0;
  srtt_ = rttVar_ = 0;
  nextSend_ = nextPing_ = Now();
  return true;
}

void RoomClient::Disconnect() {
  if (offline_) {
    // Read before LeaveCleanup and captured by value, since the queued callbacks need to know how
    // things stood before the cleanup.
    bool wasInRoom = inRoom();
    if (wasInRoom) LeaveCleanup();
    SetOffline(false);
    SetState(ClientState::Disconnected);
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
  // Messages already queued are flushed while the state and the transport still allow it, ahead of
  // the transport's own disconnect.
  Flush();
  // HandleDisconnected prefers this cause to the one it is passed, so a requested disconnect is
  // not reported as a fault.
  pendingCause_ = DisconnectCause::ClientDisconnect;
  SetState(ClientState::Disconnecting);
  transport_->Disconnect();
  transport_->Flush();
  disconnectDeadline_ = Now() + kDisconnectWait;
}

bool RoomClient::SetOfflineMode(bool on) {
  if (on == offline_) return true;
  if (on) {
    if (state_ != ClientState::Disconnected) return Refuse("Offline mode can not be switched on while connected to the room server");
    SetOffline(true);
    SetState(ClientState::ConnectedToMaster);
    QueueLocal([this] {
      // Offline mode may have been switched off again before this queued call runs, and then no
      // connection is announced.
      if (!offline_) return;
      ForTargets([](RoomCallbacks& c) { c.OnConnectedToMaster(); });
      connectedToMaster.Raise();
    });
    return true;
  }
  // offline_ is still true here, so Disconnect takes its offline branch, which clears the flag and
  // queues the callbacks.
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
  // Unsent bytes belong to the ended connection and must not go out on the next one.
  for (auto& w : out_) w.clear();
  // The transport and buffers are cleared even when already disconnected, but no handler is told a
  // second time.
  if (was == ClientState::Disconnected) return;
  lastCause_ = c;
  // An attempt that never got through raises connectFailed alone, without leftRoom or
  // disconnected.
  if (was == ClientState::Connecting) {
    SetState(ClientState::Disconnected);
    ctx_.logger().Warning(Format("Connecting to the room server failed: {0}", CauseName(c)));
    ForTargets([&](RoomCallbacks& cb) { cb.OnConnectFailed(c); });
    connectFailed.Raise(c);
    return;
  }
  bool wasInRoom = local_ != 0;
  if (wasInRoom) LeaveCleanup();
  // Set before the handlers run, so one that calls Connect to retry is not turned away as already
  // connected.
  SetState(ClientState::Disconnected);
  if (wasInRoom) {
    ForTargets([](RoomCallbacks& cb) { cb.OnLeftRoom(); });
    leftRoom.Raise();
  }
  if (c == DisconnectCause::ClientDisconnect) ctx_.logger().Info("Disconnected from the room server");
  else ctx_.logger().Warning(Format("Disconnected from the room server: {0}", CauseName(c)));
  ForTargets([&](RoomCallbacks& cb) { cb.OnDisconnected(c); });
  disconnected.Raise(c);
}

}  // namespace engine::room
