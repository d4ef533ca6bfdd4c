#pragma once
// The bot levels.
namespace ai {

enum class RoleAILevel : int { Level1 = 0, Level2 = 1, Level3 = 2, Level4 = 3, Max = 3 };

// "Level1" .. "Level4"; empty for a value without name.
const char* RoleAILevelName(RoleAILevel level);

}  // namespace ai
