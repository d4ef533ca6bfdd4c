/*
 * Turns secrets into self-describing PBKDF2 strings, checks secrets against them, and makes keyed
 * lookup values and random hex. Hash writes the iteration count and salt into its result, and
 * Verify reads them back to repeat the same derivation through Derive. LookupKey uses no random
 * salt, so equal inputs give equal text and a login can find a device account by it before Verify
 * checks the hash. The functions keep no state between calls.
 */
#include "server/gate/credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "engine/core/log.h"

namespace gate::credentials {
namespace {

constexpr std::string_view kScheme = "pbkdf2_sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kMaxIterations = 10000000;


// Two digits make one byte, so "0a1f" gives 10 and 31. Empty text succeeds with no bytes, so a
// caller that needs some must check for that.
bool FromHex(std::string_view hex, std::vector<unsigned char>* out) {
  if (hex.size() % 2 != 0) return false;
  out->resize(hex.size() / 2);
  for (size_t i = 0; i < out->size(); ++i) {
    int v = 0;
    auto [p, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    // from_chars reports success when it stops early, as on "1g"; only the end pointer shows that
    // both digits were used.
    if (ec != std::errc() || p != hex.data() + 2 * i + 2) return false;
    (*out)[i] = static_cast<unsigned char>(v);
  }
  return true;
}

bool Derive(std::string_view secret, const unsigned char* salt, size_t saltLen, int iterations,
            unsigned char* out, size_t outLen) {
  return PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt,
                           static_cast<int>(saltLen), iterations, EVP_sha256(),
                           static_cast<int>(outLen), out) == 1;
}

}  // namespace

std::string Hash(std::string_view secret, int iterations) {
  if (iterations < 1 || iterations > kMaxIterations) {
    engine::log::ErrorF("PBKDF2 iteration count {0} out of range", iterations);
    return {};
  }
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) {
    engine::log::Error("Random source failed, no credential hash made");
    return {};
  }
  unsigned char hash[kHashBytes];
  if (!Derive(secret, salt, sizeof salt, iterations, hash, sizeof hash)) {
    engine::log::Error("PBKDF2 failed");
    return {};
  }
  std::string s(kScheme);
  s += '$';
  s += std::to_string(iterations);
  s += '$';
  s += engine::ToHex(salt, sizeof salt);
  s += '$';
  s += engine::ToHex(hash, sizeof hash);
  return s;
}

bool Verify(std::string_view secret, std::string_view stored) {
  // An account without such a hash is an ordinary refusal, so it is not logged as malformed.
  if (stored.empty()) return false;
  // scheme$iterations$salt$hash
  std::string_view parts[4];
  std::string_view rest = stored;
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that is left, so a surplus '$' lands in the hash and fails the hex
    // check.
    size_t cut = i < 3 ? rest.find('$') : rest.size();
    if (cut == std::string_view::npos) {
      engine::log::Error("Malformed credential hash in store");
      return false;
    }
    parts[i] = rest.substr(0, cut);
    rest = cut < rest.size() ? rest.substr(cut + 1) : std::string_view();
  }
  int iterations = 0;
  auto [p, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  std::vector<unsigned char> salt, expected;
  // An empty hash must fail here, since comparing zero bytes would match every secret; the limit
  // of 64 is the size of the buffer below.
  if (parts[0] != kScheme || ec != std::errc() || p != parts[1].data() + parts[1].size() ||
      iterations < 1 || iterations > kMaxIterations || !FromHex(parts[2], &salt) ||
      !FromHex(parts[3], &expected) || expected.empty() || expected.size() > 64) {
    engine::log::Error("Malformed credential hash in store");
    return false;
  }
  unsigned char actual[64];
  // Count and length come from the stored text, so older hashes still verify after the iteration
  // setting changes.
  if (!Derive(secret, salt.data(), salt.size(), iterations, actual, expected.size())) {
    engine::log::Error("PBKDF2 failed");
    return false;
  }
  return CRYPTO_memcmp(actual, expected.data(), expected.size()) == 0;
}

std::string LookupKey(std::string_view key, std::string_view secret) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const char kEmpty = 0;
  const void* k = key.empty() ? &kEmpty : key.data();
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), mac, &len)) {
    engine::log::Error("HMAC failed");
    return {};
  }
  // SHA-256 sets len to 32, which gives 64 hex digits.
  return engine::ToHex(mac, len);
}

std::string RandomHex(int bytes) {
  std::vector<unsigned char> b(static_cast<size_t>(bytes));
  if (bytes <= 0 || RAND_bytes(b.data(), bytes) != 1) return {};
  return engine::ToHex(b.data(), b.size());
}

}  // namespace gate::credentials
