#pragma once
// Pieces of the gate's replies that the gate and its in-process stand-in for tests both build.
#include "backend/protocol/sproto_type.h"
#include "server/gate/matchmaker.h"

namespace gate {

inline SprotoType::PlayerInfo ToPlayerInfo(const RosterEntry& e) {
  SprotoType::PlayerInfo p;
  p.set_id(e.id);
  p.set_name(e.name);
  p.set_team_id(e.teamId);
  p.set_is_robot(e.isRobot);
  p.set_ai_level(e.aiLevel);
  return p;
}

// A reply that carries only success and its reason (0 is success).
template <class Response>
Response OkReason(int reason) {
  Response r;
  r.set_ok(reason == 0);
  r.set_reason(reason);
  return r;
}

}  // namespace gate
