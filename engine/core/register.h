#pragma once
namespace engine {
class ComponentRegistry;
// Registers the engine's own component types (colliders, renderers, UI widgets, ...) under their
// type names, so data files can name them. Every context does this when it is created.
void RegisterEngineComponents(ComponentRegistry& registry);
}  // namespace engine
