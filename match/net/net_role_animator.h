#pragma once
// The room variant of the role's animator. On the client that owns its view it forwards every
// parameter, trigger and slot change to the role's real animator and queues it as a command;
// the queue travels in this view's own observed stream, at most 10 commands a block, and the
// other clients replay it into their real animator. Skins are applied on every client.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/net/room_view.h"
#include "match/role/role_animator.h"

namespace match {

class NetRoleAnimator : public RoleAnimator, public engine::room::RoomObserved {
 public:
  enum CommandType : uint8_t { ChangeSlot_ = 0, SetBool_ = 1, SetFloat_ = 2, SetInteger_ = 3, Trigger_ = 4 };
  struct Command {
    uint8_t type = 0;
    uint8_t param0 = 0;  // the key, a RoleAnimator::Type
    engine::room::Value param1;
  };
  static constexpr int kMaxCommandsPerBlock = 10;

  // The role's real animator (the first other animator on the role when unset).
  engine::Ref<RoleAnimator> animator;
  // The view that observes this component (its node's).
  engine::Ref<engine::room::RoomView> view;

  void OnSetBool(Type type, bool value) override;
  void OnSetInteger(Type type, int value) override;
  void OnSetFloat(Type type, float value) override;
  void Trigger(Type type) override;
  void ChangeSlot(Type key, const std::string& value) override;
  void SetSkin(const std::string& name) override;
  void OnRoomSerializeView(engine::room::RoomStream& stream, const engine::room::MessageInfo& info) override;

  size_t queuedCommands() const { return commands_.size(); }
  // Blocks read and dropped as malformed, for tools and tests.
  int droppedBlocks() const { return droppedBlocks_; }

  void Awake() override;
  // The skin set while the role woke reaches the figure once every part of the role woke.
  void Start() override;

 private:
  bool IsOwner() const;
  void Queue(uint8_t type, Type key, engine::room::Value value);
  void Write(engine::room::RoomStream& stream);
  void Read(engine::room::RoomStream& stream);

  std::vector<Command> commands_;  // oldest first; keeps its storage
  std::vector<Command> incoming_;  // one block, checked whole before it is applied
  int droppedBlocks_ = 0;
};

}  // namespace match
