#pragma once
// The world's component types under their data names, and its config kinds with the registries
// by byte id (scene-object kinds, pickable kinds with the weapons of combat, skills).
namespace engine {
class Context;
class ComponentRegistry;
}  // namespace engine

namespace world {
void RegisterWorldComponents(engine::ComponentRegistry& registry);
void RegisterWorldKinds(engine::Context& ctx);
// Loads every kind of the designer data's folders (config/sceneObjects, config/pickables,
// config/skills) so that ids arriving from peers are known; after the templates are loaded.
void LoadWorldKinds(engine::Context& ctx);
}  // namespace world
