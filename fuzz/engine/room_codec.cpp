// The room codec: a value list decoded, encoded and decoded again gives the same bytes; the
// check-only walk agrees with the decoder; frames of messages never read past their end.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/net/room_codec.h"

using namespace engine::room;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CodecLimits limits;
  limits.maxString = 4096;
  ByteReader decode(data, size, &limits);
  std::vector<Value> values = decode.Values();
  ByteReader check(data, size, &limits);
  check.SkipValues();
  if (decode.ok() != check.ok() || (decode.ok() && decode.position() != check.position())) std::abort();
  if (decode.ok()) {
    ByteWriter once;
    once.Values(values);
    if (EncodedSize(values) != once.size()) std::abort();
    ByteReader again(once.bytes().data(), once.size(), &limits);
    std::vector<Value> back = again.Values();
    if (!again.ok() || !again.atEnd()) std::abort();
    ByteWriter twice;
    twice.Values(back);
    if (twice.bytes() != once.bytes()) std::abort();
  }

  FrameReader frame(data, size);
  uint8_t kind;
  const uint8_t* body;
  size_t len;
  while (frame.Next(kind, body, len)) {
    if (body < data || body + len > data + size) std::abort();
  }
  return 0;
}
