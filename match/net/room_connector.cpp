/*
 * Drives one join attempt through the room service's callbacks. Join records the room and
 * callback, then either connects first, joins directly, reports success at once, or leaves the
 * present room and joins after a delay. A failed join turns into a create, and every outcome ends
 * in Report. isConnecting_ marks the attempt as open, so service events outside one are ignored.
 */
#include "match/net/room_connector.h"

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/net/room_client.h"
#include "foundation/settings/game_states.h"

namespace match {

void RoomConnector::Join(const std::string& roomName, std::function<void(bool)> callback) {
  RoomName = roomName;
  // Set before any service call, since Report does nothing while the flag is off.
  isConnecting_ = true;
  connectCallback_ = std::move(callback);
  auto& r = room();
  if (!r.connected()) {
    auto* gs = foundation::GameStates::Instance(&context());
    std::string version = gs ? gs->appConfig().Version() : foundation::AppConfig().Version();
    // When the connect starts, Join ends here and OnConnectedToMaster goes on with the stored
    // RoomName.
    if (!r.Connect(version)) Report(false);
    return;
  }
  if (!r.inRoom()) {
    JoinRoom();
  } else if (r.roomName() == roomName) {
    Report(true);
  } else {
    r.LeaveRoom();
    Invoke("JoinRoom", kRejoinDelay, [this] { JoinRoom(); });
  }
}

void RoomConnector::JoinRoom() {
  if (!room().JoinRoom(RoomName)) Report(false);
}

void RoomConnector::Left() { room().LeaveRoom(); }

void RoomConnector::OnConnectedToMaster() {
  if (!isConnecting_) return;
  context().logger().Info(engine::Format("Connect to master succeed, begin to join room {0}", RoomName));
  JoinRoom();
}

void RoomConnector::OnJoinRoomFailed(engine::room::RoomError, const std::string&) {
  if (!isConnecting_) return;
  context().logger().Info(engine::Format("Join room [{0}] failed, begin to create room", RoomName));
  // The reason for the failed join is not examined; a create that cannot be started ends the
  // attempt.
  if (!room().CreateRoom(RoomName)) Report(false);
}

void RoomConnector::OnCreatedRoom() {
  if (!isConnecting_) return;
  context().logger().Info(engine::Format("Create room [{0}] ok, begin to join room", RoomName));
  // Creating a room joins it on this service; the join callback reports.
}

void RoomConnector::OnJoinedRoom() { Report(true); }

void RoomConnector::OnConnectFailed(engine::room::DisconnectCause cause) {
  if (!isConnecting_) return;
  context().logger().Warning(engine::Format("Connect to room service failed: {0}", engine::room::CauseName(cause)));
  Report(false);
}

void RoomConnector::OnDisconnected(engine::room::DisconnectCause cause) {
  if (!isConnecting_) return;
  context().logger().Warning(engine::Format("Disconnected from room service: {0}", engine::room::CauseName(cause)));
  Report(false);
}

void RoomConnector::Report(bool ok) {
  if (!isConnecting_) return;
  // Cleared before the callback runs, so a second outcome is dropped: a disconnect after a
  // successful join reports nothing.
  isConnecting_ = false;
  if (auto cb = std::move(connectCallback_)) cb(ok);
  connectCallback_ = nullptr;
  ConnectFinished.Raise(ok);
}

}  // namespace match
