#include "combat/buff/buff_manager.h"

#include <algorithm>

#include "engine/core/node.h"
#include "foundation/entity/entity.h"

namespace combat {

void BuffInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "name", name); }

void BuffManager::Add(const BuffInfo* info, engine::Node* caster) {
  if (!info) return;
  for (Held& h : held_)
    if (h.info == info) {
      ++h.refs;
      return;
    }
  held_.push_back({info, 1, engine::Ref<engine::Node>(caster)});
}

bool BuffManager::HasBuffByInfo(const BuffInfo* info) const { return ReferenceCount(info) > 0; }

void BuffManager::RemoveOnce(const BuffInfo* info) {
  auto it = std::find_if(held_.begin(), held_.end(), [info](const Held& h) { return h.info == info; });
  if (it == held_.end()) return;
  if (--it->refs <= 0) held_.erase(it);
}

int BuffManager::ReferenceCount(const BuffInfo* info) const {
  for (const Held& h : held_)
    if (h.info == info) return h.refs;
  return 0;
}

}  // namespace combat

combat::BuffManager* foundation::Entity::BuffManager() const {
  return dynamic_cast<combat::BuffManager*>(BuffManagerPart());
}
