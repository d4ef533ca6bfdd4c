/*
 * Sends log messages of chosen types as plain text over HTTP to a configured server. Awake claims
 * the single instance and hooks the logger; LogCallback filters each message, ReportText frames it
 * and SendLog starts a libcurl transfer on a shared multi handle. Update moves the transfers
 * forward and passes each completed one to Finish, which frees it and logs a failure. uploads_
 * holds each started Upload until Finish or OnDestroy deletes it.
 */
#include "devtools/console/bug_reporter.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "devtools/console/console.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/net/room_client.h"
#include "foundation/config/app_config.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"

namespace devtools {

namespace {
// Data may say either Log or Info; both select the same type.
constexpr engine::EnumName<engine::LogType> kLogTypes[] = {{"Log", engine::LogType::Info},
                                                           {"Info", engine::LogType::Info},
                                                           {"Warning", engine::LogType::Warning},
                                                           {"Error", engine::LogType::Error},
                                                           {"Assert", engine::LogType::Assert}};

void GlobalInit() {
  static std::once_flag once;
  // libcurl's global set-up has to precede its other calls; call_once keeps it to a single run
  // however often SendLog comes here.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string LongTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// libcurl takes a return value other than the full byte count as a write error and aborts the
// transfer. With no callback set, it would print the server's reply to standard output.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }
}  // namespace

// What one transfer needs for its whole life. libcurl keeps pointers to the body, the header list
// and the error buffer without copying them, so this object must stay at its address until the
// easy handle is cleaned up.
struct BugReporter::Upload {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
};

// Keeps letters, digits and - . _ ~ and writes each other byte as % with two hex digits. A space,
// 0x20, gives hex[2] and hex[0], so "a b" becomes "a%20b"; a slash becomes %2F and cannot split
// the path segment.
std::string PercentEncodeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // Where char is signed, a byte above 127 would be negative and index hex out of range; as
    // unsigned, 0xC3 gives 12 and 3, so %C3.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  return out;
}

BugReporter* BugReporter::Instance(engine::Context* ctx) { return engine::InstanceOf<BugReporter>(ctx); }

void BugReporter::Awake() {
  engine::Context& ctx = context();
  // A second reporter removes its own node. Its kept_ stays false, so its OnDestroy leaves the
  // hook and the instance of the first one untouched.
  if (!engine::ClaimInstance(this)) {
    ctx.Destroy(&node());
    return;
  }
  kept_ = true;
  ctx.DontDestroyOnLoad(&node());
  hook_ = ctx.logger().AddHook([this](const std::string& m, const std::string& st, engine::LogType t) { LogCallback(m, st, t); });
}

// Built on first use as device name, dash, player, and then kept, so a later change of nickname
// does not move the log. An autorun takes the player from the command line, not from the room
// client.
const std::string& BugReporter::FileName() {
  if (fileName_.empty()) {
    engine::Context& ctx = context();
    const foundation::CommandArgs& args = foundation::CommandArgs::Instance(ctx);
    std::string player;
    if (args.IsTrue("autorun")) player = args.Single("username").value_or("");
    else player = ctx.Service<engine::room::RoomClient>().nickname();
    fileName_ = engine::Format("{0}-{1}", ctx.device().deviceName(), player);
  }
  return fileName_;
}

// Also kept after the first call, so the server address and port have to be set before the first
// upload.
const std::string& BugReporter::LogPosition() {
  if (logPosition_.empty())
    logPosition_ = engine::Format("http://{0}:{1}/{2}/log", logServerIP, logServerPort, PercentEncodeSegment(FileName()));
  return logPosition_;
}

std::string BugReporter::ReportText(const std::string& message, const std::string& stackTrace, engine::LogType type) const {
  engine::Context& ctx = context();
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  const std::string version = gs ? gs->appConfig().FullVersion() : foundation::AppConfig().FullVersion();
  return std::string(60, '=') + "\n" +
         engine::Format("[Version:{0} {1} {2} {3}]", version, LongTime(), Console::TypeName(type),
                        ctx.Service<engine::room::RoomClient>().nickname()) +
         "\n" + message + "\n" + stackTrace;
}

void BugReporter::LogCallback(const std::string& condition, const std::string& stackTrace, engine::LogType type) {
  // The failure line that Finish logs comes back through the hook and is stopped here.
  if (reporting_) return;
  if (std::find(logTypes.begin(), logTypes.end(), type) == logTypes.end()) return;
  SendLog(ReportText(condition, stackTrace, type));
}

bool BugReporter::SendLog(const std::string& log) {
  if (logServerIP.empty() || logServerPort <= 0 || logServerPort > 65535) return false;
  // Bounds the memory and connections that a slow server can tie up. A message over the limit is
  // not queued for later; it is lost and just counted.
  if (static_cast<int>(uploads_.size()) >= maxUploadsInFlight) {
    ++dropped_;
    return false;
  }
  GlobalInit();
  // Created with the first upload and reused for the later ones until OnDestroy.
  if (!multi_) multi_ = curl_multi_init();
  if (!multi_) return false;
  auto* up = new Upload();
  up->easy = curl_easy_init();
  if (!up->easy) {
    delete up;
    return false;
  }
  up->body = log;
  up->headers = curl_slist_append(nullptr, "Content-Type: text/plain");
  // A header name with nothing after the colon tells libcurl to leave that header out. Otherwise
  // it may send "Expect: 100-continue" with a larger post and wait for the server's answer before
  // sending the body.
  up->headers = curl_slist_append(up->headers, "Expect:");
  CURL* e = up->easy;
  curl_easy_setopt(e, CURLOPT_URL, LogPosition().c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, up->body.data());
  // With the size given, libcurl does not measure the body by its terminating zero, so a message
  // with a zero byte inside is sent whole.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(up->body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, up->headers);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, up->error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  // The setting is in seconds and libcurl wants whole milliseconds: 2.5 becomes 2500.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(uploadTimeoutSeconds * 1000));
  curl_easy_setopt(e, CURLOPT_PRIVATE, up);
  curl_multi_add_handle(static_cast<CURLM*>(multi_), e);
  uploads_.push_back(up);
  // Update goes idle when nothing is in flight, and without this call the new transfer would not
  // advance.
  SetUpdateIdle(false);
  return true;
}

void BugReporter::Update() {
  if (!multi_ || uploads_.empty()) {
    SetUpdateIdle(true);  // until an upload starts
    return;
  }
  CURLM* m = static_cast<CURLM*>(multi_);
  int running = 0;
  // Does the work that is possible now and returns without waiting for the network, so a transfer
  // usually spans many frames.
  curl_multi_perform(m, &running);
  int left = 0;
  // Both arguments are read from msg before Finish runs; removing the handle there makes the
  // message invalid.
  while (CURLMsg* msg = curl_multi_info_read(m, &left))
    if (msg->msg == CURLMSG_DONE) Finish(msg->easy_handle, static_cast<int>(msg->data.result));
}

void BugReporter::Finish(void* easy, int curlCode) {
  CURL* e = static_cast<CURL*>(easy);
  auto it = std::find_if(uploads_.begin(), uploads_.end(), [e](Upload* u) { return u->easy == e; });
  if (it == uploads_.end()) return;
  Upload* up = *it;
  uploads_.erase(it);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  std::string error;
  // Prefers the detailed text in the transfer's buffer to libcurl's general one, and copies it
  // before the upload is deleted. A completed transfer counts as failed from status 400 up, so 404
  // is logged and 302 is not.
  if (curlCode != CURLE_OK) error = up->error[0] ? up->error : curl_easy_strerror(static_cast<CURLcode>(curlCode));
  else if (status >= 400) error = engine::Format("HTTP/1.1 {0}", static_cast<int>(status));
  // The handle leaves the multi handle before its clean-up, and the headers and buffers it points
  // to are freed last.
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), e);
  curl_easy_cleanup(e);
  curl_slist_free_all(up->headers);
  delete up;
  if (!error.empty()) {
    ++failed_;
    // Not forwarded: an unreachable server would otherwise make every failure a new upload.
    reporting_ = true;
    engine::log::Info(error);
    reporting_ = false;
  }
}

void BugReporter::OnDestroy() {
  if (!kept_) return;
  // The hook captures this object, so it goes first; a message logged later would otherwise call
  // into a destroyed reporter.
  context().logger().RemoveHook(hook_);
  CURLM* m = static_cast<CURLM*>(multi_);
  // Transfers still in flight are cut off here, neither counted as failed nor logged.
  for (Upload* up : uploads_) {
    if (m) curl_multi_remove_handle(m, up->easy);
    curl_easy_cleanup(up->easy);
    curl_slist_free_all(up->headers);
    delete up;
  }
  uploads_.clear();
  if (m) curl_multi_cleanup(m);
  multi_ = nullptr;
  engine::ReleaseInstance(this);
}

void BugReporter::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "logServerIP", logServerIP);
  scope.Read(f, "logServerPort", logServerPort);
  scope.Read(f, "maxUploadsInFlight", maxUploadsInFlight);
  auto it = f.find("logTypes");
  // An array replaces the present list instead of adding to it, so an empty one turns the
  // forwarding off.
  if (it != f.end() && it->is_array()) {
    logTypes.clear();
    for (size_t i = 0; i < it->size(); ++i) {
      engine::LogType t{};
      // ReadEnum reads a named field, so each array element is wrapped in a small object first.
      // Entries it refuses are left out of the list.
      nlohmann::json wrap{{"t", (*it)[i]}};
      if (scope.ReadEnum(wrap, "t", t, std::span<const engine::EnumName<engine::LogType>>(kLogTypes))) logTypes.push_back(t);
    }
  }
}

}  // namespace devtools
