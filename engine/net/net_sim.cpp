/*
 * Holds packets in a queue sorted by due time, then by send number, which keeps packets due at the
 * same moment in the order they were pushed. Push decides loss and delay on entry, and Release
 * takes due packets from the front.
 */
#include "engine/net/net_sim.h"

#include <algorithm>

namespace engine::room {

void SimulatedLink::Push(double now, int lagMs, int jitterMs, int lossPercent, Channel ch, std::vector<uint8_t> data) {
  lagMs = std::max(0, lagMs);
  jitterMs = std::max(0, jitterMs);
  double delay = lagMs / 1000.0;
  if (jitterMs > 0) delay += random_.Range(-jitterMs, jitterMs + 1) / 1000.0;
  if (delay < 0) delay = 0;
  bool lose = lossPercent > 0 && random_.Range(0, 100) < lossPercent;
  uint64_t seq = ++nextSeq_;
  if (ch == Channel::Reliable) {
    // A lost reliable packet is resent: it comes a resend time later, still in order.
    if (lose) delay += std::max(2.0 * lagMs / 1000.0, 0.05);
    // With 100 ms lag and no jitter, a lost packet pushed at 0 is due at 0.3; one pushed at 0.05
    // would be due at 0.15, but is moved to 0.3 to stay behind it.
    double at = std::max(now + delay, lastReliableAt_);
    lastReliableAt_ = at;
    delay = at - now;
  } else if (lose) {
    lost_++;
    return;
  }
  Held h{now + delay, seq, Packet{ch, std::move(data)}};
  auto pos = std::upper_bound(held_.begin(), held_.end(), h, [](const Held& a, const Held& b) {
    return a.at != b.at ? a.at < b.at : a.seq < b.seq;
  });
  held_.insert(pos, std::move(h));
}

void SimulatedLink::Release(double now, std::vector<Packet>& out) {
  while (!held_.empty() && held_.front().at <= now) {
    Held h = std::move(held_.front());
    held_.pop_front();
    if (h.packet.channel == Channel::Unreliable) {
      // A higher number has already been released, so this late packet counts as lost.
      if (anyUnreliable_ && h.seq < lastUnreliableSeq_) {
        lost_++;
        continue;
      }
      anyUnreliable_ = true;
      lastUnreliableSeq_ = h.seq;
    }
    out.push_back(std::move(h.packet));
  }
}

void SimulatedLink::ReleaseAll(std::vector<Packet>& out) { Release(1e300, out); }

}  // namespace engine::room
