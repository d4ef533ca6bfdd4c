#include "combat/buff/buff_manager.h"

#include "foundation/entity/entity.h"

combat::BuffManager* foundation::Entity::BuffManager() const {
  return dynamic_cast<combat::BuffManager*>(BuffManagerPart());
}
