// The room server model with four players in one room sending whatever the input holds: it never
// crashes, and every relay that reaches another player carries its true sender.
// Input: records of [peer, channel, kind, length, body...]; peer 0xff advances the clock.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/net/room_server.h"

using namespace engine::room;

namespace {

constexpr int kPeers = 4;

struct Output : ServerOutput {
  struct Sent {
    PeerId peer;
    std::vector<uint8_t> frame;
  };
  std::vector<Sent> sent;
  void Send(PeerId peer, Channel, std::span<const uint8_t> frame) override {
    sent.push_back({peer, std::vector<uint8_t>(frame.begin(), frame.end())});
  }
  void Close(PeerId) override {}
};

std::vector<uint8_t> Message(uint8_t kind, const std::function<void(ByteWriter&)>& body) {
  ByteWriter w;
  size_t m = w.BeginMessage(kind);
  body(w);
  w.EndMessage(m);
  return w.take();
}

bool IsRelay(uint8_t kind) {
  return kind == msg::RpcRelay || kind == msg::InstantiateRelay || kind == msg::StreamRelay ||
         kind == msg::EventRelay || kind == msg::DestroyRelay || kind == msg::OwnershipRelay;
}

// Relays from `sender` (player number) to anyone but itself must name it.
void CheckRelays(const Output& out, PeerId from, int number) {
  for (const auto& s : out.sent) {
    if (s.peer == from) continue;  // the sender's own echo, or replays on its join
    FrameReader frame(s.frame.data(), s.frame.size());
    uint8_t kind;
    const uint8_t* body;
    size_t len;
    while (frame.Next(kind, body, len)) {
      if (!IsRelay(kind)) continue;
      ByteReader r(body, len);
      int64_t claimed = r.VarI();
      if (!r.ok() || claimed != number) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    engine::ProcessLogger().SetConsole(false);
    return true;
  }();
  (void)quiet;
  Output out;
  ServerSettings settings;
  settings.maxKeptBytesTotal = 1 << 20;
  RoomServer server(out, settings);
  double now = 1;
  server.Update(now);
  for (PeerId id = 1; id <= kPeers; ++id) {
    server.PeerConnected(id);
    auto hello = Message(msg::Hello, [&](ByteWriter& w) {
      w.U8(kProtocolVersion);
      w.Str("1.0");
      w.Str("p" + std::to_string(id));
      w.F64(now);
    });
    server.Receive(id, Channel::Reliable, hello.data(), hello.size());
    auto join = Message(msg::Join, [](ByteWriter& w) {
      w.U8(static_cast<uint8_t>(JoinMode::JoinOrCreate));
      w.Str("R");
      w.U8(8);
      w.U8(room_flags::Open | room_flags::Visible);
    });
    server.Receive(id, Channel::Reliable, join.data(), join.size());
    server.Update(now);
  }
  if (server.PlayerCount("1.0", "R") != kPeers) std::abort();

  size_t at = 0;
  while (size - at >= 4) {
    uint8_t who = data[at], channel = data[at + 1], kind = data[at + 2];
    size_t len = std::min<size_t>(data[at + 3], size - at - 4);
    const uint8_t* body = data + at + 4;
    at += 4 + len;
    if (who == 0xff) {
      now += kind * 0.05;
      server.Update(now);
      continue;
    }
    PeerId id = 1 + who % kPeers;
    // Membership stays as set up (numbers 1..4), so each sender's number is known.
    if (kind == msg::Hello || kind == msg::Join || kind == msg::Leave) continue;
    std::vector<uint8_t> frame = Message(kind, [&](ByteWriter& w) { w.Raw(body, len); });
    // A second message of the rest of the record's bytes, raw: framing errors too.
    if (channel & 0x80) frame.insert(frame.end(), body, body + len);
    out.sent.clear();
    server.Receive(id, static_cast<Channel>(channel & 1), frame.data(), frame.size());
    server.Update(now);
    CheckRelays(out, id, static_cast<int>(id));
  }
  return 0;
}
