#pragma once
// Forwards chosen log messages to a log server: one HTTP POST per message to
// "http://{ip}:{port}/{device}-{player}/log". Uploads run through libcurl's multi interface, driven
// from this component's frame, so everything stays on the main thread. Nothing is sent unless a
// server address and port are configured and the message's type is listed; the reporter never
// forwards its own failure lines, and at most `maxUploadsInFlight` uploads run at once (the
// others are dropped and counted).
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/log.h"

namespace devtools {

class BugReporter : public engine::Component {
 public:
  static BugReporter* Instance(engine::Context* ctx = engine::Context::Current());

  std::string logServerIP = "127.0.0.1";
  int logServerPort = 8000;
  std::vector<engine::LogType> logTypes;
  int maxUploadsInFlight = 16;
  // A server that neither answers nor refuses is given up after this long.
  float uploadTimeoutSeconds = 10;

  const std::string& FileName();
  const std::string& LogPosition();
  // The report text of one message.
  std::string ReportText(const std::string& message, const std::string& stackTrace, engine::LogType type) const;
  void LogCallback(const std::string& condition, const std::string& stackTrace, engine::LogType type);
  // Starts one upload of the text (false when none could be started).
  bool SendLog(const std::string& log);

  int uploadsInFlight() const { return static_cast<int>(uploads_.size()); }
  int droppedUploads() const { return dropped_; }
  int failedUploads() const { return failed_; }

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  struct Upload;
  void Finish(void* easy, int curlCode);
  bool kept_ = false;
  bool reporting_ = false;  // logging one of our own lines: not forwarded
  int hook_ = 0;
  std::string fileName_, logPosition_;
  void* multi_ = nullptr;
  std::vector<Upload*> uploads_;
  int dropped_ = 0, failed_ = 0;
};

// Every byte outside RFC 3986's unreserved characters as %XX (one path segment).
std::string PercentEncodeSegment(std::string_view s);

}  // namespace devtools
