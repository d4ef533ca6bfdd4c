/*
 * Checks user names against length and character rules, draws names from the configured list and
 * searches a text for words of a sensitive-word list. The name check and the word search convert
 * UTF-8 to UTF-16 first, so lengths and matches count in UTF-16 units.
 */
#include "backend/login/username_config.h"

#include "engine/core/format.h"
#include "engine/core/random.h"

namespace backend {

UsernameProblem CheckUsername(std::string_view name) {
  if (name.empty()) return UsernameProblem::Empty;
  const std::u16string u = engine::ToUtf16(name);
  // Three Chinese characters are nine bytes of UTF-8 but count as three here. One emoji beyond
  // U+FFFF is two units, so it passes this test and is refused by the loop below.
  if (u.size() < 2 || u.size() > 15) return UsernameProblem::Length;
  for (char16_t c : u) {
    bool ok = (c >= u'\u4e00' && c <= u'\u9fa5') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
              (c >= u'0' && c <= u'9') || c == u'_';
    if (!ok) return UsernameProblem::Characters;
  }
  return UsernameProblem::None;
}

bool UsernameConfig::Check(std::string_view name) { return CheckUsername(name) == UsernameProblem::None; }

int UsernameConfig::CheckAllNames() const {
  int failed = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!Check(names[i])) {
      engine::log::InfoF("Check name {0} {1} failed", i, names[i]);
      ++failed;
    }
  }
  return failed;
}

std::string UsernameConfig::RandomName() const {
  if (names.empty()) return {};
  engine::Context* ctx = engine::Context::Current();
  // The draw serves directly as an index; the empty list has already returned. Without a current
  // context the first name is taken.
  int i = ctx ? ctx->random().Range(0, static_cast<int>(names.size())) : 0;
  return names[static_cast<size_t>(i)];
}

bool UsernameConfig::HasName(std::string_view name) const {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

void UsernameConfig::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "names", names); }

std::optional<std::string> FindSensitiveWord(std::string_view list, std::string_view text) {
  const std::u16string words = engine::ToUtf16(list);
  const std::u16string t = engine::ToUtf16(text);
  size_t start = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    size_t end;
    size_t next;
    if (words[i] == u'\n') {
      end = i;
      next = i + 1;
    } else if (words[i] == u'\r' && i + 1 < words.size() && words[i + 1] == u'\n') {
      end = i;
      next = i + 2;
    } else {
      continue;
    }
    std::u16string_view word(words.data() + start, end - start);
    start = next;
    // The loop's ++i then lands on next: in "ab\r\ncd\n" the break at index 2 gives next 4 and i
    // 3, so the scan goes on at 'c'.
    i = next - 1;
    if (word.empty()) continue;
    if (t.find(word) != std::u16string::npos) return engine::ToUtf8(word);
  }
  return std::nullopt;
}

}  // namespace backend
