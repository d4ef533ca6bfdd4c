#pragma once
// The desktop log console: every message of this client's log is kept (the latest entries), shown
// in an immediate-mode window toggled by the key left of 1, and written to "<name>.log" in the
// working directory. One instance per client, kept across scene loads; on phones it removes
// itself at creation.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/gui/gui.h"
#include "engine/input/key_code.h"
#include "engine/math/shapes.h"

namespace devtools {

class Console : public engine::GuiPanel {
 public:
  struct Log {
    std::string message;
    std::string stackTrace;
    engine::LogType type;
  };
  static constexpr int kWindowId = 123456;
  static constexpr int margin = 20;

  static Console* instance(engine::Context* ctx = engine::Context::Current());
  static engine::Color LogTypeColor(engine::LogType type);
  // The name a log line gives its type ("Log" for information).
  static const char* TypeName(engine::LogType type);

  int maxLogCount = 512;
  engine::KeyCode toggleKey = engine::KeyCode::BackQuote;
  bool needWriteToLogFile = true;
  std::vector<Log> logs;
  engine::Vector2 scrollPosition;
  bool show = false;
  bool collapse = false;
  engine::Rect windowRect;
  engine::Rect titleBarRect{0, 0, 10000, 20};
  static constexpr const char* kClearText = "Clear";
  static constexpr const char* kClearTooltip = "Clear the contents of the console.";
  static constexpr const char* kCollapseText = "Collapse";
  static constexpr const char* kCollapseTooltip = "Hide repeated messages.";

  void HandleLog(const std::string& message, const std::string& stackTrace, engine::LogType type);
  // "<name>.log": the launch option "username", else the stored user name, else the folder above
  // the data folder; characters that cannot be in a file name (path separators among them) are
  // removed.
  std::string GetLogFileName() const;
  // Where the file went (empty when none is written).
  const std::string& logFilePath() const { return logFilePath_; }

  void Awake() override;
  void Update() override;
  void OnGUI(engine::Gui& gui) override;
  void OnDestroy() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  void DrawWindow(engine::Gui& gui);
  void OpenLogFile();
  bool kept_ = false;
  int hook_ = 0;
  std::FILE* writer_ = nullptr;
  std::string logFilePath_;
};

// Removes what cannot be part of a file name; the name of the log file and the like.
std::string SanitizeFileName(std::string_view name);

}  // namespace devtools
