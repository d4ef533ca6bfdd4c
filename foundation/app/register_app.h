#pragma once
namespace engine {
class ComponentRegistry;
}
namespace foundation {
// GameStates, AppManager, QualityManager and SceneLoader under their type names.
void RegisterAppComponents(engine::ComponentRegistry& registry);
}  // namespace foundation
