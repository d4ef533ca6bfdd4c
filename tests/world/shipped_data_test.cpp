// The shipped designer data of the world loads cleanly into a client set up as the program does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/client_app.h"
#include "foundation/config/id_registry.h"
#include "tests/support/quiet.h"
#include "world/items/pickable_object_info.h"
#include "world/scene_objects/scene_object_info.h"

// Collects each log line above the information level while the data loads, then reports them one
// by one, so a failing run names every bad asset and not just the first.
TEST(ShippedWorldData, KindsAndTemplatesLoadWithoutWarnings) {
  engine::Context ctx(testsupport::Quiet("client"));
  engine::Context::Scope scope(ctx);
  std::vector<std::string> lines;
  // The hook has to be in place before SetUpGameContext, or what is logged during loading would be
  // missed.
  ctx.logger().AddHook([&](const std::string& m, const std::string&, engine::LogType t) {
    if (t != engine::LogType::Info) lines.push_back(m);
  });
  app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
  for (const auto& l : lines) ADD_FAILURE() << l;
  // Lower bounds, so that new kinds can be added to the data without touching this test.
  EXPECT_GE(ctx.Service<foundation::IdRegistry<world::SceneObjectInfo>>().size(), 5);
  EXPECT_GE(ctx.Service<foundation::IdRegistry<world::PickableObjectInfo>>().size(), 7);
  auto* wall = world::SceneObjectInfo::GetObject(2, &ctx);
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->templateName, "Pieces/BrickWall");
}
