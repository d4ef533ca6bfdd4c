#pragma once
// The room protocol shared by the client and the server: message kinds, delivery targets,
// causes and error codes, view-id ranges.
//
// Client to server, body of each message:
//   Hello        u8 protocol, str gameVersion, str nickname, f64 clientTime
//   Ping         f64 clientTime
//   Join         u8 JoinMode, str room, u8 maxPlayers (0: server limit), u8 RoomFlags
//   Leave        -
//   SetRoomFlags u8 mask, u8 values
//   SetMaster    var player
//   SetNickname  str
//   Rpc          u8 Target, f64 sentTime | var view, str method, values args
//   Instantiate  f64 sentTime | str template, v3 pos, quat rot, u8 group, u8 InstFlags, var n, n x var viewId, values data
//   Destroy      var view
//   Ownership    var view, var newOwner (0: the room, i.e. the master)
//   RemoveKept   u8 KeptScope, var argument
//   Stream       f64 sentTime | var view, var sequence, values
//   Event        u8 code, u8 ReceiverGroup, f64 sentTime | values
//   Kick         var player
// Server to client:
//   Welcome      u8 protocol, f64 serverTime, f64 echoed clientTime
//   Reject       u8 DisconnectCause, str text
//   Pong         f64 echoed clientTime, f64 serverTime
//   JoinResult   u8 RoomError; ok: u8 created, str room, var local, var master, u8 maxPlayers, u8 RoomFlags,
//                var n, n x (var player, str nickname); failed: u8 JoinMode, str text
//   PlayerJoined var player, str nickname
//   PlayerLeft   var player, var master
//   MasterChanged var player
//   RoomFlags    u8 RoomFlags
//   LeftRoom     u8 LeaveReason
//   Rpc          var sender, f64 sentTime, u8 SenderRights, then the client's part after "|" unchanged
//   Instantiate, Stream: var sender, f64 sentTime, then the client's part after "|" unchanged
//   Event        var sender, f64 sentTime, u8 code, values
//   Destroy      var sender, var view
//   Ownership    var sender, var view, var owner
//   NickChanged  var player, str nickname
//   Notice       u8 RoomError, str text (a refused request)
// The sender and its send time are always the server's: a client cannot claim another sender.
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine::room {

constexpr uint8_t kProtocolVersion = 1;

// View ids: scene views carry authored ids 1..999; player p allocates p*1000+1 .. p*1000+999
// (its own objects and, as master, room objects).
constexpr int kViewIdRange = 1000;
constexpr int kMaxSceneViewId = kViewIdRange - 1;
constexpr int kMaxViewsPerInstantiation = 64;
// Event codes from here on are the service's own.
constexpr uint8_t kMaxEventCode = 199;

enum class Channel : uint8_t { Reliable = 0, Unreliable = 1 };
constexpr int kChannelCount = 2;

// Outgoing frames are cut before they grow past these sizes (an unreliable frame stays within
// one datagram where it can).
constexpr size_t kReliableFrameBytes = 64 * 1024;
constexpr size_t kUnreliableFrameBytes = 1200;
constexpr size_t FrameCap(Channel ch) { return ch == Channel::Reliable ? kReliableFrameBytes : kUnreliableFrameBytes; }

namespace msg {
enum : uint8_t {
  Hello = 1,
  Ping,
  Join,
  Leave,
  SetRoomFlags,
  SetMaster,
  SetNickname,
  Rpc,
  Instantiate,
  Destroy,
  Ownership,
  RemoveKept,
  Stream,
  Event,
  Kick,

  Welcome = 101,
  Reject,
  Pong,
  JoinResult,
  PlayerJoined,
  PlayerLeft,
  MasterChanged,
  RoomFlags,
  LeftRoom,
  RpcRelay,
  InstantiateRelay,
  StreamRelay,
  EventRelay,
  DestroyRelay,
  OwnershipRelay,
  NickChanged,
  Notice,
};
}  // namespace msg

// Who runs a remote call. All and AllBuffered run on the sender at once; the *ViaServer targets
// run on every client, the sender too, in the server's order; the Buffered ones are kept by the
// server and replayed to later joiners until removed.
enum class Target : uint8_t { All = 0, Others, MasterClient, AllViaServer, AllBuffered, AllBufferedViaServer };
constexpr bool IsBuffered(Target t) { return t == Target::AllBuffered || t == Target::AllBufferedViaServer; }
constexpr bool IsViaServer(Target t) { return t == Target::AllViaServer || t == Target::AllBufferedViaServer; }

// Receivers of a raw event (All includes the sender, through the server).
enum class ReceiverGroup : uint8_t { Others = 0, All, MasterClient };

enum class JoinMode : uint8_t { Join = 0, Create, JoinOrCreate };

namespace room_flags {
enum : uint8_t { Open = 1, Visible = 2 };
}
namespace inst_flags {
enum : uint8_t { RoomObject = 1 };
}
// What the server knew of a call's sender when it relayed the call (kept calls keep it), so a
// receiver judges the sender as of the send, also for replays to later joiners.
namespace sender_rights {
enum : uint8_t { Master = 1, ControlsView = 2 };
}
enum class KeptScope : uint8_t { All = 0, Player, View };
enum class LeaveReason : uint8_t { Requested = 0, Kicked };

enum class DisconnectCause : uint8_t {
  None = 0,
  ClientDisconnect,    // this client asked
  ConnectFailed,       // the server could not be reached
  ConnectionLost,      // time-out or transport failure after connecting
  ServerClosed,        // the server ended the connection
  ProtocolMismatch,    // client and server speak different protocol versions
  ServerFull,          // too many connections
  InvalidHello,        // the connection's greeting was refused
};
const char* CauseName(DisconnectCause c);

enum class RoomError : uint8_t {
  None = 0,
  NotFound,
  Full,
  Closed,
  AlreadyExists,
  InvalidName,
  TooManyRooms,
  NotAllowed,
  InvalidRequest,
  LimitReached,
};
const char* RoomErrorName(RoomError e);

// A room player as the client sees it.
struct Player {
  int number = 0;  // room player number, from 1 in joining order; 0 is none
  std::string nickname;
  bool isMaster = false;
  bool isLocal = false;
  explicit operator bool() const { return number != 0; }
  bool operator==(const Player& o) const { return number == o.number; }
};

}  // namespace engine::room
