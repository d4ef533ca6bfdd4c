// A JSON file is read straight into one buffer; what it gives must be what a plain stream read of
// the whole file and a parse of it give, for every kind of file a designer or a broken disk leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "tests/support/quiet.h"
#include "tests/support/temp_dir.h"

namespace engine {
namespace {

// The file as a whole-file stream read parses it; false (discarded) when it does not parse.
bool PlainRead(const std::string& path, Json& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = Json::parse(ss.str(), nullptr, false, true);
  if (out.is_discarded()) {
    out = Json();
    return false;
  }
  return true;
}

TEST(JsonFile, AFileReadsAsAWholeStreamReadOfItParses) {
  testsupport::TempDir dir("mc-json-file");
  Context ctx(testsupport::Quiet("t"));
  std::vector<std::string> errors;
  ctx.logger().AddHook([&](const std::string& m, const std::string&, LogType t) {
    if (t == LogType::Error) errors.push_back(m);
  });
  // Larger than one read of the file, with bytes of every kind in strings.
  std::string big = "{\"list\": [";
  for (int i = 0; i < 6000; ++i) big += (i ? ", " : "") + std::string("{\"k\": ") + std::to_string(i) + ", \"s\": \"\\u00e9\xc3\xa9 \\\"q\\\"\"}";
  big += "]}";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"an object", R"({"a": 1, "b": [true, null, "x"]})", true},
      {"comments", "// head\n{\"a\": /* inline */ 2}\n", true},
      {"a byte-order mark", "\xef\xbb\xbf{\"a\": 3}", true},
      {"no newline at the end and spaces after", "[1, 2, 3]   \n\n  ", true},
      {"empty", "", false},
      {"cut short", R"({"a": [1, 2)", false},
      {"a NUL after the value", std::string("{\"a\": 1}\0{}", 11), true},
      {"two values", "{} {}", false},
      {"larger than one read", big, true},
  };
  for (const Case& c : cases) {
    const std::string file = (dir.path / (std::string(c.what) + ".json")).string();
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    Json plain, got = Json::parse("{\"stale\": true}");
    ASSERT_EQ(PlainRead(file, plain), c.ok) << c.what;
    errors.clear();
    EXPECT_EQ(ReadJsonFile(file, got), c.ok) << c.what;
    EXPECT_EQ(got, plain) << c.what;
    if (c.ok) {
      EXPECT_TRUE(errors.empty()) << c.what;
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_NE(errors[0].find("Malformed JSON in " + file), std::string::npos) << errors[0];
    }
  }
  // A missing file cannot be opened; a folder opens and reads as nothing.
  const std::string missing = (dir.path / "missing.json").string();
  errors.clear();
  Json got = Json::parse("[1]");
  EXPECT_FALSE(ReadJsonFile(missing, got));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Cannot open " + missing), std::string::npos) << errors[0];
  const std::string folder = (dir.path / "folder.json").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  Json plain;
  EXPECT_FALSE(PlainRead(folder, plain));
  errors.clear();
  EXPECT_FALSE(ReadJsonFile(folder, got));
  EXPECT_EQ(got, plain);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Malformed JSON in " + folder), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace engine
