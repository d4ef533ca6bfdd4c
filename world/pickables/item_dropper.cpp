#include "world/pickables/item_dropper.h"

#include "foundation/helpers/scene_node_extension.h"

namespace world {

void ItemDropper::Drop(const ItemInfo* info, int count, bool unpickable) {
  if (!info || count <= 0) return;
  if (!foundation::SceneNodeExtension::IsMine(&node())) return;
  drops_.push_back({info, count, unpickable});
}

}  // namespace world
