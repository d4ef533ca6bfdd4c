#pragma once
// The target filter of the NearestTarget auto-aim: priority slots, highest first, each naming the
// layers, attribute bits and kinds of owner (self, scene, enemy) of the targets it accepts.
#include <string>
#include <span>
#include <vector>

#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"

namespace combat {

class Skill;

class SkillAutoAimTargetInfo : public foundation::ConfigAsset {
 public:
  enum RootOwnerMask : int { Self = 1, Scene = 2, Enemy = 4 };
  struct PrioritySlot {
    std::string name;
    int layMask = 0;
    int attrMask = 0;
    int rootOwnerMask = 0;
  };

  // The union of the slots' layer masks, recomputed on load.
  int layerMask = 0;
  bool damageCanBeIgnoredByAlly = true;
  std::vector<PrioritySlot> prioritiesHighToLow;

  void RefreshMask();
  // Not the attacker, not an ally ignoring its damage, seen by it, and both on the camera's screen.
  static bool IsOkTarget(const foundation::Entity* attacker, const foundation::Entity* target, bool damageCanBeIgnored);
  // The ok entities of every collider within the skill's AffectRange of its owner; one entry per
  // collider, so an entity may appear more than once.
  std::vector<foundation::Entity*> GetOkTargets(const Skill& skill) const;
  // The same into `out` (at most the overlap buffer's size); the count.
  int GetOkTargets(const Skill& skill, std::span<foundation::Entity*> out) const;
  static int GetRootOwnerMask(const foundation::Entity* attacker, const foundation::Entity* target);
  static foundation::Entity* GetBestTargetByPriority(const foundation::Entity* attacker,
                                                     std::span<foundation::Entity* const> targets,
                                                     const PrioritySlot& priority);
  foundation::Entity* GetBestTarget(const Skill& skill) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override { RefreshMask(); }
};

}  // namespace combat
