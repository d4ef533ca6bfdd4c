#pragma once
// Zero-packing: 8-byte groups as a bit tag plus their non-zero bytes, 0xFF runs for dense data.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sproto {

// Packs `size` bytes into `out`, after its first `offset` bytes (room for a frame's length);
// `out` ends where the packed bytes end.
void Pack(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t offset = 0);

// Unpacks into `out` (replacing its contents); the result is a whole number of 8-byte groups.
// Fails, without reading past the input, on a tag or run that runs past its end, or when the
// result would exceed `maxOutput` bytes.
bool Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
            size_t maxOutput = 8u << 20);

// Upper bound of the packed size of n bytes.
// A group costs at most 10 bytes (a one-group run), so this is a safe bound.
constexpr size_t MaxPackedSize(size_t n) { return (n + 7) / 8 * 10; }

}  // namespace sproto
