#include "backend/net/package.h"

#include "backend/sproto/pack.h"
#include "engine/core/log.h"

namespace backend {

bool PackBody(const SprotoType::VexaPackage& header, const sproto::TypeBase* record,
              sproto::SprotoStream& work, std::vector<uint8_t>& body) {
  work.Clear();
  size_t len = size_t(header.encode(work));
  if (record) len += size_t(record->encode(work));
  sproto::Pack(work.Data(), len, body);
  if (body.size() > MAX_PACK_LEN) {
    engine::log::Info("data.Length > " + std::to_string(MAX_PACK_LEN) + " => " +
                      std::to_string(body.size()));
    return false;
  }
  return true;
}

bool BuildFrame(const SprotoType::VexaPackage& header, const sproto::TypeBase* record,
                sproto::SprotoStream& work, std::vector<uint8_t>& frame) {
  std::vector<uint8_t> body;
  if (!PackBody(header, record, work, body)) return false;
  frame.resize(2 + body.size());
  frame[0] = uint8_t(body.size() >> 8);
  frame[1] = uint8_t(body.size());
  std::copy(body.begin(), body.end(), frame.begin() + 2);
  return true;
}

bool ParseBody(const uint8_t* body, size_t size, std::vector<uint8_t>& unpacked,
               SprotoType::VexaPackage& header, size_t& bodyOffset) {
  bodyOffset = 0;
  if (!sproto::Unpack(body, size, unpacked)) return false;
  return header.decode(unpacked.data(), unpacked.size(), &bodyOffset);
}

bool DecodeMessage(const std::vector<uint8_t>& unpacked, size_t bodyOffset, sproto::TypeBase& record) {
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
