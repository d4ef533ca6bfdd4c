#pragma once
// Credential hashing. The client sends a password digest or a device identifier; both are secrets
// and are kept only as salted PBKDF2 hashes. Device accounts also keep an HMAC of the identifier
// under a server key so that the account can be found by it.
#include <cstdint>
#include <string>
#include <string_view>

namespace gate::credentials {

// "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>" with a fresh random 16-byte salt;
// empty when the random source or the hash fails (logged).
std::string Hash(std::string_view secret, int iterations);

// Constant-time comparison against a stored hash; false for a malformed one (logged).
bool Verify(std::string_view secret, std::string_view stored);

// HMAC-SHA-256 of the secret under the key, as lower-case hex.
std::string LookupKey(std::string_view key, std::string_view secret);

// n random bytes as hex; empty on failure.
std::string RandomHex(int bytes);

}  // namespace gate::credentials
