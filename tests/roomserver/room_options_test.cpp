// room_server's command line.
#include <gtest/gtest.h>

#include "server/room/room_options.h"

namespace {

using engine::cli::Outcome;

// A table of short command lines is checked for its outcome only, then one full command line is
// checked value by value.
TEST(RoomOptions, BothFormsUnknownOptionsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
  } cases[] = {
      {{"--port", "1"}, Outcome::Run},
      {{"--port=1"}, Outcome::Run},
      {{"--port"}, Outcome::Error},
      {{"--port=-1"}, Outcome::Error},
      {{"--max-players", "256"}, Outcome::Error},
      {{"--address="}, Outcome::Error},
      {{"--frame", "60"}, Outcome::Error},
      {{"5055"}, Outcome::Error},
      {{"--help"}, Outcome::Help},
      {{"-h"}, Outcome::Help},
  };
  for (const Case& c : cases) {
    // Fresh settings for each row, so a value parsed by one cannot carry over into the next.
    roomserver::RoomHostSettings s;
    std::string error;
    // The first argument names the failing row, so a row needs at least one.
    EXPECT_EQ(engine::cli::Parse(c.args, roomserver::RoomOptions(s), error), c.outcome) << c.args[0];
    // An error text must come with Error and with nothing else: Help and Run leave it empty.
    EXPECT_EQ(error.empty(), c.outcome != Outcome::Error) << c.args[0] << ": " << error;
  }

  roomserver::RoomHostSettings s;
  std::string error;
  // Both forms are mixed in one command line. ASSERT stops here on failure, since the values below
  // would mean nothing.
  ASSERT_EQ(engine::cli::Parse({"--address", "0.0.0.0", "--port=7", "--max-rooms", "9", "--max-players=4",
                                "--max-message-bytes", "100000", "--message-rate=30", "--peer-timeout", "12",
                                "--max-per-address", "5", "--max-rooms-per-address=3"},
                               roomserver::RoomOptions(s), error),
            Outcome::Run)
      << error;
  EXPECT_EQ(s.address, "0.0.0.0");
  EXPECT_EQ(s.port, 7);
  EXPECT_EQ(s.server.maxRooms, 9);
  EXPECT_EQ(s.server.maxPlayersPerRoom, 4);
  EXPECT_EQ(s.server.maxMessageBytes, 100000u);
  // No option sets this one: it has to follow the message size, with at least 16 bytes to spare
  // (100000 + 16).
  EXPECT_GE(s.server.maxFrameBytes, 100016u);
  EXPECT_EQ(s.server.messageRate, 30);
  // Not given either: the burst follows the rate at twice its value, 30 to 60.
  EXPECT_EQ(s.server.messageBurst, 60);
  EXPECT_EQ(s.peerTimeout, 12);
  EXPECT_EQ(s.server.maxPeersPerAddress, 5);
  EXPECT_EQ(s.server.maxRoomsPerAddress, 3);
}

// Help that was asked for goes to stdout with code 0; a mistake goes to stderr with code 2, naming
// the option before the usage.
TEST(RoomOptions, MainExitCodes) {
  roomserver::RoomHostSettings s;
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine::cli::ParseOrExit("room_server", {"--help"}, roomserver::RoomOptions(s), roomserver::RoomUsage()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("usage: room_server"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine::cli::ParseOrExit("room_server", {"--prot=1"}, roomserver::RoomOptions(s), roomserver::RoomUsage()), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("room_server: unknown option --prot"), std::string::npos);
  EXPECT_NE(err.find("usage: room_server"), std::string::npos);
}

}  // namespace
