#pragma once
// Frames a test feeds the room model straight, as a client would send them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/net/room_codec.h"
#include "engine/net/room_server.h"

namespace testsupport {

template <class F>
std::vector<uint8_t> RoomMessage(uint8_t kind, F&& body) {
  engine::room::ByteWriter w;
  size_t m = w.BeginMessage(kind);
  std::forward<F>(body)(w);
  w.EndMessage(m);
  return w.take();
}

// A greeting of this protocol version, then a join-or-create of the open room `room`.
inline void GreetAndJoin(engine::room::RoomServer& server, engine::room::PeerId id, const std::string& room = "R") {
  using namespace engine::room;
  auto feed = [&](const std::vector<uint8_t>& f) { server.Receive(id, Channel::Reliable, f.data(), f.size()); };
  feed(RoomMessage(msg::Hello, [](ByteWriter& w) {
    w.U8(kProtocolVersion);
    w.Str("1.0");
    w.Str("p");
    w.F64(0);
  }));
  feed(RoomMessage(msg::Join, [&](ByteWriter& w) {
    w.U8(static_cast<uint8_t>(JoinMode::JoinOrCreate));
    w.Str(room);
    w.U8(0);
    w.U8(room_flags::Open);
  }));
}

}  // namespace testsupport
