// The short match's one recipe: an overlay of merge patches laid over a copy of a data folder,
// and the game's own data/ under tests/support/short_match.json.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/short_match_data.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folders above the path are made first because an output stream creates none. The stream is a
// temporary that closes at the end of its statement, so the file is complete before anything reads
// it.
void Write(const fs::path& path, const json& j) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << j.dump();
}

// A missing or empty file makes the parse throw, so a lost copy fails the test instead of
// comparing as an empty value.
json Read(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

TEST(ShortMatchData, AnOverlayPatchesTheFilesItsPatternsNameInACopyAndLeavesTheRest) {
  testsupport::TempDir dir("mc-overlay");
  const fs::path from = dir.path / "data";
  Write(from / "config/Info_A.json", {{"delay", 10}, {"title", "单人"}, {"keep", true}});
  Write(from / "config/Info_B.json", {{"delay", 10}, {"nested", {{"a", 1}, {"b", 2}}}});
  Write(from / "config/Other.json", {{"delay", 10}});
  Write(from / "config/deep/Info_C.json", {{"delay", 10}});
  std::ofstream(from / "config/words.txt") << "left as it is\n";
  // In a merge patch null deletes a key, objects merge key by key and other values replace what
  // was there. The nested patch thus turns a 1, b 2 into a 1, b 3, and creates the object where a
  // file has none.
  Write(dir.path / "overlay.json",
        {{"files",
          {{"config/Info_*.json", {{"delay", 1}, {"keep", nullptr}, {"nested", {{"b", 3}}}}},
           {"config/Other.json", {{"stages", json::array({1, 2})}}}}}});

  const fs::path to = dir.path / "copy";
  testsupport::OverlaidData(from, dir.path / "overlay.json", to);
  EXPECT_EQ(Read(to / "config/Info_A.json"), (json{{"delay", 1}, {"title", "单人"}, {"nested", {{"b", 3}}}}));
  // This file never had the key that the patch deletes, and no null is left behind in its place.
  EXPECT_EQ(Read(to / "config/Info_B.json"), (json{{"delay", 1}, {"nested", {{"a", 1}, {"b", 3}}}}));
  EXPECT_EQ(Read(to / "config/Other.json"), (json{{"delay", 10}, {"stages", {1, 2}}}));
  EXPECT_EQ(Read(to / "config/deep/Info_C.json"), (json{{"delay", 10}})) << "'*' stays within one name";
  std::ifstream words(to / "config/words.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(words), {}), "left as it is\n");
  EXPECT_EQ(Read(from / "config/Info_A.json")["delay"], 10) << "the original is untouched";

  // A pattern that names nothing is a mistake in the overlay, as is an unreadable overlay.
  Write(dir.path / "stale.json", {{"files", {{"config/Gone_*.json", {{"delay", 1}}}}}});
  EXPECT_THROW(testsupport::OverlaidData(from, dir.path / "stale.json", dir.path / "copy2"), std::runtime_error);
  // Written raw, since the helper above can only produce valid JSON.
  std::ofstream(dir.path / "broken.json") << "{ not json";
  EXPECT_THROW(testsupport::OverlaidData(from, dir.path / "broken.json", dir.path / "copy3"), std::runtime_error);
}

// Both modes and both maps, though a match plays one of each.
TEST(ShortMatchData, EveryModeAndMapOfTheGamesDataTakesTheShortMatch) {
  testsupport::TempDir dir("mc-short-data");
  const fs::path data = testsupport::ShortMatchData(dir.path);
  for (const char* info : {"config/GameInfo_Single.json", "config/GameInfo_Team.json"}) {
    const json j = Read(data / info);
    EXPECT_EQ(j["startDelaySeconds"], 6) << info;
    EXPECT_EQ(j["countDownSeconds"], 1) << info;
    EXPECT_EQ(j["maxPlayers"], 8) << info << ": the rest stays the game's";
  }
  // Indexing a missing key here yields null, whose size is 0, so a lost or renamed list fails
  // against 3.
  for (const char* stages : {"config/poison/Map01.json", "config/poison/Map02.json"})
    EXPECT_EQ(Read(data / stages)["decreseInfos"].size(), 3u) << stages;
  // A scene lies outside the config folder, so this shows the result holds more than the settings
  // checked above.
  EXPECT_TRUE(fs::exists(data / "scenes/Maps/Map01.json"));
}

}  // namespace
