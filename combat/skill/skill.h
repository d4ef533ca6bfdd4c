#pragma once
// A skill config (byte id, charge-up time, facing and visibility flags) and one cast of it. This
// far only what casting and its room replay need: the steps, cool-downs and actions come with
// combat's skills.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/core/object.h"

namespace combat {

class Skill;

class SkillInfo {
 public:
  uint8_t id = 0;
  std::string name;
  float readTime = 0;          // charge-up before the skill acts; 0 acts at once
  bool faceToCastDir = false;  // the caster turns to the cast direction
  bool causeVisible = false;   // the caster shows in grass for a while

  // The configs by id, per client; a later one of the same id replaces it.
  static void Register(engine::Context& ctx, const SkillInfo* info);
  static void Unregister(engine::Context& ctx, const SkillInfo* info);
  static const SkillInfo* Find(engine::Context& ctx, uint8_t id);
  // A cast of the config with that id for `owner`; none (logged) for an unknown id.
  static std::shared_ptr<Skill> CreateSkill(engine::Context& ctx, uint8_t id, engine::Node* owner);
  std::shared_ptr<Skill> CreateSkill(engine::Node* owner) const;
};

class Skill {
 public:
  Skill(const SkillInfo* info, engine::Node* owner) : info_(info), owner_(owner) {}
  const SkillInfo* Info() const { return info_; }
  engine::Node* Owner() const { return owner_.get(); }
  // The message age of a replayed cast: its timed steps run shortened by it.
  float SyncTime = 0;

 private:
  const SkillInfo* info_;
  engine::Ref<engine::Node> owner_;
};

}  // namespace combat
