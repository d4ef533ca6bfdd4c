#pragma once
// A context for tests whose log lines are kept (counts, hooks) but not printed; MC_TEST_LOG=1 in
// the environment prints them, to see what a failing test's clients did.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/context.h"

namespace testsupport {

inline engine::Context::Options Quiet(std::string name = "test", std::vector<std::string> args = {}) {
  engine::Context::Options o;
  o.name = std::move(name);
  o.args = std::move(args);
  o.consoleLog = std::getenv("MC_TEST_LOG") != nullptr;
  return o;
}

}  // namespace testsupport
