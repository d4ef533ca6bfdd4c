#pragma once
// The texts of the `[session]` lines on the road of one match (roster, deaths, the end and the
// local player's result), made from the roster and the roles of one client. The client prints
// them; scripts and tests read them, so every client of a match prints the same roster, deaths
// and winner.
#include <string>

namespace engine {
class Context;
}
namespace foundation {
class Entity;
}
namespace match {
class Role;
class TeamManager;
}  // namespace match

namespace app::session {

// "roster: ID:TEAM:NAME[:robot] ..." over every player, ids ascending.
std::string RosterLine(const match::TeamManager& teams);
// "death: ID NAME killed by ID NAME", "... killed by the poison circle" (no attacker while the
// circle's poison is on the role or the role is outside it), or "... killed by nothing".
std::string DeathLine(engine::Context& ctx, const match::Role& victim, const foundation::Entity* killer);
// "match ended: winner team TEAM (NAME, NAME)" or "match ended: no winner".
std::string MatchEndedLine(const match::TeamManager* teams);
// "result: rank RANK of TEAMS, kills KILLS" of the local player's team and own kills; empty
// when the roster has no local player.
std::string ResultLine(const match::TeamManager* teams);

}  // namespace app::session
