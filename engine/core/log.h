#pragma once
// Logging: info, warning, error and assertion. Each context owns a Logger; code that runs
// without a context (servers, I/O threads) logs through the process logger.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/format.h"

namespace engine {

enum class LogType { Info, Warning, Error, Assert };

const char* LogTypeName(LogType type);

class Logger {
 public:
  // (message, stack trace or empty, type)
  using Hook = std::function<void(const std::string&, const std::string&, LogType)>;

  explicit Logger(std::string prefix = {});
  ~Logger();

  void Write(LogType type, std::string_view message);
  void Info(std::string_view m) { Write(LogType::Info, m); }
  void Warning(std::string_view m) { Write(LogType::Warning, m); }
  void Error(std::string_view m) { Write(LogType::Error, m); }
  // Logs when the condition fails; execution goes on.
  bool Assert(bool condition, std::string_view message);

  // Hooks are called synchronously on the writing thread, in the order added.
  int AddHook(Hook hook);
  void RemoveHook(int id);

  void SetConsole(bool on) { console_ = on; }
  void SetMinConsoleLevel(LogType t) { minConsole_ = t; }
  bool OpenFile(const std::string& path);  // appends; false when it cannot be opened
  void CloseFile();
  void SetPrefix(std::string p) { prefix_ = std::move(p); }

  // Counters, for tests that check an error was reported.
  int Count(LogType t) const { return counts_[static_cast<int>(t)]; }
  const std::string& Last() const { return last_; }

 private:
  std::recursive_mutex mu_;
  std::string prefix_;
  bool console_ = true;
  LogType minConsole_ = LogType::Info;
  std::FILE* file_ = nullptr;
  std::vector<std::pair<int, Hook>> hooks_;
  int nextHook_ = 1;
  int counts_[4] = {0, 0, 0, 0};
  std::string last_;
};

// The current context's logger, or the process logger when none is current.
Logger& CurrentLogger();
Logger& ProcessLogger();

namespace log {
inline void Info(std::string_view m) { CurrentLogger().Info(m); }
inline void Warning(std::string_view m) { CurrentLogger().Warning(m); }
inline void Error(std::string_view m) { CurrentLogger().Error(m); }
inline bool Assert(bool c, std::string_view m) { return CurrentLogger().Assert(c, m); }
// Composite-format forms: log::InfoF("Can not find {0}", id)
template <class... A> void InfoF(std::string_view f, const A&... a) { Info(Format(f, a...)); }
template <class... A> void WarningF(std::string_view f, const A&... a) { Warning(Format(f, a...)); }
template <class... A> void ErrorF(std::string_view f, const A&... a) { Error(Format(f, a...)); }
}  // namespace log

}  // namespace engine
