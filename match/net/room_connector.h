#pragma once
// A stand-alone room joiner: connects when needed, joins the named room or creates it, and
// reports the result once to its callback and ConnectFinished. Nothing in the program uses it.
#include <functional>
#include <string>

#include "engine/core/event.h"
#include "engine/net/room_view.h"

namespace match {

class RoomConnector : public engine::room::RoomBehaviour {
 public:
  static constexpr float kRejoinDelay = 0.5f;

  engine::Event<bool> ConnectFinished;
  bool IsConnected = false;  // never set by its own code
  std::string RoomName;

  void Join(const std::string& roomName, std::function<void(bool)> callback);
  void JoinRoom();
  void Left();
  bool isConnecting() const { return isConnecting_; }

  void OnConnectedToMaster() override;
  void OnJoinRoomFailed(engine::room::RoomError error, const std::string& message) override;
  void OnCreatedRoom() override;
  void OnJoinedRoom() override;
  void OnConnectFailed(engine::room::DisconnectCause cause) override;
  void OnDisconnected(engine::room::DisconnectCause cause) override;

 private:
  void Report(bool ok);
  bool isConnecting_ = false;
  std::function<void(bool)> connectCallback_;
};

}  // namespace match
