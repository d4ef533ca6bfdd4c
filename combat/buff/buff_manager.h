#pragma once
// The per-entity buff container. This far the buff config as an asset and the reference-counted
// presence of a buff by its config, which the poison circle adds and removes; the buffs' effects,
// their timing and the deferred adds and removes come with combat's buffs.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/entity_parts.h"

namespace engine {
class Node;
}

namespace combat {

class BuffInfo : public foundation::ConfigAsset {
 public:
  std::string name;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class BuffManager : public engine::Component, public foundation::IBuffManager {
 public:
  // One more reference of the buff of `info` (none adds nothing); `caster` is the node named as
  // its cause.
  void Add(const BuffInfo* info, engine::Node* caster);
  // A buff of `info` is present.
  bool HasBuffByInfo(const BuffInfo* info) const;
  // One reference of the buff of `info` less; nothing when there is none.
  void RemoveOnce(const BuffInfo* info);
  int ReferenceCount(const BuffInfo* info) const;

 private:
  struct Held {
    const BuffInfo* info;
    int refs;
    engine::Ref<engine::Node> caster;
  };
  std::vector<Held> held_;
};

}  // namespace combat
