#pragma once
// The room-service client as the application shell uses it (wired to the engine's room client).
#include <string_view>
#include <vector>

namespace foundation {

class IRoomService {
 public:
  virtual ~IRoomService() = default;
  virtual void SetNickName(std::string_view nickName) = 0;
  // Caching of the components that receive remote calls.
  virtual void SetUseRpcReceiverCache(bool on) = 0;
  virtual bool IsConnected() const = 0;
  virtual bool InRoom() const = 0;
  virtual bool IsMasterClient() const = 0;
  virtual void SetBackgroundTimeout(float seconds) = 0;
  // Room player numbers in the service's player order; empty outside a room.
  virtual std::vector<int> PlayerIds() const = 0;
  virtual int MasterClientId() const = 0;
  virtual bool SetMasterClient(int playerId) = 0;
  virtual void SendOutgoingCommands() = 0;
  virtual void Disconnect() = 0;
};

}  // namespace foundation
