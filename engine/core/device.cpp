/*
 * Collects the host name and system description of the machine and keeps a random identifier that
 * survives restarts. The constructor fills the names first and then loads the identifier: the file
 * is read and checked, and a new value is generated and published when it is missing or unusable.
 * Publishing goes through a temp file, so several instances starting on one folder can settle on
 * the same identifier. Identifier failures are logged and end in a value for this run only.
 */
#include "engine/core/device.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/core/log.h"

namespace engine {
namespace {

constexpr size_t kIdBytes = 16;

// Accepts just the form NewId produces: 16 bytes as 32 lower-case hex digits. Upper-case digits
// count as corrupt.
bool IsValidId(const std::string& s) {
  if (s.size() != kIdBytes * 2) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string NewId() {
  unsigned char bytes[kIdBytes];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // `got`. On another error the fallback below refills the whole array.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  return ToHex(bytes, sizeof bytes);
}

// The file's text without trailing blanks; false when it does not exist or can not be read.
bool ReadSmallFile(const std::string& path, std::string& out, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, which may change it. An empty file is a successful read with
  // empty text, which IsValidId then rejects.
  err = n < 0 ? errno : 0;
  ::close(fd);
  if (n < 0) return false;
  out.assign(buf, static_cast<size_t>(n));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return true;
}

// Writes the identifier to a private temp file and puts it in place: `replace` overwrites a
// corrupt file; otherwise an identifier that another instance put there first wins (EEXIST).
int Publish(const std::string& path, const std::string& id, bool replace) {
  // The process id and the first 8 identifier digits keep instances from sharing a temp file.
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + id.substr(0, 8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::string text = id + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  ::close(fd);
  if (ok) {
    // link fails with EEXIST when the name is taken, so the first instance wins; rename would
    // silently overwrite its identifier.
    int rc = replace ? ::rename(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str());
    if (rc != 0 && !replace && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP)) {
      rc = ::rename(tmp.c_str(), path.c_str());  // file systems without hard links
    }
    // Taken before the unlink, which drops the spare name after a link and finds nothing after a
    // rename.
    err = rc == 0 ? 0 : errno;
  }
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace

DeviceInfo::DeviceInfo(std::string dataFolder) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') name_ = host;
  struct utsname u;
  if (::uname(&u) == 0) {
    if (name_.empty()) name_ = u.nodename;
    os_ = std::string(u.sysname) + " " + u.release + " " + u.machine;
  } else {
    os_ = "Linux";
  }
  if (name_.empty()) name_ = "unknown";
  LoadOrCreateId(dataFolder);
}

void DeviceInfo::LoadOrCreateId(const std::string& folder) {
  if (folder.empty()) {
    id_ = NewId();
    log::Error("Device identifier has no data folder; it lasts for this run only");
    return;
  }
  const std::string path = folder + "/" + kIdFileName;
  bool replace = false;
  // Only EEXIST leads to another round, which reads the winner's file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string text;
    int err = 0;
    if (ReadSmallFile(path, text, err)) {
      if (IsValidId(text)) {
        id_ = text;
        return;
      }
      log::ErrorF("Device identifier file {0} is corrupt; making a new identifier", path);
      replace = true;
    } else if (err != ENOENT) {
      log::ErrorF("Device identifier file {0} can not be read: {1}; making a new identifier", path, std::strerror(err));
      replace = true;
    }
    std::string id = NewId();
    err = Publish(path, id, replace);
    if (err == 0) {
      id_ = id;
      return;
    }
    if (err != EEXIST) {
      id_ = id;
      log::ErrorF("Device identifier can not be stored in {0}: {1}; it lasts for this run only", path, std::strerror(err));
      return;
    }
    // Another instance made one first: read theirs.
  }
  id_ = NewId();
  log::ErrorF("Device identifier file {0} keeps changing; using one for this run only", path);
}

void DeviceInfo::SetScreenSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    log::ErrorF("Screen size {0}x{1} refused", width, height);
    return;
  }
  width_ = width;
  height_ = height;
}

void DeviceInfo::SetDpi(float dpi) {
  // The negated comparison also refuses NaN, for which `dpi < 0` would be false.
  if (!(dpi >= 0) || std::isinf(dpi)) {
    log::ErrorF("Screen dpi {0} refused", dpi);
    return;
  }
  dpi_ = dpi;
}

void DeviceInfo::Vibrate() const { log::Info("Vibrate: this device has no vibration"); }

}  // namespace engine
