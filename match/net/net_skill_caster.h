#pragma once
// The room variant of a role's skill caster: the owner casts and sends "RPCCast" to the others,
// which replay the skill shortened by the message's age (dropped past 5 s); a charge-up stop
// goes through the server to all.
#include "combat/skill/skill_caster.h"
#include "engine/net/room_view.h"

namespace match {

class NetSkillCaster : public combat::SkillCaster, public engine::room::RpcTarget {
 public:
  static constexpr float kMaxCastAge = 5;
  engine::Ref<engine::room::RoomView> view;

  void Cast(std::shared_ptr<combat::Skill> skill) override;
  void StopReading() override;

  void RPCCast(uint8_t skillId, engine::Vector3 dir, const engine::room::MessageInfo& info);
  void RPCStopReading();

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;

 private:
  bool IsOwner() const;
};

}  // namespace match
