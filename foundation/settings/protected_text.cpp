/*
 * Seals short secrets into printable text and opens them again, and makes one-way digests. Seal
 * and Open both call EnsureKey, which loads or creates the key on first need and keeps it in key_;
 * tried_ makes a failed attempt final for that object. Seal lays out nonce, cipher text and tag in
 * one buffer and encodes it behind the prefix, and Open undoes those steps in reverse. The label
 * must be the same in both calls, as it is authenticated but not stored. The digest functions at
 * the end use no key.
 */
#include "foundation/settings/protected_text.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/log.h"

namespace foundation {
namespace {

constexpr size_t kKeySize = 32;
// These lengths and the prefix are part of the stored format: changing one makes values already
// sealed unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kPrefix = "aesgcm1:";

std::string Base64(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock ends its output with a NUL, hence the extra byte, which the resize drops. 28
  // bytes in give 40 characters, in a buffer of 41.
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
  // EVP_DecodeBlock counts padding as decoded zero bytes, so its length is a multiple of three.
  // "QQ==" reports 3, and the two '=' bring it down to the 1 real byte.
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
  // Takes away group and other access from an existing key: mode 0644 masked with 077 leaves 044,
  // so it becomes 0600.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // One byte more than a key, so that an overlong file reads as 33 bytes and is refused instead of
  // being cut to a plausible key.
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

// A text shorter than the prefix just compares unequal. True tells only how the text begins, not
// that it will open.
bool ProtectedText::LooksSealed(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

bool ProtectedText::EnsureKey() {
  if (!key_.empty()) return true;
  if (tried_) return false;
  // Set before any work, so later calls after a failure return at once without touching the disk
  // or logging again.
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
  // O_EXCL refuses a path that exists by now, so a key written there meanwhile is never
  // overwritten; this object then stays without a key.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    engine::log::ErrorF("Settings key {0} can not be made: {1}", path, std::strerror(errno));
    return false;
  }
  // key_ is filled only after the bytes are written and synced, so nothing gets sealed under a key
  // that failed to reach the file.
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
  // GCM cipher text is as long as the clear text. A 5-byte secret takes 12 + 5 + 16 = 33 bytes, so
  // 44 base64 characters and 52 with the prefix.
  std::vector<unsigned char> buf(kNonceSize + clear.size() + kTagSize);
  // GCM must not reuse a nonce under one key, so each call draws a new one. Sealing the same text
  // twice therefore gives different results.
  if (RAND_bytes(buf.data(), kNonceSize) != 1) return std::nullopt;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  int len = 0;
  // The order matters: cipher, nonce length, then key and nonce. The label goes in with a null
  // output, which marks it as authenticated only, and the tag exists only after the final call.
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
  // The minimum keeps the subtraction for n from wrapping below zero. Exactly 28 bytes is valid
  // and opens to an empty text.
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  // Asked for only after the format checks, so a plain or malformed text never causes a key file
  // to be made.
  if (!EnsureKey()) return std::nullopt;
  const size_t n = raw->size() - kNonceSize - kTagSize;
  std::string out(n, '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return std::nullopt;
  int len = 0;
  // The tag must be set before the final call, which compares it. A different label, key or
  // changed byte fails there.
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_.data()), raw->data()) == 1 &&
            EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(label.data()), static_cast<int>(label.size())) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, raw->data() + kNonceSize, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagSize, raw->data() + kNonceSize + n) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) {
    // Decryption writes its output before the tag is checked, so unverified text is wiped here.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

namespace {
// The digest method fetched once: the EVP calls given OpenSSL's built-in handle (and its one-shot
// SHA256) fetch it from the provider store again on each call, some forty times the hashing of a
// short id, at every match end. A library method object, immutable and shared by every context.
const EVP_MD* Sha256Method() {
  // Initialised once, even with several threads calling, and kept for the life of the process. If
  // the fetch fails, the built-in handle serves instead.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}
}  // namespace

std::string Sha256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, Sha256Method(), nullptr);
  return engine::ToHex(md, n);
}

std::string DeviceIdDigest(engine::Context& ctx) { return Sha256Hex(ctx.device().uniqueIdentifier()); }

}  // namespace foundation
