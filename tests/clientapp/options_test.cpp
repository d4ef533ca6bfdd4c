// The command lines of the client and the engine demo (the servers' are tested with them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/client_app.h"
#include "app/engine_demo_options.h"

namespace {

using engine::cli::Outcome;

// Checks the command-line parsers directly, without running a client or a demo. The client's
// parser answers yes or no and fills an options struct and an error text; the demo goes through
// the shared parser with a table bound to its struct and gets Run, Error or Help. Rows of
// arguments cover what is accepted, then chosen values are read back, and ParseOrExit shows how
// outcomes become exit codes.
TEST(ClientOptions, BothFormsUnknownOptionsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{"--frames=10", "--fps=30", "--data-dir=/tmp/d", "--screenshot", "a.png", "--size=800x600"}, true},
      {{"--frame", "60"}, false},  // a typo is refused, never taken for a game option
      {{"--headless=yes"}, false},
      {{"--data-dir="}, false},
      {{"--fps", "0"}, false},
      {{"-autorun", "-username=bob", "stray"}, true},  // the game's own
      {{"--matches", "3", "--seconds=600"}, true},
      {{"--matches=0"}, false},
      {{"--matches", "one"}, false},
  };
  for (const Case& c : cases) {
    app::ClientOptions o;
    std::string error;
    EXPECT_EQ(app::ParseClientOptions(c.args, o, error), c.ok) << c.args[0] << " " << error;
    // The error text is empty exactly when the line is accepted, so callers may rely on either
    // sign.
    EXPECT_EQ(error.empty(), c.ok) << c.args[0];
  }
  app::ClientOptions o;
  std::string error;
  ASSERT_TRUE(app::ParseClientOptions({"--frames", "10", "--fps=30", "--room", "127.0.0.1:5055"}, o, error));
  EXPECT_EQ(o.frames, 10);
  EXPECT_EQ(o.targetFps, 30);
  EXPECT_EQ(o.roomPort, 5055);
  EXPECT_EQ(o.matches, 0);
  ASSERT_TRUE(app::ParseClientOptions({"--matches=2"}, o, error));
  EXPECT_EQ(o.matches, 2);
  EXPECT_FALSE(app::ParseClientOptions({"--frame", "60"}, o, error));
  EXPECT_EQ(error, "unknown option --frame");

  for (const char* help : {"--help", "-h"}) {
    app::ClientOptions h;
    // Help wins over what follows it: the unknown option after it is not reported.
    ASSERT_TRUE(app::ParseClientOptions({"-autorun", help, "--nonsense"}, h, error));
    EXPECT_TRUE(h.help);
  }
}

TEST(EngineDemoOptions, ParseTableAndExitCodes) {
  // Unlike the client, the demo has no game arguments to pass on, so a stray word is an error.
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
  } cases[] = {
      {{"--seconds", "2", "--window", "--screenshot", "a.png", "--size", "640x480"}, Outcome::Run},
      {{"--seconds=2", "--size=640x480"}, Outcome::Run},
      {{"--seconds", "-2"}, Outcome::Error},
      {{"--seconds"}, Outcome::Error},
      {{"--size", "640"}, Outcome::Error},
      {{"--window=1"}, Outcome::Error},
      {{"--frame", "60"}, Outcome::Error},
      {{"demo"}, Outcome::Error},
      {{"--help"}, Outcome::Help},
  };
  for (const Case& c : cases) {
    demo::DemoOptions o;
    std::string error;
    // The table writes into o while parsing, so each row gets fresh options.
    EXPECT_EQ(engine::cli::Parse(c.args, demo::DemoOptionTable(o), error), c.outcome) << c.args[0];
  }
  demo::DemoOptions o;
  std::string error;
  ASSERT_EQ(engine::cli::Parse({"--seconds=2.5", "--window", "--size", "640x480"}, demo::DemoOptionTable(o), error),
            Outcome::Run);
  EXPECT_TRUE(o.secondsGiven && o.window);
  EXPECT_EQ(o.seconds, 2.5);
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.height, 480);
  // Help goes to standard output with code 0; a bad option goes to standard error with code 2.
  // Each stream is captured just before its call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine::cli::ParseOrExit("engine_demo", {"--help"}, demo::DemoOptionTable(o), demo::DemoUsage()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("usage: engine_demo"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine::cli::ParseOrExit("engine_demo", {"--frame", "60"}, demo::DemoOptionTable(o), demo::DemoUsage()), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("engine_demo: unknown option --frame"), std::string::npos);
}

}  // namespace
