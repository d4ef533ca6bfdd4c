// The frame cutter against a one-pass reference parse of the same stream, fed in random chunks
// through buffers small enough to compact often.
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend/net/frame_cutter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t bufferSize = data[0] == 0 ? backend::FrameCutter::kBufferSize : 16 + size_t(data[0]);
  uint32_t seed = data[1] * 2654435761u + 1;
  const uint8_t* stream = data + 2;
  size_t n = size - 2;

  // Reference: frames in order, up to the first incomplete one or one that can never fit.
  std::vector<std::vector<uint8_t>> want;
  bool wantFail = false;
  for (size_t at = 0; n - at >= 2;) {
    size_t len = size_t(stream[at]) << 8 | stream[at + 1];
    if (len + 2 > bufferSize) {
      wantFail = true;
      break;
    }
    if (n - at < len + 2) break;
    if (len > 0) want.emplace_back(stream + at + 2, stream + at + 2 + len);
    at += len + 2;
  }

  backend::FrameCutter cutter(bufferSize);
  std::vector<std::vector<uint8_t>> got;
  bool failed = false;
  size_t at = 0;
  while (at < n && !failed) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    size_t room = cutter.WriteRoom();
    if (room == 0) __builtin_trap();
    size_t chunk = 1 + seed % (room < 300 ? room : 300);
    if (chunk > n - at) chunk = n - at;
    std::memcpy(cutter.WritePtr(), stream + at, chunk);
    at += chunk;
    failed = !cutter.Commit(chunk, got);
    if (cutter.ReadPosition() > cutter.ReceivePosition() || cutter.ReceivePosition() > cutter.Size()) {
      __builtin_trap();
    }
  }
  if (failed != wantFail || got != want) __builtin_trap();
  return 0;
}
