// The login screen's user-name rules and the sensitive-word scan, and the shipped name data.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/login/username_config.h"
#include "engine/core/context.h"
#include "foundation/config/data_root.h"

namespace {

using backend::UsernameProblem;

// Each row goes through both entry points: CheckUsername names the problem, and
// UsernameConfig::Check must agree by returning true exactly where the problem is None.
TEST(LoginRules, login_UsernameTable) {
  struct Row {
    const char* name;
    UsernameProblem problem;
  };
  // Length runs from 2 to 15 and is not counted in bytes: "风" takes three bytes in UTF-8 and is
  // still too short, while fifteen ideographs pass and sixteen fail. The emoji row comes to four
  // UTF-16 units, which is within range, so it is its characters that turn it down.
  const Row rows[] = {
      {"", UsernameProblem::Empty},
      {"a", UsernameProblem::Length},
      {"ab", UsernameProblem::None},
      {"风", UsernameProblem::Length},
      {"风云", UsernameProblem::None},
      {"abcdefghijklmno", UsernameProblem::None},   // 15
      {"abcdefghijklmnop", UsernameProblem::Length},  // 16
      {"一二三四五六七八九十一二三四五", UsernameProblem::None},
      {"一二三四五六七八九十一二三四五六", UsernameProblem::Length},
      {"Ab_09风云", UsernameProblem::None},
      {"with blank", UsernameProblem::Characters},
      {"with-hyphen", UsernameProblem::Characters},
      {"é_accent", UsernameProblem::Characters},
      {"全角Ａ", UsernameProblem::Characters},  // a full-width letter is no ASCII letter
      {"龥龦", UsernameProblem::Characters},    // U+9FA5 passes, U+9FA6 does not
      {"😀😀", UsernameProblem::Characters},    // two UTF-16 units each, and no ideograph
  };
  for (const Row& r : rows) {
    EXPECT_EQ(backend::CheckUsername(r.name), r.problem) << r.name;
    EXPECT_EQ(backend::UsernameConfig::Check(r.name), r.problem == UsernameProblem::None) << r.name;
  }
}

// The list is one string with a word per line; a hit returns the word itself, without its line
// ending.
TEST(LoginRules, login_SensitiveWordScan) {
  struct Row {
    const char* list;
    const char* text;
    const char* word;  // null: none
  };
  const Row rows[] = {
      {"bad\nworse\n", "so worse", "worse"},
      {"bad\nworse\n", "Bad", nullptr},            // letter case counts
      {"bad\nworse", "worse", nullptr},            // the last word needs its line break
      {"bad\r\nworse\r\n", "worse", "worse"},      // CR LF
      {"bad\r\nworse\r\n", "a\rb", nullptr},
      {"bad\n\nworse\n", "anything", nullptr},     // an empty line is no word
      {"\n", "anything", nullptr},
      {"管理员\n客服\n", "我是客服", "客服"},
      {"", "anything", nullptr},
  };
  for (const Row& r : rows) {
    auto found = backend::FindSensitiveWord(r.list, r.text);
    if (r.word) {
      ASSERT_TRUE(found.has_value()) << r.list << " / " << r.text;
      EXPECT_EQ(*found, r.word);
    } else {
      // Printing the found word on failure shows whether an empty line or a stray CR was taken for
      // a word.
      EXPECT_FALSE(found.has_value()) << r.list << " / " << r.text << " found " << found.value_or("");
    }
  }
}

TEST(LoginRules, login_ShippedNamesPassTheRules) {
  engine::Context::Options o;
  o.consoleLog = false;
  engine::Context ctx(o);
  engine::Context::Scope scope(ctx);
  // The data root has to be set before the asset lookup and the path below, as both resolve
  // against it.
  foundation::SetDesignerDataRoot(ctx, std::string(MC_SOURCE_DIR) + "/data");
  const backend::UsernameConfig* config =
      ctx.Service<foundation::ConfigAssets>().Find<backend::UsernameConfig>("config/UsernameConfig");
  ASSERT_NE(config, nullptr);
  EXPECT_GE(config->names.size(), 24u);
  EXPECT_EQ(config->CheckAllNames(), 0);

  // Binary mode keeps the line endings as stored, so the scan sees the file's real bytes.
  std::ifstream in(foundation::DesignerDataPath(ctx, "config/sensitive_words.txt"), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string list = ss.str();
  // This has to be fatal, because back() on an empty string is undefined.
  ASSERT_FALSE(list.empty());
  // A last word without its line break would never be found, as the "bad\nworse" row above shows.
  EXPECT_EQ(list.back(), '\n');
  for (const auto& n : config->names) EXPECT_FALSE(backend::FindSensitiveWord(list, n).has_value()) << n;
  EXPECT_TRUE(config->HasName(config->names[0]));
  EXPECT_FALSE(config->HasName("no such name"));
  EXPECT_TRUE(config->HasName(config->RandomName()));
}

}  // namespace
