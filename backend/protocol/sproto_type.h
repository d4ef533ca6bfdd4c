/*
 * Turns lists of fields into record classes, and one list of messages into a struct per message
 * that holds its request and response classes. Protocol expands the same SPROTO_MESSAGES list
 * twice more, for the Tag constants and for the run-time table, so a row added here reaches all
 * three. Field numbers are what both ends of the connection agree on: append a field with the next
 * number, because renumbering or reusing one makes the peer read the wrong field. Shared records
 * are expanded before the messages that name them.
 */
#pragma once
// The backend's message records. Every class is generated from the field tables below
// (tag, field, Has-name, type); field tags are positions counted from 0.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/sproto/type_base.h"

// ---- Shared records ----
#define SPROTO_USERINFO_FIELDS(F)                   \
  F(0, id, Id, int64_t)                             \
  F(1, username, Username, std::string)             \
  F(2, rank, Rank, int64_t)                         \
  F(3, total_rounds, Total_rounds, int64_t)         \
  F(4, win_rounds, Win_rounds, int64_t)             \
  F(5, kill_robot_count, Kill_robot_count, int64_t) \
  F(6, kill_player_count, Kill_player_count, int64_t)
// Serves both the player list of StartGame's reply and the single robot of AddRobot's, so a field
// added here reaches both messages.
#define SPROTO_PLAYERINFO_FIELDS(F)     \
  F(0, id, Id, int64_t)                 \
  F(1, name, Name, std::string)         \
  F(2, team_id, Team_id, int64_t)       \
  F(3, is_robot, Is_robot, bool)        \
  F(4, ai_level, Ai_level, int64_t)
// All four fields are text, time included, so a numeric time has to be formatted before it is set.
// AddRecord sends one such record and GetRecord returns a list of them.
#define SPROTO_RECORD_FIELDS(F)         \
  F(0, type, Type, std::string)         \
  F(1, key, Key, std::string)           \
  F(2, value, Value, std::string)       \
  F(3, time, Time, std::string)
// One entry of the props lists in StartMatching's request and reply. The lists are plain vectors,
// so they keep their order and do not stop a key from appearing twice.
#define SPROTO_KVPAIR_FIELDS(F)         \
  F(0, key, Key, std::string)           \
  F(1, value, Value, std::string)
// No row of SPROTO_MESSAGES names this record, so it has no message tag of its own.
#define SPROTO_VEXAPACKAGE_FIELDS(F)    \
  F(0, type, Type, int64_t)             \
  F(1, session, Session, int64_t)

// ---- Sample records that no message uses ----
#define SPROTO_PHONENUMBER_FIELDS(F)    \
  F(0, number, Number, std::string)     \
  F(1, type, Type, int64_t)
// PhoneNumber is written without a qualifier because it is nested in Person. This list therefore
// only expands inside that class, unlike the lists that spell out ::SprotoType.
#define SPROTO_PERSON_FIELDS(F)         \
  F(0, name, Name, std::string)         \
  F(1, id, Id, int64_t)                 \
  F(2, email, Email, std::string)       \
  F(3, phone, Phone, std::vector<PhoneNumber>)
// Nests two levels deep: each Person in the list carries its own list of PhoneNumber.
#define SPROTO_ADDRESSBOOK_FIELDS(F)    \
  F(0, person, Person, std::vector<::SprotoType::Person>)

// ---- Message sides ----
#define SPROTO_HANDSHAKE_RESPONSE(F) F(0, msg, Msg, std::string)
#define SPROTO_GET_REQUEST(F) F(0, what, What, std::string)
#define SPROTO_GET_RESPONSE(F) F(0, result, Result, std::string)
// Set is a REQ row, so the sender gets no reply that tells whether the value was taken.
#define SPROTO_SET_REQUEST(F)           \
  F(0, what, What, std::string)         \
  F(1, value, Value, std::string)
// The version is an integer, so a dotted version text cannot be put here as it is.
#define SPROTO_LOGIN_REQUEST(F)         \
  F(0, username, Username, std::string) \
  F(1, password, Password, std::string) \
  F(2, version, Version, int64_t)
// On top of the ok and reason pair, the reply carries a whole UserInfo, the same type as a row of
// GetRankList, which lets the rank board show both with one Bind.
#define SPROTO_LOGIN_RESPONSE(F)        \
  F(0, ok, Ok, bool)                    \
  F(1, reason, Reason, int64_t)         \
  F(2, user, User, ::SprotoType::UserInfo)
// Matches Login's request only in its first two fields: number 2 is a bool here and the integer
// version there, so the two records are not interchangeable.
#define SPROTO_REGISTER_REQUEST(F)      \
  F(0, username, Username, std::string) \
  F(1, password, Password, std::string) \
  F(2, is_by_device, Is_by_device, bool)
#define SPROTO_REGISTER_RESPONSE(F)     \
  F(0, ok, Ok, bool)                    \
  F(1, reason, Reason, int64_t)
// The ranking is chosen by text, so a caller that holds an enum, such as Agent::RankType, has to
// map it to a string first.
#define SPROTO_GETRANKLIST_REQUEST(F)   \
  F(0, count, Count, int64_t)           \
  F(1, type, Type, std::string)
// The rank board adds its rows in the order of this vector and does not sort them itself.
#define SPROTO_GETRANKLIST_RESPONSE(F) F(0, users, Users, std::vector<::SprotoType::UserInfo>)
// Sent without a reply side, so a caller that wants updated totals has to get them through another
// message.
#define SPROTO_ENDBATTLE_REQUEST(F)     \
  F(0, rank, Rank, int64_t)             \
  F(1, is_win, Is_win, bool)            \
  F(2, kill_robot, Kill_robot, int64_t) \
  F(3, kill_player, Kill_player, int64_t)
#define SPROTO_CHANGEPASSWORD_REQUEST(F)        \
  F(0, username, Username, std::string)         \
  F(1, old_password, Old_password, std::string) \
  F(2, new_password, New_password, std::string)
// One integer instead of the ok and reason pair of Login or Register, so reply code written for
// that pair does not fit here.
#define SPROTO_CHANGEPASSWORD_RESPONSE(F) F(0, result, Result, int64_t)
// Wraps the shared Record as one nested field instead of repeating its four fields, which keeps
// what is sent here and what GetRecord returns the same type.
#define SPROTO_ADDRECORD_REQUEST(F) F(0, record, Record, ::SprotoType::Record)
#define SPROTO_GETRECORD_REQUEST(F) F(0, count, Count, int64_t)
#define SPROTO_GETRECORD_RESPONSE(F) F(0, records, Records, std::vector<::SprotoType::Record>)
// The two bools are separate fields, so the record itself can carry any combination of them.
#define SPROTO_STARTMATCHING_REQUEST(F)                     \
  F(0, mode, Mode, int64_t)                                 \
  F(1, friend_team_id, Friend_team_id, int64_t)             \
  F(2, player_per_team, Player_per_team, int64_t)           \
  F(3, max_player_count, Max_player_count, int64_t)         \
  F(4, always_new_match, Always_new_match, bool)            \
  F(5, can_only_join_robot, Can_only_join_robot, bool)      \
  F(6, props, Props, std::vector<::SprotoType::KVPair>)
// Has no ok or reason field, unlike the replies of the other matching messages. Its matching_id
// has the same type as the one the requests of StopMatching, GetMatchingStatus, StartGame and
// AddRobot carry.
#define SPROTO_STARTMATCHING_RESPONSE(F)                    \
  F(0, matching_id, Matching_id, int64_t)                   \
  F(1, room_name, Room_name, std::string)                   \
  F(2, team_id, Team_id, int64_t)                           \
  F(3, props, Props, std::vector<::SprotoType::KVPair>)     \
  F(4, state, State, int64_t)                               \
  F(5, player_count, Player_count, int64_t)
// Shared by StopMatching, GetMatchingStatus and StartGame. Each still gets its own request class,
// but a field added here appears in all three.
#define SPROTO_MATCHINGID_REQUEST(F) F(0, matching_id, Matching_id, int64_t)
// Only StopMatching uses this list. Login, Register, GetMatchingStatus, StartGame and AddRobot
// repeat the same two fields at 0 and 1 in lists of their own, so a change here does not reach
// them.
#define SPROTO_OK_REASON_RESPONSE(F)    \
  F(0, ok, Ok, bool)                    \
  F(1, reason, Reason, int64_t)
// state and player_count are numbers 2 and 3 here but 4 and 5 in StartMatching's reply, so a field
// number means something only together with its record.
#define SPROTO_GETMATCHINGSTATUS_RESPONSE(F)    \
  F(0, ok, Ok, bool)                            \
  F(1, reason, Reason, int64_t)                 \
  F(2, state, State, int64_t)                   \
  F(3, player_count, Player_count, int64_t)
#define SPROTO_STARTGAME_RESPONSE(F)    \
  F(0, ok, Ok, bool)                    \
  F(1, reason, Reason, int64_t)         \
  F(2, players, Players, std::vector<::SprotoType::PlayerInfo>)
// ai_level is number 2 here and number 4 in the PlayerInfo that comes back as robot.
#define SPROTO_ADDROBOT_REQUEST(F)      \
  F(0, matching_id, Matching_id, int64_t) \
  F(1, friend_id, Friend_id, int64_t)   \
  F(2, ai_level, Ai_level, int64_t)
#define SPROTO_ADDROBOT_RESPONSE(F)     \
  F(0, ok, Ok, bool)                    \
  F(1, reason, Reason, int64_t)         \
  F(2, robot, Robot, ::SprotoType::PlayerInfo)

// The tag table. Rows by the sides a message carries:
//   BOTH(tag, Name, request fields, reply fields), REQ(tag, Name, request fields),
//   RESP(tag, Name, reply fields), NONE(tag, Name).
// A message without a reply side is sent without waiting for an answer. There is no tag 19.
#define SPROTO_MESSAGES(BOTH, REQ, RESP, NONE)                                           \
  RESP(1, Handshake, SPROTO_HANDSHAKE_RESPONSE)                                          \
  BOTH(2, Get, SPROTO_GET_REQUEST, SPROTO_GET_RESPONSE)                                  \
  REQ(3, Set, SPROTO_SET_REQUEST)                                                        \
  NONE(4, Quit)                                                                          \
  BOTH(5, Login, SPROTO_LOGIN_REQUEST, SPROTO_LOGIN_RESPONSE)                            \
  BOTH(6, Register, SPROTO_REGISTER_REQUEST, SPROTO_REGISTER_RESPONSE)                   \
  BOTH(7, GetRankList, SPROTO_GETRANKLIST_REQUEST, SPROTO_GETRANKLIST_RESPONSE)          \
  REQ(8, EndBattle, SPROTO_ENDBATTLE_REQUEST)                                            \
  NONE(9, Logout)                                                                        \
  BOTH(10, ChangePassword, SPROTO_CHANGEPASSWORD_REQUEST, SPROTO_CHANGEPASSWORD_RESPONSE) \
  REQ(11, AddRecord, SPROTO_ADDRECORD_REQUEST)                                           \
  BOTH(12, GetRecord, SPROTO_GETRECORD_REQUEST, SPROTO_GETRECORD_RESPONSE)               \
  NONE(13, HeartbeatC2S)                                                                 \
  BOTH(14, StartMatching, SPROTO_STARTMATCHING_REQUEST, SPROTO_STARTMATCHING_RESPONSE)   \
  BOTH(15, StopMatching, SPROTO_MATCHINGID_REQUEST, SPROTO_OK_REASON_RESPONSE)           \
  BOTH(16, GetMatchingStatus, SPROTO_MATCHINGID_REQUEST, SPROTO_GETMATCHINGSTATUS_RESPONSE) \
  BOTH(17, StartGame, SPROTO_MATCHINGID_REQUEST, SPROTO_STARTGAME_RESPONSE)              \
  BOTH(18, AddRobot, SPROTO_ADDROBOT_REQUEST, SPROTO_ADDROBOT_RESPONSE)                  \
  NONE(20, ResetPlayer)                                                                  \
  NONE(1000, HeartbeatS2C)

namespace SprotoType {

// These come before the message structs because the sides name them: Login::response, for one,
// needs ::SprotoType::UserInfo to be declared already.
SPROTO_RECORD(UserInfo, "SprotoType.UserInfo", SPROTO_USERINFO_FIELDS)
SPROTO_RECORD(PlayerInfo, "SprotoType.PlayerInfo", SPROTO_PLAYERINFO_FIELDS)
SPROTO_RECORD(Record, "SprotoType.Record", SPROTO_RECORD_FIELDS)
SPROTO_RECORD(KVPair, "SprotoType.KVPair", SPROTO_KVPAIR_FIELDS)
SPROTO_RECORD(VexaPackage, "SprotoType.VexaPackage", SPROTO_VEXAPACKAGE_FIELDS)

class Person : public ::sproto::TypeBase {
 public:
  // The nested type has to precede the body, whose phone field names it. That is why Person's
  // class head is written out by hand and only its body comes from a macro.
  SPROTO_RECORD(PhoneNumber, "SprotoType.Person.PhoneNumber", SPROTO_PHONENUMBER_FIELDS)
  SPROTO_RECORD_BODY(Person, "SprotoType.Person", SPROTO_PERSON_FIELDS)
};
// Has to follow Person, the element type of its list.
SPROTO_RECORD(AddressBook, "SprotoType.AddressBook", SPROTO_ADDRESSBOOK_FIELDS)

// Each message is a container of its sides: SprotoType::Login::request, ::response.
#define SPROTO_MSG_BOTH_(tag, Name, REQ, RESP)                      \
  struct Name {                                                     \
    SPROTO_RECORD(request, "SprotoType." #Name ".request", REQ)    \
    SPROTO_RECORD(response, "SprotoType." #Name ".response", RESP) \
  };
#define SPROTO_MSG_REQ_(tag, Name, REQ)                          \
  struct Name {                                                  \
    SPROTO_RECORD(request, "SprotoType." #Name ".request", REQ) \
  };
#define SPROTO_MSG_RESP_(tag, Name, RESP)                          \
  struct Name {                                                    \
    SPROTO_RECORD(response, "SprotoType." #Name ".response", RESP) \
  };
#define SPROTO_MSG_NONE_(tag, Name) \
  struct Name {};
SPROTO_MESSAGES(SPROTO_MSG_BOTH_, SPROTO_MSG_REQ_, SPROTO_MSG_RESP_, SPROTO_MSG_NONE_)

}  // namespace SprotoType
