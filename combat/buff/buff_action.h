#pragma once
// The instant action that a buff fires on its owner when it starts, ends or hears a sprint event.
// The least of the step framework's instant-action config that buffs call: the family root and
// its one operation, with the framework's own signature.
#include <any>

#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"

namespace combat {

class TriggerableEntityActionInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = TriggerableEntityActionInfo;
  // Acts once, now, on `entity` with the caller's optional context (empty for none).
  virtual void Trigger(foundation::Entity* entity, const std::any& ctx) const = 0;
  void Load(const engine::Json&, foundation::ConfigReader&) override {}
};

}  // namespace combat
