// Unpacking and decoding of hostile frame bodies: must fail cleanly, never crash or overread;
// whatever decodes must re-encode to bytes that decode to the same record.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "backend/net/package.h"
#include "backend/protocol/protocol.h"
#include "backend/sproto/pack.h"
#include "engine/core/log.h"
#include "tests/support/sproto_plain.h"

namespace {

const int kTags[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 1000};

std::vector<uint8_t> Encode(const sproto::TypeBase& r) {
  sproto::SprotoStream s;
  int n = r.encode(s);
  return std::vector<uint8_t>(s.Data(), s.Data() + n);
}

// encode(decode(encode(r))) == encode(r)
void RoundTrip(const sproto::TypeBase& r, std::unique_ptr<sproto::TypeBase> fresh) {
  std::vector<uint8_t> once = Encode(r);
  if (!fresh->decode(once.data(), once.size())) __builtin_trap();
  if (Encode(*fresh) != once) __builtin_trap();
}

template <class T>
void DecodeAs(const uint8_t* data, size_t size) {
  T r;
  if (r.decode(data, size)) RoundTrip(r, std::make_unique<T>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    engine::ProcessLogger().SetConsole(false);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const Protocol& protocol = Protocol::Instance();
  int tag = kTags[data[0] % (sizeof kTags / sizeof kTags[0])];
  const uint8_t* body = data + 1;
  size_t n = size - 1;

  // As a frame body: header, then the request or reply record of the chosen tag.
  std::vector<uint8_t> unpacked;
  SprotoType::VexaPackage header;
  size_t offset = 0;
  if (backend::ParseBody(body, n, unpacked, header, offset)) {
    if (offset > unpacked.size()) __builtin_trap();
    RoundTrip(header, std::make_unique<SprotoType::VexaPackage>());
    if (auto req = protocol.NewRequest(tag); req && backend::DecodeMessage(unpacked, offset, *req)) {
      RoundTrip(*req, protocol.NewRequest(tag));
    }
    if (auto rsp = protocol.NewResponse(tag); rsp && backend::DecodeMessage(unpacked, offset, *rsp)) {
      RoundTrip(*rsp, protocol.NewResponse(tag));
    }
  }

  // As plain records, without the packing: the nested and list-heavy ones.
  DecodeAs<SprotoType::AddressBook>(body, n);
  DecodeAs<SprotoType::StartGame::response>(body, n);
  DecodeAs<SprotoType::GetRankList::response>(body, n);
  DecodeAs<SprotoType::StartMatching::request>(body, n);

  // Unpacking of the raw bytes, into a fresh and into a kept buffer, by the plain rules.
  {
    std::vector<uint8_t> fresh, kept(3000, 0x5a);
    const std::optional<std::vector<uint8_t>> plain = testsupport::PlainUnpack(body, n);
    const bool ok = plain.has_value();
    if (sproto::Unpack(body, n, fresh) != ok || sproto::Unpack(body, n, kept) != ok) __builtin_trap();
    if (ok ? fresh != *plain || kept != *plain : !fresh.empty() || !kept.empty()) __builtin_trap();
  }

  // Packing round trip of the raw bytes.
  std::vector<uint8_t> packed, back;
  sproto::Pack(data, size, packed);
  if (packed.size() > sproto::MaxPackedSize(size)) __builtin_trap();
  if (!sproto::Unpack(packed.data(), packed.size(), back)) __builtin_trap();
  if (back.size() != (size + 7) / 8 * 8 || std::memcmp(back.data(), data, size) != 0) __builtin_trap();
  for (size_t i = size; i < back.size(); ++i) {
    if (back[i] != 0) __builtin_trap();
  }
  return 0;
}
