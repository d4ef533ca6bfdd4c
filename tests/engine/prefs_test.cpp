/*
 * Checks the preference store against real files in a temporary folder, and how the data folder is
 * chosen and created. Store tests mostly write through one store and read through a second one on
 * the same path, so the values have passed through the file and not just through memory. The inner
 * braces matter there: a store saves pending changes when destroyed, so the first must be gone
 * before the next one opens. Reported failures are checked by comparing the error count before and
 * after a call.
 */
#include "engine/core/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "engine/core/data_folder.h"
#include "engine/core/log.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, just like an empty one.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the content and closes the stream on return, so a store opened next sees the full text.
// It does not create folders.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "prefs_test_XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer; each test
    // gets a folder of its own.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "prefs.json";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  int Errors() const { return CurrentLogger().Count(LogType::Error); }

  fs::path dir_;
  fs::path file_;
};

TEST_F(PrefsTest, RoundTripThroughTheFile) {
  {
    PreferenceStore s(file_.string());
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_FALSE(s.HasKey("a"));
    EXPECT_EQ(s.GetString("a", "dflt"), "dflt");
    s.SetString("a", "1");
    // Non-ASCII text, quotes and a newline make the value depend on correct escaping in the file.
    s.SetString("name", "玩家 \"quoted\"\n");
    s.SetString("empty", "");
    s.SetInt("count", -42);
    s.SetFloat("volume", 0.1f);
    s.SetString("gone", "x");
    s.DeleteKey("gone");
    EXPECT_TRUE(s.IsDirty());
    EXPECT_TRUE(s.Save());
    EXPECT_FALSE(s.IsDirty());
    EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
  }
  // The file is plain JSON of strings.
  auto doc = nlohmann::json::parse(ReadFile(file_));
  EXPECT_EQ(doc["count"], "-42");
  // Floats are written in short form, not as 0.100000001, and must still read back as exactly the
  // same float.
  EXPECT_EQ(doc["volume"], "0.1");
  EXPECT_FALSE(doc.contains("gone"));

  PreferenceStore s(file_.string());
  EXPECT_FALSE(s.IsDirty());
  EXPECT_EQ(s.GetString("a"), "1");
  EXPECT_EQ(s.GetString("name"), "玩家 \"quoted\"\n");
  EXPECT_TRUE(s.HasKey("empty"));
  // A stored empty string counts as present, so the default is not used.
  EXPECT_EQ(s.GetString("empty", "dflt"), "");
  EXPECT_EQ(s.GetInt("count"), -42);
  EXPECT_EQ(s.GetFloat("volume"), 0.1f);
  EXPECT_FALSE(s.HasKey("gone"));
}

TEST_F(PrefsTest, PendingWritesAreSavedOnDestructionAndDeleteAllPersists) {
  {
    PreferenceStore s(file_.string());
    s.SetString("k", "v");
  }  // no explicit Save
  {
    PreferenceStore s(file_.string());
    EXPECT_EQ(s.GetString("k"), "v");
    // Clearing is itself a pending change, saved when this scope ends; without that the old key
    // would return below.
    s.DeleteAll();
    EXPECT_FALSE(s.HasKey("k"));
  }
  PreferenceStore s(file_.string());
  EXPECT_EQ(s.Count(), 0u);
}

TEST_F(PrefsTest, UnchangedWritesDoNotDirty) {
  PreferenceStore s(file_.string());
  s.SetString("k", "v");
  // Clears the dirty flag first, so the two calls that change nothing are the only ones that could
  // set it again.
  ASSERT_TRUE(s.Save());
  s.SetString("k", "v");
  s.DeleteKey("missing");
  EXPECT_FALSE(s.IsDirty());
}

TEST_F(PrefsTest, NumbersThatDoNotParseReadAsTheDefault) {
  PreferenceStore s(file_.string());
  struct Case {
    const char* text;
    int wantInt;
    float wantFloat;
  };
  // The whole text must be a number: "12abc" and " 5" fail for both kinds, while "0.75" and "1e3"
  // fail only as integers. 99999999999 is beyond a 32-bit int, so the integer read falls back, yet
  // it reads as a float. No text here means -1, so that result always shows the default.
  const Case cases[] = {
      {"12", 12, 12.0f},     {"-7", -7, -7.0f},      {"0.75", -1, 0.75f},  {"1e3", -1, 1000.0f},
      {"", -1, -1.0f},       {"abc", -1, -1.0f},     {"12abc", -1, -1.0f}, {" 5", -1, -1.0f},
      {"99999999999", -1, 99999999999.0f},
  };
  for (const auto& c : cases) {
    s.SetString("n", c.text);
    EXPECT_EQ(s.GetInt("n", -1), c.wantInt) << c.text;
    EXPECT_EQ(s.GetFloat("n", -1.0f), c.wantFloat) << c.text;
  }
  EXPECT_EQ(s.GetInt("missing", 3), 3);
}

TEST_F(PrefsTest, LeftoverTempFromACrashDoesNotHarmTheFile) {
  {
    PreferenceStore s(file_.string());
    s.SetString("level", "3");
    ASSERT_TRUE(s.Save());
  }
  const std::string good = ReadFile(file_);
  // A save that died after writing half of its temp file, before the rename.
  WriteFile(file_.string() + ".tmp", "{\"level\": \"4\", \"na");
  const int errors = Errors();
  {
    PreferenceStore s(file_.string());
    EXPECT_EQ(s.GetString("level"), "3");
    // Opening the store must leave the good file untouched, byte for byte.
    EXPECT_EQ(ReadFile(file_), good);
    s.SetString("level", "5");
    ASSERT_TRUE(s.Save());  // the stale temp is simply overwritten
  }
  // A leftover temp file is not worth an error, neither on load nor on save.
  EXPECT_EQ(Errors(), errors);
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
  PreferenceStore s(file_.string());
  EXPECT_EQ(s.GetString("level"), "5");
}

TEST_F(PrefsTest, CorruptFileIsMovedAsideAndStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The number case is valid JSON but still rejected, since values must be strings. The binary
  // case gives its length because the text begins with a NUL, which would otherwise end it at
  // once.
  const Case cases[] = {
      {"truncated", "{\"a\": \"1\", \"b"},
      {"empty", ""},
      {"not an object", "[\"a\", \"b\"]"},
      {"number value", "{\"a\": 5}"},
      {"binary", std::string("\x00\xff\xfe garbage", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the copy from the previous case, so the check below can only be met by this one.
    fs::remove(file_.string() + ".corrupt");
    WriteFile(file_, c.content);
    const int errors = Errors();
    {
      PreferenceStore s(file_.string());
      EXPECT_GT(Errors(), errors);
      EXPECT_EQ(s.Count(), 0u);
      EXPECT_FALSE(fs::exists(file_));
      EXPECT_EQ(ReadFile(file_.string() + ".corrupt"), c.content);  // kept for inspection
      s.SetString("fresh", "yes");
    }
    PreferenceStore s(file_.string());
    EXPECT_EQ(s.GetString("fresh"), "yes");
    // One key only: nothing was salvaged from the damaged content.
    EXPECT_EQ(s.Count(), 1u);
  }
}

TEST_F(PrefsTest, UnreadableFileIsMovedAside) {
  fs::create_directory(file_);  // a folder where the file should be
  const int errors = Errors();
  PreferenceStore s(file_.string());
  EXPECT_GT(Errors(), errors);
  EXPECT_EQ(s.Count(), 0u);
  // The folder itself is moved, which frees the path so that the save below can succeed.
  EXPECT_TRUE(fs::is_directory(file_.string() + ".corrupt"));
  s.SetString("k", "v");
  EXPECT_TRUE(s.Save());
}

TEST_F(PrefsTest, FailedSaveIsReportedAndKeepsChangesPending) {
  // The parent folders do not exist and saving does not create them, which makes the first save
  // fail.
  fs::path missing = dir_ / "no" / "such" / "prefs.json";
  PreferenceStore s(missing.string());
  s.SetString("k", "v");
  const int errors = Errors();
  EXPECT_FALSE(s.Save());
  EXPECT_GT(Errors(), errors);
  EXPECT_TRUE(s.IsDirty());
  EXPECT_EQ(s.GetString("k"), "v");
  fs::create_directories(missing.parent_path());
  // The same store retries with no new write, so this works only because the failed save kept the
  // change.
  EXPECT_TRUE(s.Save());
  EXPECT_TRUE(fs::exists(missing));
}

TEST_F(PrefsTest, InvalidUtf8IsReplacedConsistently) {
  const int errors = Errors();
  {
    PreferenceStore s(file_.string());
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    s.SetString("k", "a\xff" "b");
    EXPECT_GT(Errors(), errors);
    // The replacement (U+FFFD, bytes EF BF BD) happens on setting, so memory and the reloaded file
    // agree.
    EXPECT_EQ(s.GetString("k"), "a\xEF\xBF\xBD" "b");
  }
  PreferenceStore s(file_.string());
  EXPECT_EQ(s.GetString("k"), "a\xEF\xBF\xBD" "b");
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    // Only the first call for a name records the old value; a later one would save the test's own
    // value instead.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // An empty optional means the variable was not set, which differs from being set to an empty
      // string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(PrefsTest, DataFolderResolutionOrder) {
  EnvGuard env;
  env.Set("MC_DATA_DIR", "/mc/data");
  env.Set("XDG_DATA_HOME", "/xdg");
  env.Set("HOME", "/home/u");
  // An explicit path wins, then MC_DATA_DIR as it stands, then a subfolder of XDG_DATA_HOME, then
  // one under HOME.
  EXPECT_EQ(DataFolder::Resolve("/explicit"), "/explicit");
  EXPECT_EQ(DataFolder::Resolve(), "/mc/data");
  // An empty variable counts as not set, so the next source is used.
  env.Set("MC_DATA_DIR", "");
  EXPECT_EQ(DataFolder::Resolve(), "/xdg/matchclient");
  // A relative path here is passed over in favour of HOME.
  env.Set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(DataFolder::Resolve(), "/home/u/.local/share/matchclient");
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("MC_DATA_DIR", nullptr);
  EXPECT_EQ(DataFolder::Resolve(), "/home/u/.local/share/matchclient");
}

TEST_F(PrefsTest, DataFolderIsCreated) {
  EnvGuard env;
  fs::path nested = dir_ / "a" / "b" / "data";
  EXPECT_EQ(DataFolder::Create(nested.string()), nested.string());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(DataFolder::Create(nested.string()), nested.string());  // already there

  env.Set("XDG_DATA_HOME", dir_.c_str());
  // Must be unset, since it would take precedence over the folder set above.
  env.Set("MC_DATA_DIR", nullptr);
  EXPECT_EQ(DataFolder::Create(), (dir_ / "matchclient").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "matchclient"));

  WriteFile(dir_ / "plainfile", "x");
  const int errors = Errors();
  // A regular file stands where a folder is needed, so creation fails, giving an empty path and a
  // logged error.
  EXPECT_EQ(DataFolder::Create((dir_ / "plainfile" / "sub").string()), "");
  EXPECT_GT(Errors(), errors);
}

}  // namespace
}  // namespace engine
