/*
 * Registers the dispatcher as a component under its data name and leaves the config kinds to
 * RegisterBuffKinds.
 */
#include "combat/buff/register_buffs.h"

#include "combat/buff/buff_event_dispatcher.h"
#include "combat/buff/buff_info.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"

namespace combat {

void RegisterBuffComponents(engine::ComponentRegistry& r) { r.Register<BuffEventDispatcher>("BuffEventDispatcher"); }

void RegisterBuffs(engine::Context& ctx) { RegisterBuffKinds(ctx); }

}  // namespace combat
