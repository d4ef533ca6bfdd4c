#pragma once
// Secrets kept on the device: enciphered with AES-256-GCM under a key made once per data folder
// ("<data folder>/settings.key", readable only by its user), and one-way digests of identifiers
// that must not travel in clear.
#include <optional>
#include <string>
#include <string_view>

namespace engine {
class Context;
}

namespace foundation {

class ProtectedText {
 public:
  // The key lives in `dataFolder`; it is read or made on first use.
  explicit ProtectedText(std::string dataFolder);
  explicit ProtectedText(engine::Context& ctx);

  // "aesgcm1:" + base64(nonce | cipher text | tag); `label` is bound to the text (the stored key
  // name), so a value copied to another key does not open. None (logged) when no key is at hand.
  std::optional<std::string> Seal(std::string_view clear, std::string_view label);
  // The clear text, or none when the text is not sealed, was changed or sealed under another key.
  std::optional<std::string> Open(std::string_view sealed, std::string_view label);
  static bool LooksSealed(std::string_view text);

  static constexpr const char* kKeyFileName = "settings.key";

 private:
  bool EnsureKey();

  std::string folder_;
  std::string key_;  // 32 bytes once loaded
  bool tried_ = false;
};

// SHA-256 of the text as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view text);
// What analytics records carry in place of the device's unique identifier, which doubles as the
// device-login secret.
std::string DeviceIdDigest(engine::Context& ctx);

}  // namespace foundation
