// The shipped buff configs load cleanly, each as the kind its file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/client_app.h"
#include "combat/buff/buff_info.h"
#include "tests/support/quiet.h"

// Sets up the game context on the real data folder, loads the buff folder and turns each log line
// above Info into a test failure. Three configs are then looked up by their concrete types and
// spot-checked, so a file that loads as another kind is caught too.
TEST(ShippedBuffData, EveryBuffLoadsAsItsKindWithoutWarnings) {
  engine::Context ctx(testsupport::Quiet("client"));
  engine::Context::Scope scope(ctx);
  std::vector<std::string> lines;
  // Hooked in before the set-up call, so warnings raised while the context is being built are
  // collected as well.
  ctx.logger().AddHook([&](const std::string& m, const std::string&, engine::LogType t) {
    if (t != engine::LogType::Info) lines.push_back(m);
  });
  app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
  auto buffs = ctx.Service<foundation::ConfigAssets>().LoadFolder<combat::BuffInfo>("config/buffs");
  for (const auto& l : lines) ADD_FAILURE() << l;
  EXPECT_GE(buffs.size(), 5u);
  auto& cat = ctx.Service<foundation::ConfigAssets>();
  auto* poison = cat.Find<combat::ResBuffInfo>("config/buffs/Poison");
  ASSERT_TRUE(poison);
  EXPECT_FLOAT_EQ(poison->resDeltaValue, -10);
  EXPECT_TRUE(poison->resetDurationWhileOverlapping);
  auto* stun = cat.Find<combat::MutipleStateBuffInfo>("config/buffs/Stunned");
  ASSERT_TRUE(stun);
  EXPECT_EQ(stun->states.size(), 2u);
  auto* haste = cat.Find<combat::AttrBuffInfo>("config/buffs/Haste");
  ASSERT_TRUE(haste);
  ASSERT_EQ(haste->slots.size(), 1u);
  EXPECT_EQ(haste->slots[0].modType, foundation::AttrModType::PercentAdd);
}
