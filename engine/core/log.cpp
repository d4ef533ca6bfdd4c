/*
 * Counts each message, keeps the latest text, and passes it to stderr, an optional file and
 * registered hooks. Write works in two stages: counters and output under the logger's mutex, then
 * hook calls after its release. CurrentLogger prefers the current context's logger and falls back
 * to the process-wide one.
 */
#include "engine/core/log.h"

#include <cstdio>
#include <ctime>

#include "engine/core/context.h"

namespace engine {

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Info: return "Info";
    case LogType::Warning: return "Warning";
    case LogType::Error: return "Error";
    case LogType::Assert: return "Assert";
  }
  return "?";
}

Logger::Logger(std::string prefix) : prefix_(std::move(prefix)) {}

Logger::~Logger() { CloseFile(); }

void Logger::Write(LogType type, std::string_view message) {
  std::vector<Hook> hooks;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    counts_[static_cast<int>(type)]++;
    last_.assign(message);
    static const char* kTags[] = {"I", "W", "E", "A"};
    // The threshold compares enum order and limits the console alone: with Warning (1) as minimum,
    // Info (0) is skipped here yet still counted and written to the file.
    if (console_ && static_cast<int>(type) >= static_cast<int>(minConsole_)) {
      std::fprintf(stderr, "%s%s %.*s\n", prefix_.c_str(), kTags[static_cast<int>(type)],
                   static_cast<int>(message.size()), message.data());
    }
    if (file_) {
      std::time_t t = std::time(nullptr);
      char stamp[32];
      std::tm tm{};
      // Each logger has its own mutex, which would not protect localtime's shared static buffer.
      localtime_r(&t, &tm);
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
      std::fprintf(file_, "%s [%s] %.*s\n", stamp, LogTypeName(type), static_cast<int>(message.size()),
                   message.data());
      std::fflush(file_);
    }
    hooks.reserve(hooks_.size());
    // Calling copies lets a hook add or remove hooks without disturbing the loop below; one
    // removed meanwhile may still run once.
    for (auto& h : hooks_) hooks.push_back(h.second);
  }
  if (hooks.empty()) return;
  std::string msg(message);
  for (auto& h : hooks) h(msg, std::string(), type);
}

bool Logger::Assert(bool condition, std::string_view message) {
  if (!condition) Write(LogType::Assert, message);
  return condition;
}

int Logger::AddHook(Hook hook) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  int id = nextHook_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

void Logger::RemoveHook(int id) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->first == id) {
      hooks_.erase(it);
      return;
    }
  }
}

bool Logger::OpenFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (file_) std::fclose(file_);
  // The previous file is already closed, so a failed open leaves file output off.
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void Logger::CloseFile() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (file_) std::fclose(file_);
  // Null makes a repeated close, such as the destructor's, do nothing.
  file_ = nullptr;
}

Logger& ProcessLogger() {
  static Logger logger;
  return logger;
}

Logger& CurrentLogger() {
  // A line that no one client owns goes to the process logger.
  Context* c = Context::TryCurrent();
  return c ? c->logger() : ProcessLogger();
}

}  // namespace engine
