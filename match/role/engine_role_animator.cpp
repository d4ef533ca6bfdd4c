/*
 * Indexes the configured slots by key in Awake and answers the animator operations with a warning,
 * logged once per operation on each component.
 */
#include "match/role/engine_role_animator.h"

#include "engine/core/log.h"
#include "engine/core/node.h"

namespace match {

void EngineRoleAnimator::Awake() {
  if (!animator) animator = engine::Ref<engine::Animator>(node().GetComponent<engine::Animator>());
  slotConfigsCache_.clear();
  // The cache points into slotConfigs, so adding or removing slots after Awake would leave
  // dangling pointers. With duplicate keys the first one wins.
  for (const SlotConfig& s : slotConfigs) slotConfigsCache_.emplace(s.key, &s);
}

const EngineRoleAnimator::SlotConfig* EngineRoleAnimator::FindSlot(const std::string& key) const {
  auto it = slotConfigsCache_.find(key);
  return it == slotConfigsCache_.end() ? nullptr : it->second;
}

void EngineRoleAnimator::NotBuilt(int operation, const char* name) {
  // Each operation needs its own number: SetSkin passes 5 and so owns bit 32.
  unsigned bit = 1u << operation;
  if (reported_ & bit) return;
  reported_ |= bit;
  engine::log::WarningF("EngineRoleAnimator.{0} does nothing on {1}", name, node().name());
}

void EngineRoleAnimator::OnSetBool(Type, bool) { NotBuilt(0, "OnSetBool"); }
void EngineRoleAnimator::OnSetInteger(Type, int) { NotBuilt(1, "OnSetInteger"); }
void EngineRoleAnimator::OnSetFloat(Type, float) { NotBuilt(2, "OnSetFloat"); }
void EngineRoleAnimator::Trigger(Type) { NotBuilt(3, "Trigger"); }
void EngineRoleAnimator::ChangeSlot(Type, const std::string&) { NotBuilt(4, "ChangeSlot"); }
void EngineRoleAnimator::SetSkin(const std::string& name) {
  RoleAnimator::SetSkin(name);
  NotBuilt(5, "SetSkin");
}

}  // namespace match
