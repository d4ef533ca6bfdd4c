// Writes the short match's designer data (tests/support/short_match.json over a copy of data/)
// for tests that run the programs as separate processes:
//
//   short_match_data DIR        the copy goes to DIR/designer, whose path is printed
#include <cstdio>
#include <exception>
#include <string>

#include "tests/support/short_match_data.h"

int main(int argc, char** argv) {
  const std::string arg = argc == 2 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::printf("usage: short_match_data DIR\nWrites the short match's designer data to DIR/designer.\n");
    return 0;
  }
  if (argc != 2 || arg.empty() || arg[0] == '-') {
    std::fprintf(stderr, "usage: short_match_data DIR\n");
    return 2;
  }
  try {
    std::printf("%s\n", testsupport::ShortMatchData(arg).string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "short_match_data: error: %s\n", e.what());
    return 1;
  }
  return 0;
}
