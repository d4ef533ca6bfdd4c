#pragma once
// Installs the engine's services behind the interfaces the shell calls (foundation/contracts):
// the audio system's volume groups and buses, the renderer's quality levels and the screen,
// and the room client.
namespace engine {
class Context;
}

namespace foundation {

void InstallAudioBinding(engine::Context& ctx);
void InstallQualityBinding(engine::Context& ctx);
void InstallRoomBinding(engine::Context& ctx);
// All three.
void InstallEngineBindings(engine::Context& ctx);

}  // namespace foundation
