#pragma once
// The per-entity buff container. Adds and removes are deferred to the manager's next frame, so
// the active list changes only at the start of a frame; a repeated non-overlapping buff gains a
// reference on the one instance, an overlapping one runs as a parallel instance. A manager that
// holds and awaits nothing leaves the Update list until its next add.
#include <memory>
#include <vector>

#include "combat/buff/buff.h"
#include "combat/buff/buff_info.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "foundation/contracts/entity_parts.h"

namespace engine {
class Node;
}

namespace combat {

class BuffManager : public engine::Component, public foundation::IBuffManager {
 public:
  using BuffList = std::vector<std::shared_ptr<Buff>>;
  struct EventArgs {
    Buff* buff = nullptr;
  };
  using BuffHandler = engine::Event<BuffManager*, const EventArgs&>;

  BuffList buffs;          // active, in the order of addition
  BuffList buffsToAdd;     // created, waiting for the next frame
  BuffList buffsToRemove;  // released, waiting for the next frame
  BuffHandler BuffAdded;    // a new instance was created
  BuffHandler BuffRemoved;  // an instance lost its last reference

  // A reference on the waiting or active buff of a non-overlapping config (its time restarted
  // when the config says so), else a new instance queued for the next frame. None for no config.
  // Only an add fills an empty manager, so only an add wakes one that went idle.
  std::shared_ptr<Buff> Add(const BuffInfo* info, engine::Node* caster);
  // Drops one reference; the last one queues the buff's end. Nothing for a buff that has ended,
  // whose count is already 0, or that another manager holds.
  void Remove(Buff* buff);
  void Remove(const std::shared_ptr<Buff>& buff) { Remove(buff.get()); }
  // Remove of the first active buff of that config; a buff still waiting to be added is not found.
  void RemoveOnce(const BuffInfo* info);
  // An active buff (also one waiting for removal, not one waiting to be added) is of that config.
  bool HasBuffByInfo(const BuffInfo* info) const;
  static std::shared_ptr<Buff> FindBuff(const BuffList& list, const BuffInfo* info);
  // The instance a repeated add of a non-overlapping config joins; none when it is being removed.
  std::shared_ptr<Buff> FindOld(const BuffInfo* info) const;
  // The references held on that instance; 0 when there is none.
  int ReferenceCount(const BuffInfo* info) const;

  // One frame of the manager: queued removals, queued additions, then every buff's update.
  void Step(float deltaTime) {
    if (!Idle()) StepLists(deltaTime);
  }
  void Update() override;
  // The buffs go with the node, without ending.
  void OnDestroy() override;

 private:
  // Nothing held or queued: most roles, most frames.
  bool Idle() const { return buffs.empty() && buffsToAdd.empty() && buffsToRemove.empty(); }
  // The queued removals and additions, then the buffs' updates from the first that does more
  // than count its time. The two heavy parts stand apart, so that a frame with nothing queued and
  // only quiet buffs does not pay for their registers and stack.
  void StepLists(float deltaTime);
  // The active buffs' part of the frame, nothing queued: the quiet ones in line, the first that
  // does more hands over to UpdateFrom. It calls nothing that returns, so a role's frame with no
  // buff or only quiet ones saves no registers and builds no stack.
  inline void StepActive(float deltaTime);
  void StepQueued(float deltaTime);
  void TakeQueued();
  void UpdateFrom(size_t first, float deltaTime);
  void Release(Buff* buff);
};

}  // namespace combat
