#pragma once
// What the room client's files share: limits, the message queue and the callback walk (templates,
// so queued bodies and callbacks do not go through std::function).
#include <algorithm>

#include "engine/net/room_client.h"

namespace engine::room {

inline constexpr double kPingInterval = 1.0;
inline constexpr double kDisconnectWait = 3.0;
inline constexpr size_t kMaxNameBytes = 128;
inline constexpr size_t kMaxNicknameBytes = 64;
inline constexpr size_t kClockSamples = 8;

// A template rather than a std::function: the bodies capture more locals than its inline
// storage holds, so every queued message would allocate.
template <class F>
void RoomClient::Queue(Channel ch, uint8_t kind, F&& body) {
  ByteWriter& w = Dest(ch);
  size_t before = w.size();
  size_t mark = w.BeginMessage(kind);
  body(w);
  w.EndMessage(mark);
  if (holdDepth_ == 0) CutFrame(ch, before);
}

template <class F>
void RoomClient::ForTargets(F&& f) {
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const TargetEntry& t) { return !t.component; }),
                 targets_.end());
  auto copy = targets_;  // a callback may add or remove targets
  for (auto& t : copy) {
    if (!t.component) continue;
    bool still = std::any_of(targets_.begin(), targets_.end(), [&](const TargetEntry& e) { return e.callbacks == t.callbacks; });
    if (still) f(*t.callbacks);
  }
}

// Gives a borrowed call slot back however the send ends.
struct CallRelease {
  RoomClient& client;
  CallSlot& slot;
  ~CallRelease() { client.ReleaseCall(slot); }
};

}  // namespace engine::room
