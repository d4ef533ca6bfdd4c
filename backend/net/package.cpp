/*
 * Converts between message records and the bytes of a frame. Sending encodes header and record
 * back to back, packs them as one block and, for BuildFrame, puts the length in front. Receiving
 * goes in two steps: ParseBody unpacks and yields the offset at which DecodeMessage continues.
 */
#include "backend/net/package.h"

#include "backend/sproto/pack.h"
#include "engine/core/log.h"

namespace backend {

namespace {

// Packs behind `offset` bytes left free at the front of `out`, so BuildFrame can fill in the
// length without moving the body.
bool PackAt(const SprotoType::VexaPackage& header, const sproto::TypeBase* record,
            sproto::SprotoStream& work, std::vector<uint8_t>& out, size_t offset) {
  work.Clear();
  size_t len = size_t(header.encode(work));
  if (record) len += size_t(record->encode(work));
  sproto::Pack(work.Data(), len, out, offset);
  size_t packed = out.size() - offset;
  // The limit applies to the packed size, the number that has to fit the 2-byte length.
  if (packed > MAX_PACK_LEN) {
    engine::log::Info("data.Length > " + std::to_string(MAX_PACK_LEN) + " => " + std::to_string(packed));
    return false;
  }
  return true;
}

}  // namespace

bool PackBody(const SprotoType::VexaPackage& header, const sproto::TypeBase* record,
              sproto::SprotoStream& work, std::vector<uint8_t>& body) {
  return PackAt(header, record, work, body, 0);
}

bool BuildFrame(const SprotoType::VexaPackage& header, const sproto::TypeBase* record,
                sproto::SprotoStream& work, std::vector<uint8_t>& frame) {
  if (!PackAt(header, record, work, frame, 2)) return false;
  size_t body = frame.size() - 2;
  // A body of 300 bytes (0x012C) gives 1 and 44.
  frame[0] = uint8_t(body >> 8);
  frame[1] = uint8_t(body);
  return true;
}

bool ParseBody(const uint8_t* body, size_t size, std::vector<uint8_t>& unpacked,
               SprotoType::VexaPackage& header, size_t& bodyOffset) {
  bodyOffset = 0;
  if (!sproto::Unpack(body, size, unpacked)) return false;
  return header.decode(unpacked.data(), unpacked.size(), &bodyOffset);
}

bool DecodeMessage(const std::vector<uint8_t>& unpacked, size_t bodyOffset, sproto::TypeBase& record) {
  // An offset at or past the end counts as an empty rest, which the loop leaves as all zero.
  size_t rest = bodyOffset < unpacked.size() ? unpacked.size() - bodyOffset : 0;
  bool allZero = true;
  for (size_t i = 0; i < rest && allZero; ++i) allZero = unpacked[bodyOffset + i] == 0;
  if (allZero) {
    // Nothing but padding: the record has no field set.
    record.clear();
    return true;
  }
  return record.decode(unpacked.data() + bodyOffset, rest);
}

}  // namespace backend
