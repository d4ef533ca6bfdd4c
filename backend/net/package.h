#pragma once
// Frames of the backend link: a 2-byte big-endian body length, then the zero-packed header
// record (VexaPackage) followed by the message record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "backend/protocol/sproto_type.h"
#include "backend/sproto/stream.h"

namespace backend {

// Largest packed body that is sent.
constexpr size_t MAX_PACK_LEN = 65535;

// Encodes header and record (none for a message without body) into `work` and packs them into
// `body`. Returns false (logging at info level, as the transport does) when the packed body is
// larger than MAX_PACK_LEN.
bool PackBody(const SprotoType::VexaPackage& header, const sproto::TypeBase* record,
              sproto::SprotoStream& work, std::vector<uint8_t>& body);

// PackBody, then the 2-byte length in front: `frame` is ready for the socket.
bool BuildFrame(const SprotoType::VexaPackage& header, const sproto::TypeBase* record,
                sproto::SprotoStream& work, std::vector<uint8_t>& frame);

// A received body: unpacks it into `unpacked` and decodes the header from its start.
// `bodyOffset` is where the message record begins within `unpacked`. Logs and returns false on
// malformed input.
bool ParseBody(const uint8_t* body, size_t size, std::vector<uint8_t>& unpacked,
               SprotoType::VexaPackage& header, size_t& bodyOffset);

// Decodes the message record that follows the header. An empty remainder (only the unpacker's
// zero padding, or nothing) reads as a record with no field present.
bool DecodeMessage(const std::vector<uint8_t>& unpacked, size_t bodyOffset, sproto::TypeBase& record);

}  // namespace backend
