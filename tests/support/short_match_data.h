#pragma once
// The one recipe of a short match: a copy of the game's designer data with
// tests/support/short_match.json laid over it (a short waiting counter and count-down, a short
// poison circle). The whole-match harness, the client tests and the separate-process match (through
// the short_match_data tool) all play on it.
#include <filesystem>
#include <string>

namespace testsupport {

// Writes the copy to `dir`/designer and returns that folder. Throws std::runtime_error naming the
// file when the overlay cannot be read or names a file that data/ lacks. With `shippedCircle` only
// the waiting counter and count-down are short: the match plays the shipped poison circle.
std::filesystem::path ShortMatchData(const std::filesystem::path& dir, bool shippedCircle = false);

// Copies the folder `from` to `to` and lays `overlay` over it: {"files": {PATTERN: merge patch}},
// PATTERN a path below the folder whose names may hold '*'. Throws as above.
void OverlaidData(const std::filesystem::path& from, const std::filesystem::path& overlay, const std::filesystem::path& to);

}  // namespace testsupport
