#include "combat/skill/skill.h"

#include <map>

#include "engine/core/format.h"
#include "engine/core/log.h"

namespace combat {

namespace {
struct SkillRegistry {
  std::map<uint8_t, const SkillInfo*> byId;
};
}  // namespace

void SkillInfo::Register(engine::Context& ctx, const SkillInfo* info) {
  if (info) ctx.Service<SkillRegistry>().byId[info->id] = info;
}

void SkillInfo::Unregister(engine::Context& ctx, const SkillInfo* info) {
  auto* r = ctx.FindService<SkillRegistry>();
  if (!r || !info) return;
  auto it = r->byId.find(info->id);
  if (it != r->byId.end() && it->second == info) r->byId.erase(it);
}

const SkillInfo* SkillInfo::Find(engine::Context& ctx, uint8_t id) {
  auto* r = ctx.FindService<SkillRegistry>();
  if (!r) return nullptr;
  auto it = r->byId.find(id);
  return it == r->byId.end() ? nullptr : it->second;
}

std::shared_ptr<Skill> SkillInfo::CreateSkill(engine::Context& ctx, uint8_t id, engine::Node* owner) {
  const SkillInfo* info = Find(ctx, id);
  if (!info) {
    ctx.logger().Error(engine::Format("Can not find SkillInfo for id {0}", static_cast<int>(id)));
    return nullptr;
  }
  return info->CreateSkill(owner);
}

std::shared_ptr<Skill> SkillInfo::CreateSkill(engine::Node* owner) const { return std::make_shared<Skill>(this, owner); }

}  // namespace combat
