#pragma once
// A copy of the game's designer data with a short road of one match, for tests that run whole
// clients: a 1 s waiting counter and countdown, and one poison stage that shrinks to nothing in
// `shrinkSeconds` after a 1 s wait, with a poison that kills in a second.
#include <filesystem>

namespace testsupport {

// Writes the copy to `dir`/designer and returns that folder.
std::filesystem::path ShortMatchData(const std::filesystem::path& dir, float shrinkSeconds = 2);

}  // namespace testsupport
