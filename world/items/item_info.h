#pragma once
// An inventory item config. This far only its pickable identity; the item kinds, their skills
// and inventory rules come with the world's items.
#include "world/items/pickable_object_info.h"

namespace world {

class ItemInfo : public PickableObjectInfo {};

}  // namespace world
