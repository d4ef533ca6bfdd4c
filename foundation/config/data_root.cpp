/*
 * Keeps one data root per context in a service and derives the paths of scenes, trees, skeletons
 * and assets from it. The root is settled by an explicit call or, failing that, by the first
 * query.
 */
#include "foundation/config/data_root.h"

#include <cstdlib>
#include <filesystem>

#include "engine/anim/skeleton_data.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"
#include "engine/core/data_path.h"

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
  // An empty MC_SOURCE_DIR counts as unset. With "/src" the root becomes "/src/data". The call
  // fills the same slot that `s` refers to, so the return below sees the new root.
  if (!s.set) {
    const char* src = std::getenv("MC_SOURCE_DIR");
    SetDesignerDataRoot(ctx, src && *src ? (std::filesystem::path(src) / "data").string() : std::string("data"));
  }
  return s.root;
}

std::string DesignerDataPath(engine::Context& ctx, std::string_view relative) {
  // As std::filesystem's `/` joins them (an absolute one stands alone), without building either
  // as a path: every asset loaded asks.
  if (!relative.empty() && relative.front() == '/') return std::string(relative);
  return engine::JoinDataPath(DesignerDataRoot(ctx), relative);
}

}  // namespace foundation
