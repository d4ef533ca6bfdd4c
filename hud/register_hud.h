#pragma once
namespace engine {
class ComponentRegistry;
}
namespace hud {
// The HUD's components under their type names, so scenes and templates can name them.
void RegisterHudComponents(engine::ComponentRegistry& registry);
}  // namespace hud
