#pragma once
// Where the designer data (config assets, scenes, templates) of a context is read from:
// the root given by the app, else $MC_SOURCE_DIR/data, else ./data.
#include <string>
#include <string_view>

namespace engine {
class Context;
}

namespace foundation {

// Sets the root and points the context's scene folder at "<root>/scenes", its behaviour-tree
// folder at "<root>/trees" and its skeletal figures at "<root>/skeletons".
void SetDesignerDataRoot(engine::Context& ctx, std::string_view root);
// The root in force (resolved and kept on first use).
const std::string& DesignerDataRoot(engine::Context& ctx);
// "<root>/<relative>".
std::string DesignerDataPath(engine::Context& ctx, std::string_view relative);

}  // namespace foundation
