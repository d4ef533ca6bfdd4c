/*
 * Builds the data folder a short match plays on: the designer data is copied, then each pattern of
 * an overlay file is matched against the copy and its patch merged into the JSON files it names.
 * For the shipped circle the overlay is first cut down to its GameInfo patterns and written out as
 * a file of its own, so both variants take the same path through the copy and merge.
 */
#include "tests/support/short_match_data.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

nlohmann::json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error(path.string() + " is not JSON");
  return j;
}

// '*' matches any run of characters within one name.
bool NameMatches(std::string_view pattern, std::string_view name) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  const std::string_view head = pattern.substr(0, star);
  if (name.substr(0, head.size()) != head) return false;
  // The star may stand for nothing: `at` starts right behind the head and runs up to the name's
  // end. "a*c" takes "ac" at once and "abbc" on the third try.
  for (size_t at = head.size(); at <= name.size(); ++at)
    if (NameMatches(pattern.substr(star + 1), name.substr(at))) return true;
  return false;
}

// Goes folder by folder, so a star never spans a separator and both paths need the same depth.
bool PathMatches(const fs::path& pattern, const fs::path& relative) {
  auto p = pattern.begin(), r = relative.begin();
  for (; p != pattern.end() && r != relative.end(); ++p, ++r)
    if (!NameMatches(p->string(), r->string())) return false;
  return p == pattern.end() && r == relative.end();
}

}  // namespace

void OverlaidData(const fs::path& from, const fs::path& overlay, const fs::path& to) {
  const nlohmann::json patches = ReadJson(overlay);
  if (!patches.contains("files") || !patches["files"].is_object())
    throw std::runtime_error(overlay.string() + ": no \"files\" object");
  // Without an overwrite option the copy throws if a file already exists in `to`.
  fs::copy(from, to, fs::copy_options::recursive);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(to))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), to));
  for (const auto& [pattern, patch] : patches["files"].items()) {
    int matched = 0;
    for (const fs::path& file : files) {
      if (!PathMatches(pattern, file)) continue;
      nlohmann::json j = ReadJson(to / file);
      j.merge_patch(patch);
      // The temporary stream closes with this statement, so a later pattern naming the same file
      // reads the patched text.
      std::ofstream(to / file) << j.dump(1);
      ++matched;
    }
    if (matched == 0) throw std::runtime_error(overlay.string() + ": \"" + pattern + "\" names no file of " + from.string());
  }
}

fs::path ShortMatchData(const fs::path& dir, bool shippedCircle) {
  const fs::path source(MC_SOURCE_DIR);
  const fs::path data = dir / "designer";
  fs::path overlay = source / "tests/support/short_match.json";
  if (shippedCircle) {
    nlohmann::json j = ReadJson(overlay);
    for (auto it = j["files"].begin(); it != j["files"].end();) {
      if (it.key().rfind("config/GameInfo_", 0) != 0)
        it = j["files"].erase(it);
      else
        ++it;
    }
    fs::create_directories(dir);
    overlay = dir / "shipped_circle.json";
    std::ofstream(overlay) << j.dump(1);
  }
  OverlaidData(source / "data", overlay, data);
  return data;
}

}  // namespace testsupport
