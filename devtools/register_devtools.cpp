/*
 * Ties the developer components to the names that data uses for them and adds the developer scenes
 * to the scene list. Component registration fills the registry it is given and passes it on for
 * the test-scene types. Scene registration takes its paths from the application config and builds
 * nothing itself: a scene's nodes are made when its callback runs.
 */
#include "devtools/register_devtools.h"

#include "devtools/cheats/cheats.h"
#include "devtools/console/bug_reporter.h"
#include "devtools/console/console.h"
#include "devtools/console/debug_text.h"
#include "devtools/netsim/network_sim_dialog.h"
#include "devtools/panels/panels.h"
#include "devtools/roles/roles.h"
#include "devtools/scenes/test_scenes.h"
#include "engine/core/context.h"
#include "engine/core/scene.h"
#include "engine/ui/event_system.h"
#include "foundation/config/app_config.h"

namespace devtools {

void RegisterDevtoolsComponents(engine::ComponentRegistry& registry) {
  registry.Register<Console>("Console");
  registry.Register<BugReporter>("BugReporter");
  registry.Register<DebugText>("DebugText");
  registry.Register<DebugButton>("DebugButton");
  registry.Register<LocalRoleKeyboardController>("LocalRoleKeyboardController");
  registry.Register<AvailableInEditor>("AvailableInEditor");
  registry.Register<NetworkSimDialog>("NetworkSimDialog");
  registry.Register<TestAgent>("TestAgent");
  registry.Register<TestSkynetClient>("TestSkynetClient");
  registry.Register<TestGC>("TestGC");
  registry.Register<Test>("Test");
  registry.Register<RoleInitializer>("RoleInitializer");
  registry.Register<MakeSelfRole>("MakeSelfRole");
  registry.Register<MapChecker>("MapChecker");
  registry.Register<PoisonCirclePreviewer>("PoisonCirclePreviewer");
  RegisterTestSceneComponents(registry);
}

bool BuildDeveloperRoots(engine::Context& ctx) { return ctx.scenes().BuildSceneFileNodes(kDeveloperRootsScene); }

void RegisterDevtoolsScenes(engine::Context& ctx, const foundation::AppConfig& config) {
  // A path left empty in the config leaves that scene unregistered, without an error.
  for (const std::string* path : {&config.sceneNetworkTest, &config.sceneAllObjects}) {
    if (path->empty()) continue;
    // The callback captures nothing and takes the path back from the scene, so it holds no pointer
    // into config.
    ctx.scenes().Register(*path, [](engine::Context& c, engine::Scene& scene) {
      c.Service<engine::EventSystem>();
      c.scenes().BuildSceneFileNodes(scene.path());
    });
  }
}

}  // namespace devtools
