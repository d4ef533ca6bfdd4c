/*
 * Picks the client's data folder and, on request, makes sure it exists. Resolve only computes a
 * path from its sources in order of priority and touches no folder. Create runs the same choice,
 * then makes the folder and checks it, and turns each failure into an empty string.
 */
#include "engine/core/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/log.h"

namespace engine {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Home() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // A zero return with `found` still null means the user has no entry. pw_dir points into buf, so
  // it is copied into the returned string here.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return {};
}

}  // namespace

std::string DataFolder::Resolve(std::string_view explicitPath) {
  if (!explicitPath.empty()) return std::string(explicitPath);
  if (std::string dir = Env("MC_DATA_DIR"); !dir.empty()) return dir;
  // The base directory spec ignores relative values.
  if (std::string xdg = Env("XDG_DATA_HOME"); !xdg.empty() && xdg[0] == '/') return xdg + "/matchclient";
  std::string home = Home();
  if (home.empty()) return {};
  return home + "/.local/share/matchclient";
}

std::string DataFolder::Create(std::string_view explicitPath) {
  std::string dir = Resolve(explicitPath);
  if (dir.empty()) {
    log::Error("Data folder can not be found: no home folder");
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // is_directory refills ec, hence the message tests it again.
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    log::ErrorF("Data folder {0} can not be created: {1}", dir, ec ? ec.message() : std::string("not a folder"));
    return {};
  }
  return dir;
}

}  // namespace engine
