/*
 * Answers whether a context is in a development setting, from the stored develop mode or the paths
 * of its scenes, and fills in the platform facts that the developer tools ask for.
 */
#include "devtools/dev_access.h"

#include "engine/core/device.h"
#include "engine/core/scene.h"
#include "foundation/config/app_config.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/game_states.h"

namespace devtools {

DevPlatform::DevPlatform(engine::Context& ctx) : isMobile(foundation::Helper::IsMobile), isEditor(ctx.device().isEditor()) {}

bool IsDeveloperScene(engine::Context& ctx, const std::string& path) {
  // Refused before the comparison, so an empty path cannot match a scene name left blank in the
  // config.
  if (path.empty()) return false;
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  const foundation::AppConfig defaults;
  const foundation::AppConfig& c = gs ? gs->appConfig() : defaults;
  return path == c.sceneNetworkTest || path == c.sceneAllObjects;
}

bool InDevelopmentSetting(engine::Context& ctx) {
  if (foundation::GameStates* gs = foundation::GameStates::Instance(&ctx); gs && gs->IsDevelopMode()) return true;
  // Goes through every scene in the list, so one developer scene beside others is enough.
  for (int i = 0; i < ctx.scenes().sceneCount(); ++i)
    if (IsDeveloperScene(ctx, ctx.scenes().GetSceneAt(i)->path())) return true;
  return false;
}

}  // namespace devtools
