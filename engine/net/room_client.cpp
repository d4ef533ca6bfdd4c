// The room client's settings, callback targets and its frame; connection, rooms, views, calls,
// the clock and the transport have their own room_client_*.cpp files.
#include "engine/net/room_client.h"

#include <algorithm>

#include "engine/net/enet_transport.h"
#include "engine/net/loopback.h"
#include "engine/net/room_client_internal.h"

namespace engine::room {

const char* StateName(ClientState s) {
  switch (s) {
    case ClientState::Disconnected: return "Disconnected";
    case ClientState::Connecting: return "Connecting";
    case ClientState::ConnectedToMaster: return "ConnectedToMaster";
    case ClientState::Joining: return "Joining";
    case ClientState::InRoom: return "InRoom";
    case ClientState::Leaving: return "Leaving";
    case ClientState::Disconnecting: return "Disconnecting";
  }
  return "?";
}

RoomClient::RoomClient(Context& ctx) : ctx_(ctx) {
  limits_.maxString = maxMessageBytes_;
  clockSamples_.reserve(kClockSamples + 1);
}

RoomClient::~RoomClient() {
  // Views can outlive the client, so those still pointing at its ownFacts_ are detached before
  // that memory goes.
  for (auto& e : views_)
    if (RoomView* v = e.view.get(); v && v->ownFacts_ == &ownFacts_) v->ownFacts_ = nullptr;
}

void RoomClient::UseLoopback(LoopbackServer& server) { factory_ = server.Factory(); }

void RoomClient::UseEnet(std::string host, uint16_t port) {
  // The lambda keeps its own copy of the host name, so it can make transports long after this call
  // returns.
  factory_ = [host = std::move(host), port] { return std::unique_ptr<ClientTransport>(new EnetTransport(host, port)); };
}

// The lower bound of 1 also keeps the division by the rate in OnLateUpdate away from zero.
void RoomClient::SetSendRate(int perSecond) { sendRate_ = std::clamp(perSecond, 1, 1000); }
void RoomClient::SetSerializationRate(int perSecond) { serializeRate_ = std::clamp(perSecond, 1, 1000); }

void RoomClient::SetNickname(std::string name) {
  if (name.size() > kMaxNicknameBytes) {
    ctx_.logger().Error(Format("Nickname \"{0}\" is longer than {1} bytes, cut", name, kMaxNicknameBytes));
    name.resize(kMaxNicknameBytes);
  }
  // Compared after the cut, so an overlong name that shortens to the current one changes nothing.
  if (name == nickname_) return;
  nickname_ = name;
  // Offline there is no server to send the change back, so the roster is edited here; NoteRoster
  // also makes the kept sender records stale, so they pick up the new name.
  if (offline_) {
    if (local_) players_[local_] = nickname_;
    NoteRoster();
    return;
  }
  if (state_ == ClientState::ConnectedToMaster || state_ == ClientState::Joining || state_ == ClientState::InRoom)
    Queue(Channel::Reliable, msg::SetNickname, [&](ByteWriter& w) { w.Str(nickname_); });
}

void RoomClient::SetDisconnectTimeout(double seconds) {
  disconnectTimeout_ = seconds;
  if (transport_ && seconds > 0) transport_->SetTimeout(seconds);
}

bool RoomClient::Refuse(const std::string& text) {
  ctx_.logger().Error(text);
  return false;
}

void RoomClient::Dropped(const std::string& text, bool warning) {
  stats_.dropped++;
  if (warning) ctx_.logger().Warning(text);
  else ctx_.logger().Error(text);
}

// ---- callbacks ----

void RoomClient::AddTarget(Component* c, RoomCallbacks* cb) {
  // Registering the same pair again is ignored, or the target would get each callback twice.
  for (auto& t : targets_)
    if (t.callbacks == cb && t.component.get() == c) return;
  targets_.push_back({Ref<Component>(c), cb});
}

void RoomClient::RemoveCallbackTarget(RoomCallbacks* target) {
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](const TargetEntry& t) { return t.callbacks == target; }),
                 targets_.end());
}

// ---- the frame ----

void RoomClient::OnPreUpdate() {
  PollTransport();
  // Moving the deadline to 1e300 queues this disconnect only once, even if dispatch is paused and
  // the state stays Disconnecting for many frames.
  if (state_ == ClientState::Disconnecting && Now() > disconnectDeadline_) {
    // The server never acknowledged: close without it.
    disconnectDeadline_ = 1e300;
    Incoming in;
    in.kind = kDisconnected;
    in.cause = DisconnectCause::ClientDisconnect;
    // Going through the queue lets messages received earlier be handled before the disconnect.
    incoming_.push_back(std::move(in));
  }
  if (!dispatchPaused_) Dispatch();
}

void RoomClient::OnLateUpdate() {
  if (offline_ || !transport_ || !transportUp_) return;
  double now = Now();
  bool up = connected() && state_ != ClientState::Connecting;
  if (up && now >= nextPing_) {
    SendPing();
    nextPing_ = now + kPingInterval;
  }
  double serializeEvery = 1.0 / serializeRate_;
  // The small tolerance keeps rounding in the summed times from pushing a due tick to the next
  // frame.
  if (inRoom() && now + 1e-9 >= nextSerialize_) {
    SerializeViews();
    nextSerialize_ += serializeEvery;
    // At 10 per second, a tick due at 1.0 but run at 1.03 sets the next to 1.1, so the rate
    // doesn't drift. If it runs at 1.25, then 1.1 is already past and the next is 1.35, which
    // skips missed ticks instead of sending a burst.
    if (nextSerialize_ <= now) nextSerialize_ = now + serializeEvery;
  }
  double sendEvery = 1.0 / sendRate_;
  // Unlike the ping, this tick needs only the transport to be up, so messages queued while the
  // state is still Connecting can leave. It comes last so that what this frame queued can go with
  // it.
  if (now + 1e-9 >= nextSend_) {
    Flush();
    nextSend_ += sendEvery;
    if (nextSend_ <= now) nextSend_ = now + sendEvery;
  }
}

}  // namespace engine::room
