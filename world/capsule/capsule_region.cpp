#include "world/capsule/capsule_region.h"

#include "match/role/role.h"

namespace world {

match::Role* CapsuleRegion::Builder() const { return builder_.get(); }

void CapsuleRegion::ChangeBuilder(match::Role* who) { builder_ = who; }

}  // namespace world
