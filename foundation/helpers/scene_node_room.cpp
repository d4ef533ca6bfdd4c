// Scene-node helpers on the room client: ownership of a node's view and the age of a message.
#include "engine/core/context.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "foundation/helpers/scene_node_extension.h"

namespace foundation {

bool SceneNodeExtension::IsMine(const engine::Node* obj) {
  auto* view = obj ? obj->GetComponent<engine::room::RoomView>() : nullptr;
  return view && view->isMine();
}

float SceneNodeExtension::RoundTripTime(const engine::room::MessageInfo& info) {
  engine::Context* ctx = info.view ? &info.view->context() : engine::Context::Current();
  auto* client = ctx ? ctx->FindService<engine::room::RoomClient>() : nullptr;
  return client ? static_cast<float>(client->MessageAge(info)) : 0.0f;
}

}  // namespace foundation
