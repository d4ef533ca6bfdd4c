#include "hud/register_hud.h"

#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "hud/camera/camera_manager.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/dialogs/full_screen_message.h"
#include "hud/feed/message_list.h"
#include "hud/minimap/minimap.h"

namespace hud {

void RegisterHudComponents(engine::ComponentRegistry& registry) {
  registry.Register<CameraManager>("CameraManager");
  registry.Register<ConfirmDialog>("ConfirmDialog");
  registry.Register<FullScreenMessage>("FullScreenMessage");
  registry.Register<MessageList>("MessageList");
  registry.Register<Minimap>("Minimap");
}

}  // namespace hud
