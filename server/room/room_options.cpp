/*
 * Maps room server command-line options onto a caller's RoomHostSettings and supplies the matching
 * help text. RoomOptions builds a table whose setters write straight into the settings as values
 * are parsed, so an option that is not given leaves its field as it was. The help text is written
 * by hand, not derived from the table, so a new option or changed range has to be entered in both.
 */
#include "server/room/room_options.h"

namespace roomserver {

using engine::cli::Option;

std::string RoomUsage() {
  return "usage: room_server [options]\n"
         "  --address A            address to listen on (default 127.0.0.1)\n"
         "  --port P               port, 0 for any free one (default 5055)\n"
         "  --max-connections N    connections at once (default 4096)\n"
         "  --max-rooms N          room limit\n"
         "  --max-per-address N    connections from one address (default 256)\n"
         "  --max-rooms-per-address N  rooms made from one address (default 64)\n"
         "  --max-players N        players per room (1..255)\n"
         "  --max-message-bytes N  largest message\n"
         "  --message-rate N       messages per second and peer\n"
         "  --peer-timeout S       seconds before a silent peer is dropped\n"
         "  --help                 this text\n"
         "options take their value as --name value or --name=value\n";
}

// The setters capture `s` itself, so it must outlive the returned table. Each upper bound fits its
// field's type, which keeps the narrowing casts lossless: 65535 is the largest uint16_t.
std::vector<Option> RoomOptions(RoomHostSettings& s) {
  return {
      {"address", true, engine::cli::TextValue("address", s.address)},
      {"port", true, engine::cli::IntValue("port", 0, 65535, [&s](long long n) { s.port = static_cast<uint16_t>(n); })},
      {"max-connections", true,
       engine::cli::IntValue("connection limit", 1, 4000, [&s](long long n) { s.server.maxPeers = static_cast<int>(n); })},
      {"max-rooms", true, engine::cli::IntValue("room limit", 1, 1000000, [&s](long long n) { s.server.maxRooms = static_cast<int>(n); })},
      {"max-per-address", true, engine::cli::IntValue("connections per address", 1, 4000, [&s](long long n) {
         s.server.maxPeersPerAddress = static_cast<int>(n);
       })},
      {"max-rooms-per-address", true, engine::cli::IntValue("rooms per address", 1, 1000000, [&s](long long n) {
         s.server.maxRoomsPerAddress = static_cast<int>(n);
       })},
      {"max-players", true,
       engine::cli::IntValue("player limit", 1, 255, [&s](long long n) { s.server.maxPlayersPerRoom = static_cast<int>(n); })},
      {"max-message-bytes", true, engine::cli::IntValue("message size", 256, 16 * 1024 * 1024, [&s](long long n) {
         // Stored first because the frame check below reads it.
         s.server.maxMessageBytes = static_cast<size_t>(n);
         // Keeps a frame at least 16 bytes larger than the largest message: 1048576 needs a frame
         // limit of 1048592. The limit is only ever raised, so a smaller message size leaves it
         // alone.
         if (s.server.maxFrameBytes < s.server.maxMessageBytes + 16) s.server.maxFrameBytes = s.server.maxMessageBytes + 16;
       })},
      {"message-rate", true, engine::cli::IntValue("message rate", 1, 10000000, [&s](long long n) {
         s.server.messageRate = static_cast<double>(n);
         // The burst follows the rate at two seconds' worth, so 50 a second gives 100; setting the
         // rate alone would leave the earlier burst in force.
         s.server.messageBurst = 2.0 * static_cast<double>(n);
       })},
      {"peer-timeout", true,
       engine::cli::IntValue("time-out", 1, 3600, [&s](long long n) { s.peerTimeout = static_cast<double>(n); })},
  };
}

}  // namespace roomserver
