/*
 * Lets the shell drive the engine's room client through IRoomService. Apart from the
 * receiver-cache switch, which does nothing, each call goes to the client found in the context at
 * that moment. The adapter keeps no room state of its own, so its answers are as current as the
 * client's.
 */
#include "engine/net/room_client.h"
#include "foundation/app/engine_bindings.h"
#include "foundation/contracts/room.h"

namespace foundation {
namespace {

class RoomBinding : public IRoomService {
 public:
  explicit RoomBinding(engine::Context& ctx) : ctx_(ctx) {}
  void SetNickName(std::string_view nickName) override { client().SetNickname(std::string(nickName)); }
  // The engine's client finds its call receivers by view and keeps no per-call lookup to cache.
  void SetUseRpcReceiverCache(bool) override {}
  bool IsConnected() const override { return client().connected(); }
  bool InRoom() const override { return client().inRoom(); }
  bool IsMasterClient() const override { return client().isMasterClient(); }
  void SetBackgroundTimeout(float seconds) override { client().SetDisconnectTimeout(seconds); }
  // Builds a new list of player numbers in the client's order; it is a snapshot and does not
  // follow later joins or leaves.
  std::vector<int> PlayerIds() const override {
    std::vector<int> ids;
    for (const auto& p : client().players()) ids.push_back(p.number);
    return ids;
  }
  // The same numbering as PlayerIds, so the two can be compared.
  int MasterClientId() const override { return client().masterClient().number; }
  bool SetMasterClient(int playerId) override { return client().SetMasterClient(playerId); }
  void SendOutgoingCommands() override { client().SendOutgoingNow(); }
  void Disconnect() override { client().Disconnect(); }

 private:
  engine::room::RoomClient& client() const { return ctx_.Service<engine::room::RoomClient>(); }
  engine::Context& ctx_;
};

}  // namespace

void InstallRoomBinding(engine::Context& ctx) { engine::Provide<IRoomService>(ctx, &ctx.Service<RoomBinding>()); }

}  // namespace foundation
