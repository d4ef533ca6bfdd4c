#include "foundation/settings/protected_text.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/log.h"

namespace foundation {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kPrefix = "aesgcm1:";

std::string Base64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::optional<std::vector<unsigned char>> Unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (len < 0) return std::nullopt;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

bool ReadKeyFile(const std::string& path, std::string& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  char buf[kKeySize + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeySize)) return false;
  key.assign(buf, kKeySize);
  return true;
}

}  // namespace

ProtectedText::ProtectedText(std::string dataFolder) : folder_(std::move(dataFolder)) {}
ProtectedText::ProtectedText(engine::Context& ctx) : folder_(ctx.dataDir()) {}

bool ProtectedText::LooksSealed(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

bool ProtectedText::EnsureKey() {
  if (!key_.empty()) return true;
  if (tried_) return false;
  tried_ = true;
  if (folder_.empty()) {
    engine::log::Error("No data folder for the settings key: secrets are not stored");
    return false;
  }
  const std::string path = (std::filesystem::path(folder_) / kKeyFileName).string();
  if (ReadKeyFile(path, key_)) return true;
  if (std::filesystem::exists(path)) {
    // A damaged key can not open what it sealed; a fresh one at least seals new secrets.
    engine::log::ErrorF("Settings key {0} is damaged; a new key is made", path);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  unsigned char raw[kKeySize];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    engine::log::Error("No random source for the settings key");
    return false;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    engine::log::ErrorF("Settings key {0} can not be made: {1}", path, std::strerror(errno));
    return false;
  }
  bool ok = ::write(fd, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    engine::log::ErrorF("Settings key {0} can not be written", path);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
  }
  key_.assign(reinterpret_cast<const char*>(raw), sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  return true;
}

std::optional<std::string> ProtectedText::Seal(std::string_view clear, std::string_view label) {
  if (!EnsureKey()) return std::nullopt;
  std::vector<unsigned char> buf(kNonceSize + clear.size() + kTagSize);
  if (RAND_bytes(buf.data(), kNonceSize) != 1) return std::nullopt;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  int len = 0;
  bool ok = EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_.data()), buf.data()) == 1 &&
            EVP_EncryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(label.data()), static_cast<int>(label.size())) == 1 &&
            EVP_EncryptUpdate(c, buf.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(clear.data()), static_cast<int>(clear.size())) == 1 &&
            EVP_EncryptFinal_ex(c, buf.data() + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagSize, buf.data() + kNonceSize + clear.size()) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) {
    engine::log::Error("A secret could not be sealed");
    return std::nullopt;
  }
  return std::string(kPrefix) + Base64(buf.data(), buf.size());
}

std::optional<std::string> ProtectedText::Open(std::string_view sealed, std::string_view label) {
  if (!LooksSealed(sealed)) return std::nullopt;
  auto raw = Unbase64(sealed.substr(kPrefix.size()));
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  if (!EnsureKey()) return std::nullopt;
  const size_t n = raw->size() - kNonceSize - kTagSize;
  std::string out(n, '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  int len = 0;
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_.data()), raw->data()) == 1 &&
            EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(label.data()), static_cast<int>(label.size())) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, raw->data() + kNonceSize, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagSize, raw->data() + kNonceSize + n) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

namespace {

// SHA-256 (FIPS 180-4) worked out here: OpenSSL 3 looks its digest up afresh on each call, which
// costs some forty times the hashing of a short text (one per client at every match end).
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Sha256Block(uint32_t h[8], const unsigned char* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | uint32_t{p[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

std::string Sha256Hex(std::string_view text) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  for (; left >= 64; left -= 64, p += 64) Sha256Block(h, p);
  // The tail, the 0x80 mark and the length in bits, big-endian, in one block or two.
  unsigned char tail[128] = {};
  if (left) std::memcpy(tail, p, left);
  tail[left] = 0x80;
  const size_t blocks = left < 56 ? 1 : 2;
  const uint64_t bits = uint64_t{text.size()} * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t b = 0; b < blocks; ++b) Sha256Block(h, tail + 64 * b);
  unsigned char md[32];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) md[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
  return engine::ToHex(md, sizeof md);
}

std::string DeviceIdDigest(engine::Context& ctx) { return Sha256Hex(ctx.device().uniqueIdentifier()); }

}  // namespace foundation
