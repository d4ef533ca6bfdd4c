/*
 * Holds an entity's buffs and runs them frame by frame. Add puts a new instance in buffsToAdd, and
 * Release puts an ended one in buffsToRemove; TakeQueued applies both to the active list before
 * the frame's updates. That delay lets buff hooks add or release buffs while UpdateFrom walks the
 * list. References decide when a buff is released, except that one whose time has run out is
 * released whatever its count.
 */
#include "combat/buff/buff_manager.h"

#include <algorithm>
#include <string>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/entity/entity.h"

namespace combat {

namespace {
bool Contains(const BuffManager::BuffList& list, const Buff* buff) {
  return std::any_of(list.begin(), list.end(), [buff](const auto& b) { return b.get() == buff; });
}
bool Erase(BuffManager::BuffList& list, const Buff* buff) {
  auto it = std::find_if(list.begin(), list.end(), [buff](const auto& b) { return b.get() == buff; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
}  // namespace

std::shared_ptr<Buff> BuffManager::FindBuff(const BuffList& list, const BuffInfo* info) {
  for (const auto& b : list)
    if (b->Info() == info) return b;
  return nullptr;
}

std::shared_ptr<Buff> BuffManager::FindOld(const BuffInfo* info) const {
  // An active instance already queued for removal cannot be joined, since it will end on the next
  // frame whatever its count.
  if (auto b = FindBuff(buffs, info)) return Contains(buffsToRemove, b.get()) ? nullptr : b;
  return FindBuff(buffsToAdd, info);
}

int BuffManager::ReferenceCount(const BuffInfo* info) const {
  auto b = FindOld(info);
  return b ? b->RefCount : 0;
}

bool BuffManager::HasBuffByInfo(const BuffInfo* info) const { return FindBuff(buffs, info) != nullptr; }

std::shared_ptr<Buff> BuffManager::Add(const BuffInfo* info, engine::Node* caster) {
  if (!info) {
    engine::log::ErrorF("BuffManager on {0}: Add without a buff config", node().name());
    return nullptr;
  }
  if (!info->canOverlapping) {
    if (auto old = FindOld(info)) {
      // Two adds of such a config share one instance with RefCount 2, so the first Remove leaves
      // it running and the second releases it.
      ++old->RefCount;
      if (info->resetDurationWhileOverlapping) old->ResetDuration();
      return old;
    }
  }
  std::shared_ptr<Buff> buff = info->CreateBuff(caster, &node());
  if (!buff) return nullptr;
  buffsToAdd.push_back(buff);
  SetUpdateIdle(false);
  // Raised after queueing, so a handler that looks the buff up or removes it already finds it in
  // buffsToAdd.
  BuffAdded.Raise(this, EventArgs{buff.get()});
  return buff;
}

void BuffManager::Remove(Buff* buff) {
  // A released buff has count 0 and stops here, so a repeated Remove neither queues it nor raises
  // BuffRemoved again.
  if (!buff || buff->IsFinish() || buff->RefCount <= 0) return;
  if (buff->Owner() != &node()) {
    engine::log::ErrorF("BuffManager on {0}: Remove of buff {1} that it does not hold", node().name(),
                        buff->Info()->assetName());
    return;
  }
  if (--buff->RefCount > 0) return;
  Release(buff);
}

// A waiting buff leaves buffsToAdd at once. An active one stays in buffs until TakeQueued, because
// UpdateFrom may be walking that list right now.
void BuffManager::Release(Buff* buff) {
  auto same = [buff](const auto& b) { return b.get() == buff; };
  std::shared_ptr<Buff> held;
  if (auto it = std::find_if(buffsToAdd.begin(), buffsToAdd.end(), same); it != buffsToAdd.end()) {
    held = *it;
    buffsToAdd.erase(it);
  } else if (auto jt = std::find_if(buffs.begin(), buffs.end(), same); jt != buffs.end()) {
    held = *jt;
  }
  // Queued also when it never became active, so that it outlives the event below.
  if (held && !Contains(buffsToRemove, buff)) buffsToRemove.push_back(std::move(held));
  BuffRemoved.Raise(this, EventArgs{buff});
}

void BuffManager::RemoveOnce(const BuffInfo* info) {
  if (auto b = FindBuff(buffs, info)) Remove(b.get());
}

inline void BuffManager::StepActive(float deltaTime) {
  // The buffs that only count their time this frame are passed here, without the update's hold.
  size_t i = 0;
  while (i < buffs.size() && buffs[i]->QuietStep(deltaTime)) ++i;
  // A QuietStep that returns false has not moved the time, so UpdateFrom can ask the same buff
  // again without counting the step twice.
  if (i < buffs.size()) UpdateFrom(i, deltaTime);
}

void BuffManager::StepLists(float deltaTime) {
  if (!buffsToRemove.empty() || !buffsToAdd.empty()) TakeQueued();
  StepActive(deltaTime);
}

[[gnu::noinline]] void BuffManager::StepQueued(float deltaTime) {
  TakeQueued();
  StepActive(deltaTime);
}

[[gnu::noinline]] void BuffManager::TakeQueued() {
  // An action fired by an ending buff may release others: they are taken in the same pass.
  for (size_t i = 0; i < buffsToRemove.size(); ++i) {
    // Copied, because Remove below can fire an action that grows this vector and would invalidate
    // a reference into it.
    std::shared_ptr<Buff> b = buffsToRemove[i];
    // Erase fails for a buff released while it was still waiting. Its Remove is then skipped, as
    // that would start the buff only to end it.
    if (b && Erase(buffs, b.get())) b->Remove();
  }
  buffsToRemove.clear();
  // Comes after the removals, so a buff added by an ending buff's action still joins in this
  // frame.
  for (auto& b : buffsToAdd) buffs.push_back(std::move(b));
  buffsToAdd.clear();
}

[[gnu::noinline]] void BuffManager::UpdateFrom(size_t first, float deltaTime) {
  for (size_t i = first; i < buffs.size(); ++i) {
    if (buffs[i]->QuietStep(deltaTime)) continue;  // only its time moves: no hook, no release
    // This copy keeps the buff alive through its own hooks, whatever they do to the lists.
    std::shared_ptr<Buff> b = buffs[i];
    b->Update(deltaTime);
    // The time ran out by itself: references still held are void, so the count drops to 0 and
    // later Removes do nothing. If the buff is already queued, BuffRemoved has been raised and
    // must not be raised twice.
    if (b->IsFinish() && !Contains(buffsToRemove, b.get())) {
      b->RefCount = 0;
      Release(b.get());
    }
  }
}

void BuffManager::Update() {
  if (!buffsToRemove.empty() || !buffsToAdd.empty()) return StepQueued(context().time().deltaTime);
  if (!buffs.empty()) return StepActive(context().time().deltaTime);
  SetUpdateIdle(true);  // nothing held or queued: until the next add
}

void BuffManager::OnDestroy() {
  // No Remove is called, so no end actions fire and BuffRemoved stays silent.
  buffs.clear();
  buffsToAdd.clear();
  buffsToRemove.clear();
}

}  // namespace combat

// Null when the entity has no such part or the part is of another class.
combat::BuffManager* foundation::Entity::BuffManager() const {
  return dynamic_cast<combat::BuffManager*>(BuffManagerPart());
}
