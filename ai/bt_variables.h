#pragma once
// Behaviour-tree variable kinds of the bots: "role" holds a role, read as none once it is gone.
#include "engine/bt/variable.h"
#include "engine/core/object.h"
#include "match/role/role.h"

namespace engine {
class Context;
}

namespace ai {

class SharedRole : public engine::bt::TypedVariable<engine::Ref<match::Role>> {};

// Registers the bots' variable kinds with the context's tree registry.
void RegisterTreeVariables(engine::Context& ctx);

}  // namespace ai
