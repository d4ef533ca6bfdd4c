#pragma once
// A role animator over the engine's animator component with a table of slots (a key, then per
// value a node to show). Its operations have no behaviour yet, so a role template that uses it
// does not animate; each operation says so once in the log instead of failing every frame.
#include <map>
#include <string>
#include <vector>

#include "engine/anim/animator.h"
#include "match/role/role_animator.h"

namespace match {

class EngineRoleAnimator : public RoleAnimator {
 public:
  struct SlotValue {
    std::string value;
    engine::Ref<engine::Node> sceneNode;
  };
  struct SlotConfig {
    std::string key;
    std::vector<SlotValue> values;
  };

  engine::Ref<engine::Animator> animator;  // on this node when unset
  std::vector<SlotConfig> slotConfigs;

  void OnSetBool(Type type, bool value) override;
  void OnSetInteger(Type type, int value) override;
  void OnSetFloat(Type type, float value) override;
  void Trigger(Type type) override;
  void ChangeSlot(Type key, const std::string& value) override;
  void SetSkin(const std::string& name) override;

  const SlotConfig* FindSlot(const std::string& key) const;
  void Awake() override;

 private:
  void NotBuilt(int operation, const char* name);
  std::map<std::string, const SlotConfig*, std::less<>> slotConfigsCache_;
  unsigned reported_ = 0;  // one bit per operation already logged
};

}  // namespace match
