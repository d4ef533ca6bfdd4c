#pragma once
// Candidate user names (for unattended accounts and the random-name button) and the user-name
// rules of the login screen.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config/config_asset.h"

namespace backend {

class UsernameConfig : public foundation::ConfigAsset {
 public:
  std::vector<std::string> names;

  // Not empty, 2 to 15 UTF-16 units, only CJK ideographs U+4E00..U+9FA5, ASCII letters, digits
  // and '_'.
  static bool Check(std::string_view name);
  // Logs "Check name {0} {1} failed" for every configured name that fails Check (a developer
  // check); the number of failures.
  int CheckAllNames() const;
  // A uniformly random entry from the context's generator; empty when there are none.
  std::string RandomName() const;
  bool HasName(std::string_view name) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Why a user name is refused, or none.
enum class UsernameProblem { None, Empty, Length, Characters };
UsernameProblem CheckUsername(std::string_view name);

// The first word of a sensitive-word list (one word per line, each ended by LF or CR LF) that
// `text` contains, compared as exact UTF-16 units. A last line without line break counts no word;
// an empty line is no word (it would be found in every text).
std::optional<std::string> FindSensitiveWord(std::string_view list, std::string_view text);

}  // namespace backend
