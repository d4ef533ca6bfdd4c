#pragma once
// The per-entity buff container. This far only the part an entity caches; the buffs, their
// stacking and their deferred adds and removes come with combat's buffs.
#include "engine/core/component.h"
#include "foundation/contracts/entity_parts.h"

namespace combat {

class BuffManager : public engine::Component, public foundation::IBuffManager {};

}  // namespace combat
