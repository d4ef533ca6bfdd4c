#pragma once
// A weapon config: a pickable with a byte id. This far only its identity, which kill records and
// the roles' last-attack synchronisation carry; its skills and modifiers come with the weapons.
#include "world/items/pickable_object_info.h"

namespace combat {

class WeaponInfo : public world::PickableObjectInfo {};

}  // namespace combat
