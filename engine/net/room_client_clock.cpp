// The server clock and the round trip, from the pings' answers.
#include "engine/net/room_client.h"

#include <cmath>

#include "engine/net/room_client_internal.h"

namespace engine::room {

double RoomClient::serverTime() const {
  if (offline_ || !clockKnown_) return Now();
  double t = Now() + offset_;
  if (t < lastServerTime_) t = lastServerTime_;
  lastServerTime_ = t;
  return t;
}

double RoomClient::MessageAge(const MessageInfo& info) const {
  if (!info.hasServerTime || !hasServerTime()) return 0;
  return serverTime() - info.sentServerTime;
}

void RoomClient::OnClockSample(double clientSent, double serverAtReply) {
  double now = Now();
  double rtt = now - clientSent;
  if (!(rtt >= 0) || rtt > 60) return;
  if (!rttKnown_) {
    srtt_ = rtt;
    rttVar_ = rtt / 2;
    rttKnown_ = true;
  } else {
    rttVar_ = 0.75 * rttVar_ + 0.25 * std::fabs(srtt_ - rtt);
    srtt_ = 0.875 * srtt_ + 0.125 * rtt;
  }
  // The sample with the shortest round trip of the last few gives the clock offset.
  clockSamples_.push_back({rtt, serverAtReply + rtt / 2 - now});
  if (clockSamples_.size() > kClockSamples) clockSamples_.erase(clockSamples_.begin());
  auto best = std::min_element(clockSamples_.begin(), clockSamples_.end());
  offset_ = best->second;
  clockKnown_ = true;
}

void RoomClient::SendPing() {
  SendDirect(Channel::Unreliable, msg::Ping, [&](ByteWriter& w) { w.F64(Now()); });
}

}  // namespace engine::room
