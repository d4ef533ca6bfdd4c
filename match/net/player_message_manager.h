#pragma once
// Quick messages between the players of a room ("follow me", "items here", "retreat") to allies
// or everyone. A message names its player; a receiver accepts it only from that player's own room
// player (the nickname is the roster name), or from the master client for a robot.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/net/room_view.h"

namespace match {

class Player;
class TeamManager;

struct PlayerMessage {
  enum class Type : uint8_t { FollowMe = 0, ThereAreItems = 1, Retreat = 2 };
  enum class Destination : uint8_t { Ally = 0, EveryOne = 1 };
  Type type = Type::FollowMe;
  Destination destination = Destination::Ally;
  // "Type: {0} Destination: {1}" with the two names.
  std::string ToString() const;
};

class PlayerMessageManager : public engine::Component, public engine::room::RpcTarget {
 public:
  static PlayerMessageManager* Instance(engine::Context* ctx = engine::Context::Current()) {
    return engine::InstanceOf<PlayerMessageManager>(ctx);
  }

  engine::Ref<engine::room::RoomView> roomView;
  engine::Event<Player*, PlayerMessage> MessageReceived;
  float LastSendTime() const { return lastSendTime_; }

  // Only while the match runs; otherwise a warning and nothing is sent.
  void SendMessage(int playerId, PlayerMessage msg);
  void SendMessage(int playerId, PlayerMessage::Type type, PlayerMessage::Destination destination);
  // From the stored user id.
  void SendMessage(PlayerMessage::Type type, PlayerMessage::Destination destination);

  void RPCReceiveMessage(int playerId, uint8_t type, uint8_t destination, const engine::room::MessageInfo& info);

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;
  void OnDestroy() override;

 private:
  bool SenderSpeaksFor(const Player& player, const engine::room::MessageInfo& info) const;
  float lastSendTime_ = -100;
  std::set<std::pair<int, int>> refusedLogged_;  // (sender, player id)
};

}  // namespace match
