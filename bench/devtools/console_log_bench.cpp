// The console's log hook at 10,000 messages a second against the same logging with no hook, in
// one run: each iteration logs one second's worth of messages (10,000) on a client without a
// console, then on a client whose console keeps them and writes its file (flushed per line).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "devtools/console/console.h"
#include "devtools/dev_access.h"
#include "engine/core/context.h"
#include "engine/core/log.h"

namespace {

constexpr int kMessagesPerSecond = 10000;

engine::Context::Options Options(const char* name) {
  engine::Context::Options o;
  o.name = name;
  o.consoleLog = false;
  o.args = {"-username=bench"};
  return o;
}

double LogSecond(engine::Context& ctx, int& n) {
  engine::Context::Scope scope(ctx);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessagesPerSecond; ++i) engine::log::Info("Bullet " + std::to_string(n++) + " hit the wall at 12.5, 0, -3.25");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ConsoleHookAgainstNoHook(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("mc-console-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  engine::Context bare(Options("bare"));
  engine::Context hooked(Options("hooked"));
  {
    engine::Context::Scope scope(hooked);
    auto& platform = devtools::DevPlatform::Of(hooked);
    platform.isMobile = false;
    platform.workingDirectory = dir.string();
    hooked.CreateNode("Console")->AddComponent<devtools::Console>();
  }
  int n = 0;
  double bareSeconds = 0, hookedSeconds = 0;
  for (auto _ : state) {
    bareSeconds += LogSecond(bare, n);
    hookedSeconds += LogSecond(hooked, n);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["no_hook_ns_per_message"] = bareSeconds / iterations / kMessagesPerSecond * 1e9;
  state.counters["hook_ns_per_message"] = hookedSeconds / iterations / kMessagesPerSecond * 1e9;
  state.counters["hook_over_no_hook"] = hookedSeconds / bareSeconds;
  // Of each second, the share that logging 10,000 messages through the console takes.
  state.counters["hook_share_of_second"] = hookedSeconds / iterations;
  state.counters["no_hook_share_of_second"] = bareSeconds / iterations;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ConsoleHookAgainstNoHook)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
