#pragma once
// The developer tools' component types under their data names.
#include "engine/core/loader.h"

namespace foundation {
class AppConfig;
}

namespace devtools {
void RegisterDevtoolsComponents(engine::ComponentRegistry& registry);
// The developer scenes of the application config ("NetworkTest", "AllObjects"): their files' nodes
// over the pointer events that their panels need.
void RegisterDevtoolsScenes(engine::Context& ctx, const foundation::AppConfig& config);
// The developer tools' persistent roots (console, log forwarding, frame-rate label) from the
// scene file "DeveloperRoots", built beside the first scene's roots.
inline constexpr const char* kDeveloperRootsScene = "DeveloperRoots";
bool BuildDeveloperRoots(engine::Context& ctx);
}
