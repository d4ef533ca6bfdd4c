/*
 * Collects the messages that the context's logger passes to its hook, keeps a bounded list of
 * them, writes them to a log file and draws the list in a window that a key toggles. Awake claims
 * the instance, opens the file and only then adds the hook, so the first hooked message already
 * finds the writer. From there HandleLog feeds both file and list, and DrawWindow reads the list
 * while the window is shown. OnDestroy undoes these steps in reverse order.
 */
#include "devtools/console/console.h"

#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "devtools/dev_access.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/input/input.h"
#include "foundation/config/app_config.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"

namespace devtools {

namespace {
const std::string kRule(60, '=');

std::string LocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// Without game states a default-built config supplies the version, so the file header still gets
// its version line.
std::string FullVersion(engine::Context& ctx) {
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  return gs ? gs->appConfig().FullVersion() : foundation::AppConfig().FullVersion();
}
}  // namespace

std::string SanitizeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // The unsigned cast keeps bytes of 128 and above: as negative chars they would count as below
    // 32, and UTF-8 names would lose their letters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': continue;
      default: out.push_back(c);
    }
  }
  return out;
}

Console* Console::instance(engine::Context* ctx) { return engine::InstanceOf<Console>(ctx); }

engine::Color Console::LogTypeColor(engine::LogType type) {
  switch (type) {
    case engine::LogType::Error: return engine::Color::red();
    case engine::LogType::Warning: return {1, 0.92f, 0.016f, 1};
    case engine::LogType::Info:
    case engine::LogType::Assert: return engine::Color::white();
  }
  return engine::Color::white();
}

const char* Console::TypeName(engine::LogType type) {
  return type == engine::LogType::Info ? "Log" : engine::LogTypeName(type);
}

void Console::Awake() {
  engine::Context& ctx = context();
  // On mobile the claim is not even tried. Either way out leaves kept_ false, which makes
  // OnDestroy skip its cleanup.
  if (DevPlatform::Of(ctx).isMobile || !engine::ClaimInstance(this)) {
    ctx.Destroy(&node());
    return;
  }
  kept_ = true;
  ctx.DontDestroyOnLoad(&node());
  windowRect = {margin, margin, static_cast<float>(ctx.device().screenWidth()) - margin * 2,
                static_cast<float>(ctx.device().screenHeight()) - margin * 2};
  if (needWriteToLogFile) OpenLogFile();
  hook_ = ctx.logger().AddHook([this](const std::string& m, const std::string& st, engine::LogType t) { HandleLog(m, st, t); });
}

std::string Console::GetLogFileName() const {
  engine::Context& ctx = context();
  std::string name;
  // An empty "username" option counts as absent. When no source gives a name the result is just
  // ".log".
  if (auto u = foundation::CommandArgs::Instance(ctx).Single("username"); u && !u->empty()) name = *u;
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  if (name.empty() && gs) name = gs->Username();
  if (name.empty() && gs) name = gs->AppDirName();
  return SanitizeFileName(name) + ".log";
}

void Console::OpenLogFile() {
  std::filesystem::path folder = DevPlatform::Of(context()).workingDirectory;
  logFilePath_ = (folder / GetLogFileName()).string();
  writer_ = std::fopen(logFilePath_.c_str(), "wb");  // replaced at each start
  // On failure the path is cleared so that logFilePath() reports no file; HandleLog still fills
  // the list.
  if (!writer_) {
    logFilePath_.clear();
    return;
  }
  std::fprintf(writer_, "%s\nVersion = %s\n%s\n", kRule.c_str(), FullVersion(context()).c_str(), kRule.c_str());
  std::fflush(writer_);
}

void Console::HandleLog(const std::string& message, const std::string& stackTrace, engine::LogType type) {
  logs.push_back({message, stackTrace, type});
  if (writer_) {
    std::fprintf(writer_, "%s %s : %s \n", TypeName(type), LocalDateTime().c_str(), message.c_str());
    if (type != engine::LogType::Info) std::fprintf(writer_, "%s\n", stackTrace.c_str());
    // Flushed per message, so the line has left the process's buffer even if the client ends
    // abruptly right after.
    std::fflush(writer_);
  }
  const size_t max = static_cast<size_t>(std::max(0, maxLogCount));
  // The list may grow to one and a half times the limit before it is cut back, so the costly erase
  // at the front is rare. With 512, 768 entries stay (1536 is not above 1536) and the 769th cuts
  // the list to the newest 512. A limit of zero or below keeps nothing.
  if (logs.size() * 2 > max * 3) logs.erase(logs.begin(), logs.end() - static_cast<std::ptrdiff_t>(max));
}

void Console::Update() {
  if (context().Service<engine::Input>().GetKeyDown(toggleKey)) show = !show;
}

void Console::OnGUI(engine::Gui& gui) {
  if (!show) return;
  windowRect = gui.Window(kWindowId, windowRect, "Console", [&] { DrawWindow(gui); });
}

void Console::DrawWindow(engine::Gui& gui) {
  scrollPosition = gui.BeginScrollView(scrollPosition);
  for (size_t i = 0; i < logs.size(); ++i) {
    const Log& log = logs[i];
    // Only the direct predecessor is compared, by message alone: A, A, B, A shows as A, B, A.
    if (collapse && i > 0 && log.message == logs[i - 1].message) continue;
    gui.SetContentColor(LogTypeColor(log.type));
    gui.Label(log.message);
    if (log.type != engine::LogType::Info) gui.Label(log.stackTrace);
  }
  gui.EndScrollView();
  // Resets the tint, or the buttons would take the colour of the last entry.
  gui.SetContentColor(engine::Color::white());
  gui.BeginHorizontal();
  if (gui.Button(kClearText, kClearTooltip)) logs.clear();
  collapse = gui.Toggle(collapse, kCollapseText, kCollapseTooltip);
  gui.EndHorizontal();
  gui.DragWindow(titleBarRect);
}

void Console::OnDestroy() {
  if (!kept_) return;
  // The hook goes first, because its lambda uses this object and the writer closed below.
  context().logger().RemoveHook(hook_);
  if (writer_) {
    std::fflush(writer_);
    std::fclose(writer_);
    writer_ = nullptr;
  }
  engine::ReleaseInstance(this);
}

void Console::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "maxLogCount", maxLogCount);
  scope.Read(f, "needWriteToLogFile", needWriteToLogFile);
  std::string key;
  if (scope.Read(f, "toggleKey", key)) {
    engine::KeyCode k = engine::ParseKeyCode(key);
    // An unknown name is reported above and leaves the previous key in place.
    if (k == engine::KeyCode::None) scope.Error("toggleKey", "unknown key " + key);
    else toggleKey = k;
  }
}

}  // namespace devtools
