#pragma once
// The bots' tree task types under their names, for the context's tree registry.
namespace engine {
class Context;
}

namespace ai {
void RegisterTreeTasks(engine::Context& ctx);
}
