/*
 * Carries quick messages from one client to the whole room and hands the accepted ones to local
 * listeners. The SendMessage overloads narrow down to the first, which checks that the match runs,
 * stamps the time and sends the message as plain bytes. RPCReceiveMessage takes it from there: it
 * checks the range, finds the player in the roster, checks the sender and then raises
 * MessageReceived. The sending client is a target as well, so its own message comes back by the
 * same path.
 */
#include "match/net/player_message_manager.h"

#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/contracts/match.h"
#include "foundation/settings/game_states.h"
#include "match/team/team_manager.h"

namespace match {

namespace {
const char* TypeName(PlayerMessage::Type t) {
  switch (t) {
    case PlayerMessage::Type::FollowMe: return "FollowMe";
    case PlayerMessage::Type::ThereAreItems: return "ThereAreItems";
    case PlayerMessage::Type::Retreat: return "Retreat";
  }
  return "";
}
const char* DestinationName(PlayerMessage::Destination d) {
  switch (d) {
    case PlayerMessage::Destination::Ally: return "Ally";
    case PlayerMessage::Destination::EveryOne: return "EveryOne";
  }
  return "";
}
}  // namespace

std::string PlayerMessage::ToString() const {
  return engine::Format("Type: {0} Destination: {1}", TypeName(type), DestinationName(destination));
}

void PlayerMessageManager::DeclareRpcs(engine::room::RpcTable& rpcs) {
  // Anyone may send; the handler checks that the sender speaks for the named player.
  rpcs.Add("RPCReceiveMessage", &PlayerMessageManager::RPCReceiveMessage);
}

void PlayerMessageManager::Awake() {
  // One manager is kept per context; a later one fails the claim and destroys its whole node, not
  // just itself.
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  if (!roomView) roomView = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
  // Places the last send 100 seconds before time zero, so a match that has just begun does not
  // look like one with a recent message.
  lastSendTime_ = -100;
}

void PlayerMessageManager::OnDestroy() { engine::ReleaseInstance(this); }

void PlayerMessageManager::SendMessage(int playerId, PlayerMessage msg) {
  auto* gm = engine::Provided<foundation::IGameManager>(&context());
  if (!gm || !gm->IsStart() || !roomView) {
    context().logger().Warning(engine::Format("Can not send message [{0}] while game not started", msg.ToString()));
    return;
  }
  // Stamped after the checks, so a refused attempt leaves LastSendTime() as it was.
  lastSendTime_ = static_cast<float>(context().time().time);
  roomView->Rpc("RPCReceiveMessage", engine::room::Target::All, playerId, static_cast<uint8_t>(msg.type),
                static_cast<uint8_t>(msg.destination));
}

void PlayerMessageManager::SendMessage(int playerId, PlayerMessage::Type type, PlayerMessage::Destination destination) {
  SendMessage(playerId, PlayerMessage{type, destination});
}

void PlayerMessageManager::SendMessage(PlayerMessage::Type type, PlayerMessage::Destination destination) {
  auto* gs = foundation::GameStates::Instance(&context());
  // Without stored game states the message goes out for player id 0.
  SendMessage(gs ? gs->UserId() : 0, type, destination);
}

bool PlayerMessageManager::SenderSpeaksFor(const Player& player, const engine::room::MessageInfo& info) const {
  if (player.isRobot) return info.senderWasMaster;
  // Judged by the sending room player, whose nickname is its roster name: a dead player's role
  // is gone, yet the player may still speak.
  return !player.name.empty() && info.sender.nickname == player.name;
}

void PlayerMessageManager::RPCReceiveMessage(int playerId, uint8_t type, uint8_t destination,
                                             const engine::room::MessageInfo& info) {
  auto& log = context().logger();
  // Checked on the raw bytes, before the casts: type 3 is dropped because Retreat is 2. The test
  // relies on Retreat and EveryOne being the highest values, so a new enumerator after them must
  // replace them here.
  if (type > static_cast<uint8_t>(PlayerMessage::Type::Retreat) ||
      destination > static_cast<uint8_t>(PlayerMessage::Destination::EveryOne)) {
    log.Warning(engine::Format("Quick message ({0}, {1}) from player {2}: no such message, dropped", static_cast<int>(type),
                               static_cast<int>(destination), info.sender.number));
    return;
  }
  PlayerMessage msg{static_cast<PlayerMessage::Type>(type), static_cast<PlayerMessage::Destination>(destination)};
  auto* tm = TeamManager::Instance(&context());
  Player* player = tm ? tm->GetPlayer(playerId) : nullptr;
  if (!player) {
    log.Warning(engine::Format("Quick message [{0}] for player {1}, who is not in the roster, dropped", msg.ToString(), playerId));
    return;
  }
  if (!SenderSpeaksFor(*player, info)) {
    // insert reports true for a new pair only, so repeated refusals of sender 4 for player 7 log
    // one line, while sender 4 for player 8 logs another.
    if (refusedLogged_.insert({info.sender.number, playerId}).second)
      log.Warning(engine::Format("Quick message [{0}] for player {1} from room player {2}, who does not speak for it, refused",
                                 msg.ToString(), playerId, info.sender.number));
    return;
  }
  log.Info(engine::Format("Receive message: {0} from {1}", msg.ToString(), player->name));
  // No team filter is applied here: listeners get Ally messages too and must look at the
  // destination themselves.
  MessageReceived.Raise(player, msg);
}

}  // namespace match
