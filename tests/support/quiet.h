#pragma once
// A context for tests whose log lines are kept (counts, hooks) but not printed.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/context.h"

namespace testsupport {

inline engine::Context::Options Quiet(std::string name = "test", std::vector<std::string> args = {}) {
  engine::Context::Options o;
  o.name = std::move(name);
  o.args = std::move(args);
  o.consoleLog = false;
  return o;
}

}  // namespace testsupport
