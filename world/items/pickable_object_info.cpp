#include "world/items/pickable_object_info.h"

#include "engine/core/log.h"

namespace world {

namespace {
struct PickableRegistry {
  std::map<uint8_t, const PickableObjectInfo*> byId;
};
}  // namespace

void PickableObjectInfo::Register(engine::Context& ctx, const PickableObjectInfo* info) {
  if (info) ctx.Service<PickableRegistry>().byId[info->id] = info;
}

void PickableObjectInfo::Unregister(engine::Context& ctx, const PickableObjectInfo* info) {
  auto* r = ctx.FindService<PickableRegistry>();
  if (!r || !info) return;
  auto it = r->byId.find(info->id);
  if (it != r->byId.end() && it->second == info) r->byId.erase(it);
}

const PickableObjectInfo* PickableObjectInfo::Get(engine::Context& ctx, uint8_t id) {
  auto* r = ctx.FindService<PickableRegistry>();
  if (r) {
    auto it = r->byId.find(id);
    if (it != r->byId.end()) return it->second;
  }
  ctx.logger().Error(engine::Format("Can not find PickableObjectInfo(id = {0})", static_cast<int>(id)));
  return nullptr;
}

}  // namespace world
