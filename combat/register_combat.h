#pragma once
// Registers combat's component types, config kinds and per-client services.
namespace engine {
class ComponentRegistry;
class Context;
}  // namespace engine

namespace combat {

void RegisterCombatComponents(engine::ComponentRegistry& registry);
// The step, bullet and bullet-action kinds; the caster registry; bullets pass through bullets.
void RegisterCombatKinds(engine::Context& ctx);

}  // namespace combat
