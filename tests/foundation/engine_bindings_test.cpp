/*
 * Checks that volumes saved in the preferences reach the matching audio volume groups once the
 * binding is installed, a scene is loaded and a frame has run.
 */
#include <gtest/gtest.h>

#include "app_support.h"
#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "foundation/app/app_manager.h"
#include "foundation/app/engine_bindings.h"
#include "foundation/settings/game_states.h"

TEST(EngineBindings, StoredVolumesReachTheAudioSystemsVolumeGroups) {
  appfakes::TempAppDir dir;
  engine::Context ctx(appfakes::Options(dir.data()));
  engine::Context::Scope scope(ctx);
  appfakes::UseSampleData(ctx);
  auto& audio = ctx.Service<engine::AudioSystem>();
  ASSERT_TRUE(audio.LoadCatalogueJson(engine::Json::parse(R"({ "volumeGroups": { "vca:/MUS": 1, "vca:/SFX": 1, "vca:/VO": 1 } })")));
  foundation::InstallAudioBinding(ctx);
  // Volumes are stored as text and must be in place before the scene loads.
  ctx.prefs().SetString("MyGame.volumeMUS", "0.5");
  ctx.prefs().SetString("MyGame.volumeVO", "0.25");
  ASSERT_TRUE(ctx.scenes().LoadScene("Login"));
  ctx.Step(1.0f / 60.0f);
  EXPECT_FLOAT_EQ(audio.GetVolume("vca:/MUS"), 0.5f);
  // Nothing is stored for SFX, so it stays at 1.
  EXPECT_FLOAT_EQ(audio.GetVolume("vca:/SFX"), 1.0f);
  EXPECT_FLOAT_EQ(audio.GetVolume("vca:/VO"), 0.25f);
  foundation::AppManager::Instance(&ctx)->StopAllSounds();
}
