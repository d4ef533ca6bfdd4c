/*
 * Ties the name "role" to SharedRole in the context's behaviour-tree registry.
 */
#include "ai/bt_variables.h"

#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"

namespace ai {

void RegisterTreeVariables(engine::Context& ctx) { ctx.Service<engine::bt::Registry>().RegisterVariable<SharedRole>("role"); }

}  // namespace ai
