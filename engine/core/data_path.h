#pragma once
// Paths of data files named relative to a folder (skeletons, behaviour trees, scenes), checked and
// joined as std::filesystem checks and joins them, without building either as a path: every
// client asks for each file it loads.
#include <string>
#include <string_view>

namespace engine {

// False when `rel` is absolute or one of its parts (between slashes) is "..": such a name could
// reach outside the folder.
inline bool IsRelativeDataPath(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return false;
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

// `folder` and the relative `rel` with one separator between, as std::filesystem's `/` gives them
// (none after an empty folder or one that ends in a separator).
inline std::string JoinDataPath(std::string_view folder, std::string_view rel) {
  std::string out;
  out.reserve(folder.size() + 1 + rel.size());
  out += folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace engine
