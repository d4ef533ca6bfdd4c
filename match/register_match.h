#pragma once
// The match module's component type names (with the combat and world parts that a role template
// carries) and its per-client registries.
namespace engine {
class ComponentRegistry;
class Context;
}  // namespace engine

namespace match {

void RegisterMatchComponents(engine::ComponentRegistry& registry);
// The role registry and the network-object map, installed for foundation's rules, and the
// role renderers' materials.
void InstallMatchServices(engine::Context& ctx);
// Adds the designer data's "materials.json" to the context's material library.
void LoadRoleMaterials(engine::Context& ctx);

}  // namespace match
