#pragma once
// The text mark-up of UI texts: <color=name|#rrggbb[aa]>, <b>, <i>, <size=n> and their closing
// tags. A tag counts only when it is well formed and closed in the right order; anything else
// (an unclosed or stray tag, an unknown colour) shows as the plain text it is.
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/draw_list.h"

namespace engine {

// Runs in order; adjacent runs of the same look are merged, empty runs dropped. A run's colour is
// the tag's colour (else `baseColor`) with its alpha multiplied by the base alpha.
std::vector<TextRun> ParseRichText(std::string_view text, Color baseColor);
// The text without its mark-up, as shown.
std::string StripRichText(std::string_view text);

}  // namespace engine
