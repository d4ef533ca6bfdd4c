#pragma once
// Registers the buffs' component types and their config kinds (data names AttrBuff, ResBuff,
// StateBuff, MutipleStateBuff); buff configs load when first named.
namespace engine {
class ComponentRegistry;
class Context;
}  // namespace engine

namespace combat {

void RegisterBuffComponents(engine::ComponentRegistry& registry);
void RegisterBuffs(engine::Context& ctx);

}  // namespace combat
