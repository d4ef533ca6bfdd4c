// gate_server's command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/gate/gate_options.h"
#include "tests/gate/gate_test_env.h"

namespace {

using engine::cli::Outcome;

// The option table is rebuilt over `s` on each call, so parsed values land in the caller's
// settings and `error` takes the message.
Outcome Parse(const std::vector<std::string>& args, gate::GateSettings& s, std::string& error) {
  return engine::cli::Parse(args, gate::GateOptions(s), error);
}

TEST(GateOptions, BothFormsUnknownOptionsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
  } cases[] = {
      {{"--port", "1"}, Outcome::Run},
      {{"--port=1"}, Outcome::Run},
      {{"--port"}, Outcome::Error},
      {{"--port", "x"}, Outcome::Error},
      {{"--port=70000"}, Outcome::Error},
      {{"--heartbeat-ms=5"}, Outcome::Error},
      {{"--host="}, Outcome::Error},
      {{"--frame", "60"}, Outcome::Error},
      {{"--ports=1"}, Outcome::Error},
      {{"stray"}, Outcome::Error},
      {{"--help"}, Outcome::Help},
      {{"--port", "1", "-h"}, Outcome::Help},
  };
  // Fresh settings and error text per case keep one command line from affecting the next. The
  // failure messages print the first argument, so a case needs at least one.
  for (const Case& c : cases) {
    gate::GateSettings s;
    std::string error;
    EXPECT_EQ(Parse(c.args, s, error), c.outcome) << c.args[0];
    // The message must be there exactly when the outcome is Error; Help leaves it empty just as
    // Run does.
    EXPECT_EQ(error.empty(), c.outcome != Outcome::Error) << c.args[0] << ": " << error;
  }

  gate::GateSettings s;
  std::string error;
  // Mixes both spellings in one command line. Zero is a valid version and match wait, and a
  // heartbeat of 50 passes where 5 was refused above.
  ASSERT_EQ(Parse({"--host", "0.0.0.0", "--port=1", "--db=/tmp/g.db", "--version", "0", "--heartbeat-ms=50",
                   "--match-wait-ms", "0", "--max-connections=3", "--pbkdf2-iterations", "5"},
                  s, error),
            Outcome::Run)
      << error;
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.port, 1);
  EXPECT_EQ(s.databasePath, "/tmp/g.db");
  EXPECT_EQ(s.acceptedVersion, 0);
  EXPECT_EQ(s.heartbeatIntervalMs, 50);
  EXPECT_EQ(s.matchWaitMs, 0);
  EXPECT_EQ(s.maxConnections, 3);
  EXPECT_EQ(s.pbkdf2Iterations, 5);
  EXPECT_EQ(Parse({"--ports", "1"}, s, error), Outcome::Error);
  EXPECT_EQ(error, "unknown option --ports");
}

TEST(GateOptions, PepperComesFromAFileOnly) {
  auto dir = gatetest::FreshTestDir("gate_options_");
  std::string file = (dir / "pepper").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before Parse
  // reads it.
  std::ofstream(file) << "k3y\n";
  gate::GateSettings s;
  std::string error;
  EXPECT_EQ(Parse({"--pepper-file", file}, s, error), Outcome::Run);
  // The trailing newline is not part of the pepper.
  EXPECT_EQ(s.devicePepper, "k3y");
  // A file that cannot be read is an error, not an empty pepper.
  EXPECT_EQ(Parse({"--pepper-file", (dir / "missing").string()}, s, error), Outcome::Error);
  EXPECT_EQ(Parse({"--pepper", "k3y"}, s, error), Outcome::Error);
  std::filesystem::remove_all(dir);
}

TEST(GateOptions, MainExitCodes) {
  gate::GateSettings s;
  testing::internal::CaptureStdout();
  // Help goes to stdout with 0, a bad command line to stderr with 2, and -1 means the arguments
  // were accepted and the program should carry on.
  EXPECT_EQ(engine::cli::ParseOrExit("gate_server", {"--help"}, gate::GateOptions(s), gate::GateUsage()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("usage: gate_server"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine::cli::ParseOrExit("gate_server", {"--frame", "60"}, gate::GateOptions(s), gate::GateUsage()), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("gate_server: unknown option --frame"), std::string::npos);
  EXPECT_NE(err.find("usage: gate_server"), std::string::npos);
  EXPECT_EQ(engine::cli::ParseOrExit("gate_server", {"--port=0"}, gate::GateOptions(s), gate::GateUsage()), -1);
}

}  // namespace
