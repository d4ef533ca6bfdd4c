// Every executable's command line as a user meets it: --help exits 0 with the usage, an unknown
// "--" option is refused with the usage and exit code 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace {

struct Outcome {
  int code = -1;
  std::string output;  // standard output and error together
};

Outcome Execute(const std::string& command) {
  Outcome r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Executables, HelpExitsZeroAndAnUnknownOptionIsRefusedWithTheUsage) {
  struct Program {
    const char* name;
    const char* path;
  } programs[] = {
      {"client", MC_CLIENT_BIN},
      {"gate_server", MC_GATE_SERVER_BIN},
      {"room_server", MC_ROOM_SERVER_BIN},
      {"engine_demo", MC_ENGINE_DEMO_BIN},
  };
  const std::string usage = "usage: ";
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const std::string bin = std::string("'") + p.path + "'";
    Outcome help = Execute(bin + " --help");
    EXPECT_EQ(help.code, 0) << help.output;
    EXPECT_EQ(help.output.rfind(usage + p.name, 0), 0u) << help.output;

    // Also after options that are good: the unknown one is found wherever it stands.
    for (const char* args : {" --no-such-option", " --no-such-option=3 --help"}) {
      Outcome bad = Execute(bin + args);
      EXPECT_EQ(bad.code, 2) << args << "\n" << bad.output;
      EXPECT_NE(bad.output.find(std::string(p.name) + ": "), std::string::npos) << args << "\n" << bad.output;
      EXPECT_NE(bad.output.find(usage + p.name), std::string::npos) << args << "\n" << bad.output;
    }
  }
}

}  // namespace
