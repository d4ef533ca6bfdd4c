#include "foundation/config/data_root.h"

#include <cstdlib>
#include <filesystem>

#include "engine/anim/skeleton_data.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"

namespace foundation {
namespace {
struct DataRootSlot {
  std::string root;
  bool set = false;
};
}  // namespace

void SetDesignerDataRoot(engine::Context& ctx, std::string_view root) {
  auto& s = ctx.Service<DataRootSlot>();
  s.root = std::string(root);
  s.set = true;
  ctx.scenes().SetSceneFolder((std::filesystem::path(s.root) / "scenes").string());
  ctx.Service<engine::bt::TreeLibrary>().SetFolder((std::filesystem::path(s.root) / "trees").string());
  ctx.Service<engine::SkeletonDataLibrary>().SetSearchFolder((std::filesystem::path(s.root) / "skeletons").string());
}

const std::string& DesignerDataRoot(engine::Context& ctx) {
  auto& s = ctx.Service<DataRootSlot>();
  if (!s.set) {
    const char* src = std::getenv("MC_SOURCE_DIR");
    SetDesignerDataRoot(ctx, src && *src ? (std::filesystem::path(src) / "data").string() : std::string("data"));
  }
  return s.root;
}

std::string DesignerDataPath(engine::Context& ctx, std::string_view relative) {
  // As the root and the relative path joined by std::filesystem's `/` (an absolute one stands
  // alone, one separator between), without building either as a path: every asset loaded asks.
  if (!relative.empty() && relative.front() == '/') return std::string(relative);
  const std::string& root = DesignerDataRoot(ctx);
  std::string out;
  out.reserve(root.size() + 1 + relative.size());
  out += root;
  if (!out.empty() && out.back() != '/') out += '/';
  out += relative;
  return out;
}

}  // namespace foundation
