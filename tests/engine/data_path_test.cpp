// Names of data files below a folder are checked and joined by hand; they must say what
// std::filesystem's parts and `/` say, for every shape of name a designer might write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/data_path.h"

namespace {

bool PlainIsRelative(const std::string& rel) {
  const std::filesystem::path p(rel);
  if (p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

}  // namespace

TEST(DataPath, NamesAreCheckedAndJoinedAsTheFileSystemLibraryDoes) {
  const char* names[] = {"",        "a",      "a/b",      "../x",    "a/../b",  "..",     "a/..",   "/abs",
                         "//x",     "a//b",   "a/./b",    "...",     "..a/b",   "a/b/",   "./a",    "a/..b",
                         "b../c",   ".",      "a/.../b",  "x/../..", "../../y", "a/b/..", "/",      "a/b\\..",
                         "roles/s", "s p/ce", "\xc3\xa9t\xc3\xa9/..", ".. /a"};
  const char* folders[] = {"", "data/skeletons", "data/skeletons/", "/abs/dir", "/", "rel//"};
  for (const char* name : names) {
    // Callers ask about the file's name, the extension on.
    for (const std::string& rel : {std::string(name), std::string(name) + ".json"}) {
      EXPECT_EQ(engine::IsRelativeDataPath(rel), PlainIsRelative(rel)) << "'" << rel << "'";
      if (!rel.empty() && rel.front() == '/') continue;  // joined only once found relative
      for (const char* folder : folders)
        EXPECT_EQ(engine::JoinDataPath(folder, rel), (std::filesystem::path(folder) / rel).string())
            << "'" << folder << "' / '" << rel << "'";
    }
  }
}
