#pragma once
// The device's key-value preference store: string keys and string values, kept in memory and
// persisted as one JSON object in a file.
//
// Writes change memory and mark the store dirty; Save() writes the file, and the destructor
// saves what is still pending. Every save replaces the file atomically (temp file in the same
// folder, fsync, rename), so a crash mid-save leaves the previous file intact. A file that
// cannot be read or parsed is logged, moved aside to "<file>.corrupt", and the store starts
// empty. One store belongs to one context and is used from that context's thread.
#include <map>
#include <string>
#include <string_view>

namespace engine {

class PreferenceStore {
 public:
  explicit PreferenceStore(std::string filePath);
  ~PreferenceStore();
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  bool HasKey(std::string_view key) const;
  std::string GetString(std::string_view key, std::string_view defaultValue = {}) const;
  // Keys and values are UTF-8; invalid bytes are replaced by U+FFFD (logged) so that the
  // stored text and the text in memory agree.
  void SetString(std::string_view key, std::string_view value);

  // Numbers are stored as decimal text (floats as their round-trip text); a value that does
  // not parse whole reads as the default.
  int GetInt(std::string_view key, int defaultValue = 0) const;
  void SetInt(std::string_view key, int value);
  float GetFloat(std::string_view key, float defaultValue = 0) const;
  void SetFloat(std::string_view key, float value);

  void DeleteKey(std::string_view key);
  void DeleteAll();

  // Writes the file when anything changed since the last save; false (logged) when it could
  // not be written, in which case the changes stay pending.
  bool Save();
  bool IsDirty() const { return dirty_; }
  const std::string& FilePath() const { return path_; }
  size_t Count() const { return values_.size(); }

 private:
  void Load();

  std::string path_;
  std::map<std::string, std::string, std::less<>> values_;
  bool dirty_ = false;
};

}  // namespace engine
