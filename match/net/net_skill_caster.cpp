/*
 * Casts a skill on the owning client and replays it on the others. Cast runs the skill locally,
 * then sends its id and direction; RPCCast rebuilds a skill from the id, gives it the message's
 * age and runs the base cast. Stopping a charge-up differs: the owner too stops only when
 * RPCStopReading arrives.
 */
#include "match/net/net_skill_caster.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/helpers/scene_node_extension.h"

namespace match {

using engine::room::SenderRule;
using engine::room::Target;

void NetSkillCaster::DeclareRpcs(engine::room::RpcTable& rpcs) {
  rpcs.Add("RPCCast", &NetSkillCaster::RPCCast, SenderRule::Owner);
  rpcs.Add("RPCStopReading", &NetSkillCaster::RPCStopReading, SenderRule::Owner);
}

void NetSkillCaster::Awake() {
  SkillCaster::Awake();
  if (!view) view = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
}

bool NetSkillCaster::IsOwner() const {
  auto* v = view.get();
  return v && v->isMine();
}

void NetSkillCaster::Cast(std::shared_ptr<combat::Skill> skill) {
  if (!IsOwner() || !skill || !skill->Info()) return;
  // Read before the move below, which leaves skill empty.
  uint8_t id = skill->Info()->id;
  SkillCaster::Cast(std::move(skill));
  view->Rpc("RPCCast", Target::Others, id, CastDir());
}

void NetSkillCaster::RPCCast(uint8_t skillId, engine::Vector3 dir, const engine::room::MessageInfo& info) {
  float age = foundation::SceneNodeExtension::RoundTripTime(info);
  // An age of exactly 5 still passes: 3 seconds gives a skill with SyncTime 3, while 5.1 is
  // dropped.
  if (age > kMaxCastAge) {
    context().logger().Warning(
        engine::Format("Ignored timeout RPCCast skillId = {0} RoundTripTime = {1}", static_cast<int>(skillId), age));
    return;
  }
  if (!std::isfinite(dir.x) || !std::isfinite(dir.y) || !std::isfinite(dir.z)) {
    context().logger().Warning(engine::Format("RPCCast skillId = {0} with a direction that is not a number, dropped",
                                              static_cast<int>(skillId)));
    return;
  }
  auto skill = combat::SkillInfo::CreateSkill(context(), skillId, &node());
  if (!skill) return;
  SetCastDir(dir);
  skill->SyncTime = age;
  // The override returns at once on a client that does not own the role, so the replay must call
  // the base.
  SkillCaster::Cast(std::move(skill));
}

void NetSkillCaster::StopReading() {
  if (IsOwner()) view->Rpc("RPCStopReading", Target::AllViaServer);
}

void NetSkillCaster::RPCStopReading() { SkillCaster::StopReading(); }

}  // namespace match
