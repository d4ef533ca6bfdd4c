#pragma once
// The room server model, independent of any transport: connections (peers) greet it, join rooms
// by game version and name, and send remote calls, instantiations, streams and events that it
// checks, stamps with their true sender and the server clock, relays and, for kept calls and
// instantiations, keeps for later joiners. A host (the in-process loopback network, the ENet
// host of server/room) feeds it connections and frames and gives it the clock; it answers
// through a ServerOutput. It is not thread-safe: its host calls it from one thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/net/room_codec.h"
#include "engine/net/room_protocol.h"

namespace engine::room {

using PeerId = uint32_t;

struct ServerSettings {
  int maxPeers = 4096;
  int maxRooms = 1000;
  int maxPlayersPerRoom = 16;           // a room's own limit may only be lower
  size_t maxMessageBytes = 64 * 1024;   // one message body
  size_t maxFrameBytes = 1024 * 1024;   // one incoming packet
  double messageRate = 1000;            // messages per second per peer, sustained
  double messageBurst = 2000;           // and in a burst
  int maxKeptPerRoom = 10000;           // kept calls and instantiations of one room
  size_t maxKeptBytesPerRoom = 8 * 1024 * 1024;
  size_t maxKeptBytesTotal = 256 * 1024 * 1024;  // of every room together
  // What each room may keep whatever the others keep: set aside for every room the server may
  // hold (at most the total over maxRooms), so only the rest goes to whoever asks first.
  size_t keptBytesSharePerRoom = 128 * 1024;
  // Bytes a sender may have relayed (a message counts once per receiver), per second and in a
  // burst: far above a match's traffic, far below what a client on a phone takes in. A message
  // passes while the burst is not spent, however large. A sender that has 4 bursts more dropped
  // lately (fading at the rate) is closed: what it sends costs the server all the same.
  double relayBytesRate = 512 * 1024;
  double relayBytesBurst = 256 * 1024;
  // Connections at once and rooms standing that one address (a user, or NAT neighbours) made.
  // At its limit, or the server at maxPeers, a new connection closes the oldest one outside a
  // room of that address (of the address with the most connections) instead of being refused.
  int maxPeersPerAddress = 256;
  int maxRoomsPerAddress = 64;
  double helloTimeout = 3;              // seconds a new connection may stay without greeting
  // A player other than the master may take the master role for itself (the lowest-numbered
  // one only) once the master has been silent this long: the match's disconnect time-out.
  double masterTakeOverSilence = 5;
  size_t maxNameBytes = 128;            // room names, template and method names
  size_t maxNicknameBytes = 64;
  size_t maxVersionBytes = 64;
  // What one move of the clock counts for at most in the server's own progress, on which the
  // bytes relayed to a receiver lately fade: a longer one is the whole process held up (a loaded
  // machine), over which no sender could have gone quiet.
  double maxProgressStep = 0.1;
};

struct ServerStats {
  int peers = 0;
  int rooms = 0;
  int players = 0;
  uint64_t framesIn = 0;
  uint64_t messagesIn = 0;
  uint64_t messagesRelayed = 0;  // deliveries to receivers
  uint64_t malformed = 0;        // messages or frames that failed to decode
  uint64_t refused = 0;          // well-formed requests refused (permission, limits)
  uint64_t rateLimited = 0;
};

class ServerOutput {
 public:
  virtual ~ServerOutput() = default;
  // The frame's bytes are the server's: a host copies what it keeps.
  virtual void Send(PeerId peer, Channel channel, std::span<const uint8_t> frame) = 0;
  // Ends the connection (after what was sent to it).
  virtual void Close(PeerId peer) = 0;
};

class RoomServer {
 public:
  RoomServer(ServerOutput& out, ServerSettings settings = {});
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  const ServerSettings& settings() const { return settings_; }

  // Host events. The clock must not go backwards; frames are processed as they come, and what
  // they cause leaves at the next Update (one frame per peer and channel).
  // `address` tells users apart (the host's IPv4 address; 0 for a loopback host).
  void PeerConnected(PeerId peer, uint32_t address = 0);
  void PeerDisconnected(PeerId peer);
  void Receive(PeerId peer, Channel channel, const uint8_t* data, size_t size);
  void Update(double now);
  // Moves the clock only (a host that handles many packets between updates).
  void AdvanceClock(double now);
  double now() const { return now_; }
  // The clock's moves summed, each counted up to maxProgressStep.
  double progress() const { return progress_; }

  ServerStats stats() const;

  // Introspection for tests and the log (by game version and room name).
  bool HasRoom(const std::string& gameVersion, const std::string& name) const;
  int PlayerCount(const std::string& gameVersion, const std::string& name) const;
  int KeptCount(const std::string& gameVersion, const std::string& name) const;
  int MasterOf(const std::string& gameVersion, const std::string& name) const;
  size_t KeptBytesTotal() const { return keptBytesTotal_; }
  // The sender that relayed the most bytes to `receiver` lately (half of them fade each second of
  // the server's progress),
  // the master of its room aside: whom the host charges when the receiver takes less than it is
  // sent. 0 when none; *bytes and *share (of all the receiver was sent lately) tell how much.
  PeerId HeaviestSender(PeerId receiver, double* bytes, double* share) const;

 private:
  struct Room;
  struct Peer {
    PeerId id = 0;
    bool greeted = false;
    bool closing = false;
    double connectedAt = 0;
    double lastHeard = 0;  // the last frame from it
    std::string nickname;
    std::string gameVersion;
    Room* room = nullptr;
    int number = 0;
    double tokens = 0;
    double tokensAt = 0;
    ByteWriter out[kChannelCount];
    double logWindow = 0;
    int logsInWindow = 0;
    uint32_t address = 0;
    bool counted = true;  // in its address's connection count
    double relayTokens = 0;
    double relayTokensAt = 0;
    double excess = 0;  // bytes dropped over the budget, fading at its rate
    double excessAt = 0;
    struct Inflow {
      PeerId from;
      double bytes;
    };
    std::vector<Inflow> inflow;  // bytes relayed to it lately, by sender
    double inflowAt = 0;  // in the server's progress
  };
  struct Kept {
    enum Kind : uint8_t { Instantiation, Call, SceneDestroy } kind;
    int sender = 0;
    int view = 0;  // the call's view, the instantiation's first view, the destroyed scene view
    std::vector<uint8_t> message;  // the encoded relay message, ready to append
  };
  struct Instance {
    std::vector<int> views;
    int creator = 0;
    bool roomObject = false;
  };
  struct Room {
    std::string key, name, version;
    uint32_t address = 0;  // of its maker
    int maxPlayers = 0;
    bool open = true;
    bool visible = true;
    std::map<int, PeerId> players;  // by number
    // The same players' connections in number order, for the relays' walk (no lookup per
    // receiver); a peer leaves it before it is erased.
    std::vector<Peer*> members;
    int master = 0;
    int nextNumber = 1;
    std::deque<Kept> kept;
    size_t keptBytes = 0;
    std::unordered_map<int, Instance> instances;  // by first view id
    std::unordered_map<int, int> viewInstance;    // view id -> first view id of its instance
    std::unordered_map<int, int> owners;          // explicit owners; absent: creator or room
  };

  Peer* FindPeer(PeerId id);
  void ErasePeer(PeerId id);
  // Makes room for a connection from `address`; false when nothing can be closed for it.
  bool MakeRoomFor(uint32_t address, bool addressFull);
  bool SpendRelay(Peer& p, size_t bytes, size_t receivers, const char* what);
  void NoteInflow(Peer& q, size_t bytes);
  void NoteInflowAnew(Peer& q, size_t bytes);
  void HandleMessage(Peer& p, Channel ch, uint8_t kind, const uint8_t* body, size_t len);
  void OnHello(Peer& p, ByteReader& r);
  void OnJoin(Peer& p, ByteReader& r);
  void OnRpc(Peer& p, Channel ch, ByteReader& r, const uint8_t* body, size_t len);
  void OnInstantiate(Peer& p, ByteReader& r, const uint8_t* body, size_t len);
  void OnDestroy(Peer& p, ByteReader& r);
  void OnOwnership(Peer& p, ByteReader& r);
  void OnRemoveKept(Peer& p, ByteReader& r);
  void OnStream(Peer& p, ByteReader& r, const uint8_t* body, size_t len);
  void OnEvent(Peer& p, Channel ch, ByteReader& r, const uint8_t* body, size_t len);
  void OnSetMaster(Peer& p, ByteReader& r);
  void OnSetRoomFlags(Peer& p, ByteReader& r);
  void OnKick(Peer& p, ByteReader& r);

  void LeaveRoom(Peer& p, LeaveReason reason, bool notifyLeaver);
  void SetMaster(Room& room, int number);
  int EffectiveOwner(const Room& room, int view) const;
  bool ViewKnown(const Room& room, int view) const;
  void DropKeptCallsOf(Room& room, const std::function<bool(const Kept&)>& pred);
  // False when a limit is spent; *why says which.
  bool Keep(Room& room, Kept k, const char** why = nullptr);
  void ForgetKept(Room& room);
  void SetKeptBytes(Room& room, size_t bytes);
  size_t KeptExtra(size_t bytes) const { return bytes > keptShare_ ? bytes - keptShare_ : 0; }
  double ClampSentTime(double claimed) const;

  // Sending: a whole encoded message (kind, length, body) to one peer or the room.
  void SendTo(Peer& p, Channel ch, const std::vector<uint8_t>& message);
  void SendTo(Room& room, int exceptNumber, Channel ch, const std::vector<uint8_t>& message);
  void Append(Peer& p, Channel ch, const std::vector<uint8_t>& message);
  void Notice(Peer& p, RoomError e, const std::string& text);
  void Reject(Peer& p, DisconnectCause cause, const std::string& text);
  void Refuse(Peer& p, RoomError e, const std::string& text);
  bool Malformed(Peer& p, const char* what, const char* why);
  bool AllowLog(Peer& p);
  void FlushPeer(Peer& p);
  // Hands the peer's frame of that channel to the host.
  void SendFrame(Peer& p, Channel ch);

  ServerOutput& out_;
  ServerSettings settings_;
  CodecLimits limits_;
  double now_ = 0;
  double progress_ = 0;
  std::unordered_map<PeerId, std::unique_ptr<Peer>> peers_;
  std::unordered_map<std::string, std::unique_ptr<Room>> rooms_;
  ServerStats stats_;
  size_t keptBytesTotal_ = 0;
  size_t keptShare_ = 0;      // each room's own
  size_t keptPool_ = 0;       // beyond the shares: first come
  size_t keptExtraTotal_ = 0;  // of the pool, in use
  PeerId relaySender_ = 0;    // whose message is being handled
  ByteWriter relay_;          // the relay message being sent
  std::vector<PeerId> queued_;  // peers with frames waiting for the next Update
  double helloCheckAt_ = std::numeric_limits<double>::infinity();  // when a greeting falls due
  std::unordered_map<uint32_t, int> peersPerAddress_;
  std::unordered_map<uint32_t, int> roomsPerAddress_;
};

}  // namespace engine::room
