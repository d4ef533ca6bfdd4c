/*
 * Checks that the room service passes the nickname on to the room client and reports no
 * connection, room or players before anything has been joined.
 */
#include <gtest/gtest.h>

#include "app_support.h"
#include "foundation/app/engine_bindings.h"
#include "engine/net/room_client.h"
#include "foundation/contracts/room.h"

TEST(EngineBindings, RoomServiceReadsTheRoomClient) {
  appfakes::TempAppDir dir;
  engine::Context ctx(appfakes::Options(dir.data()));
  engine::Context::Scope scope(ctx);
  foundation::InstallRoomBinding(ctx);
  auto* room = engine::Provided<foundation::IRoomService>(&ctx);
  ASSERT_NE(room, nullptr);
  room->SetNickName("bob");
  EXPECT_EQ(ctx.Service<engine::room::RoomClient>().nickname(), "bob");
  EXPECT_FALSE(room->IsConnected());
  EXPECT_FALSE(room->InRoom());
  EXPECT_FALSE(room->IsMasterClient());
  EXPECT_TRUE(room->PlayerIds().empty());
  // These calls have no result to check; they only have to go through without a connection.
  room->SetBackgroundTimeout(10);
  room->SendOutgoingCommands();
  room->Disconnect();
}
