/*
 * Registers six component types, the music and sound players among them, each under a string
 * spelled like its class. The strings are separate from the types, so renaming a class leaves its
 * registered name as it was.
 */
#include "foundation/app/register_app.h"

#include "engine/core/loader.h"
#include "foundation/app/app_manager.h"
#include "foundation/app/quality_manager.h"
#include "foundation/app/scene_loader.h"
#include "foundation/audio/music_player.h"
#include "foundation/audio/sound_player.h"
#include "foundation/settings/game_states.h"

namespace foundation {

void RegisterAppComponents(engine::ComponentRegistry& registry) {
  registry.Register<GameStates>("GameStates");
  registry.Register<AppManager>("AppManager");
  registry.Register<QualityManager>("QualityManager");
  registry.Register<SceneLoader>("SceneLoader");
  registry.Register<MusicPlayer>("MusicPlayer");
  registry.Register<SoundPlayer>("SoundPlayer");
}

}  // namespace foundation
