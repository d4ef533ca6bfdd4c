#pragma once
// What the gate's tests and the agent's tests share: a fresh folder per test and gate settings
// tuned for tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/gate/gate_settings.h"

namespace gatetest {

// "<temp>/<prefix><pid>_<test name>", empty; the fixture removes it when it tears down.
inline std::filesystem::path FreshTestDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() /
                 (prefix + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Any free port, the database in `dir`, quick heartbeats, cheap hashes and room for many logins.
inline gate::GateSettings TestGateSettings(const std::filesystem::path& dir, int64_t version) {
  gate::GateSettings s;
  s.port = 0;
  s.databasePath = (dir / "gate.db").string();
  s.acceptedVersion = version;
  s.heartbeatIntervalMs = 40;
  s.matchWaitMs = 600000;  // matches start by StartGame or when full
  s.pbkdf2Iterations = 1000;
  s.authBurst = 100;
  s.authPerSecond = 100;
  // Tests make many accounts and count log lines from one address; attack tests lower these.
  s.registrationsPerAddressPerMinute = 100000;
  s.registrationsPerMinute = 100000;
  s.logLinesPerAddressPerSecond = 100000;
  s.logLinesPerSecond = 100000;
  s.recordBytesPerAddressPerMinute = 1 << 30;
  s.recordBytesPerMinute = 1 << 30;
  return s;
}

}  // namespace gatetest
