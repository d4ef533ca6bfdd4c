/*
 * Loads string pairs from a JSON file into a sorted map at construction, answers reads and changes
 * from that map, and writes the whole map back on request or at destruction. Numbers pass through
 * the string setters and are parsed again on each read. Setters and deletes raise the dirty flag
 * only when the map really changes, and a save does nothing without it. File errors are reported
 * through errno, so its text is taken before another system call can replace it.
 */
#include "engine/core/prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/core/format.h"
#include "engine/core/log.h"

namespace engine {
namespace {

// Replaces invalid UTF-8 so the JSON writer never meets bytes it cannot encode.
std::string ValidUtf8(std::string_view text, std::string_view what) {
  // Decoding to UTF-16 and back leaves valid text unchanged, so any difference means that bytes
  // were replaced.
  std::string fixed = ToUtf8(ToUtf16(text));
  if (fixed != text) log::ErrorF("Preference {0} is not valid UTF-8; invalid bytes replaced", what);
  return fixed;
}

// Write may accept fewer bytes than asked: if 4096 of 10000 are taken, the next round continues at
// offset 4096. An interrupted call is retried; other errors return false with errno still set for
// the caller.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      // Close can overwrite errno, and Load builds its message from the read error.
      errno = e;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string ErrnoText() { return std::strerror(errno); }

// Makes the rename itself durable; a failure here leaves a valid file either way.
void SyncFolder(const std::string& file) {
  std::string dir = std::filesystem::path(file).parent_path().string();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

PreferenceStore::PreferenceStore(std::string filePath) : path_(std::move(filePath)) { Load(); }

PreferenceStore::~PreferenceStore() { Save(); }

// Runs only from the constructor and leaves the dirty flag false, so a store that is merely read
// never writes its file.
void PreferenceStore::Load() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    if (ec) log::ErrorF("Preferences {0} can not be checked: {1}", path_, ec.message());
    return;  // first run
  }
  std::string problem;
  std::string text;
  if (!ReadAll(path_, text)) {
    problem = "can not be read (" + ErrnoText() + ")";
  } else {
    // With exceptions off, a syntax error gives a discarded value instead of a throw out of the
    // constructor.
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
      problem = "is not valid JSON";
    } else if (!doc.is_object()) {
      problem = "is not a JSON object";
    } else {
      for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!it.value().is_string()) {
          problem = Format("has a value that is not a string under \"{0}\"", it.key());
          break;
        }
        values_[it.key()] = it.value().get<std::string>();
      }
    }
  }
  if (problem.empty()) return;

  // Entries read before the offending one are already in the map; dropping them keeps a bad file
  // from being half loaded.
  values_.clear();
  std::string aside = path_ + ".corrupt";
  log::ErrorF("Preferences {0} {1}; moved to {2}, starting empty", path_, problem, aside);
  std::filesystem::rename(path_, aside, ec);
  if (ec) log::ErrorF("Preferences {0} can not be moved aside: {1}", path_, ec.message());
}

bool PreferenceStore::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) const {
  auto it = values_.find(key);
  return it != values_.end() ? it->second : std::string(defaultValue);
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
  std::string k = ValidUtf8(key, "key");
  std::string v = ValidUtf8(value, Format("value of \"{0}\"", k));
  auto it = values_.find(k);
  // Storing an equal value leaves the store clean, so repeated sets cause no disk write.
  if (it != values_.end() && it->second == v) return;
  values_[std::move(k)] = std::move(v);
  dirty_ = true;
}

int PreferenceStore::GetInt(std::string_view key, int defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  const std::string& s = it->second;
  int v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check rejects trailing text: "12" gives 12, but "12px" stops at the p and gives the
  // default. An empty string or a number outside int also gives the default.
  return res.ec == std::errc() && res.ptr == s.data() + s.size() ? v : defaultValue;
}

void PreferenceStore::SetInt(std::string_view key, int value) { SetString(key, std::to_string(value)); }

float PreferenceStore::GetFloat(std::string_view key, float defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  const std::string& s = it->second;
  float v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  return res.ec == std::errc() && res.ptr == s.data() + s.size() ? v : defaultValue;
}

void PreferenceStore::SetFloat(std::string_view key, float value) { SetString(key, ToText(value)); }

void PreferenceStore::DeleteKey(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  dirty_ = true;
}

void PreferenceStore::DeleteAll() {
  if (values_.empty()) return;
  values_.clear();
  dirty_ = true;
}

bool PreferenceStore::Save() {
  if (!dirty_) return true;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : values_) doc[k] = v;
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');

  std::string tmp = path_ + ".tmp";
  // Truncation discards leftovers of an interrupted save, and mode 0600 lets only the owner read
  // and write a newly created file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::ErrorF("Preferences {0} can not be written: {1}", tmp, ErrnoText());
    return false;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  std::string why = ok ? "" : ErrnoText();
  // A failed close counts as a failed save, but an earlier error keeps its own message.
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = ErrnoText();
  }
  if (ok && ::rename(tmp.c_str(), path_.c_str()) != 0) {
    ok = false;
    why = ErrnoText();
  }
  if (!ok) {
    log::ErrorF("Preferences {0} can not be saved: {1}", path_, why);
    ::unlink(tmp.c_str());
    return false;
  }
  SyncFolder(path_);
  // Cleared only after the rename succeeded, so each failure path above keeps the changes pending
  // for another try.
  dirty_ = false;
  return true;
}

}  // namespace engine
