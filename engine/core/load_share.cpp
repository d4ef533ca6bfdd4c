/*
 * Keeps parsed JSON files and callers' type-erased values in two maps behind one mutex, so that
 * contexts can share them. Document stamps the file first, looks for an entry with that stamp, and
 * on a miss parses unlocked and locks again to store. ReadJsonDocument goes through the context's
 * share, or reads the file directly when there is none.
 */
#include "engine/core/load_share.h"

#include <sys/stat.h>

#include "engine/core/context.h"

namespace engine {

namespace {

// The file's stamp: its modification time and size, so that a file written since reads anew. One
// stat for both: every client asks for every document it loads.
bool Stamp(const std::string& path, int64_t& stamp, uintmax_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uintmax_t>(st.st_size);
  // Whole nanoseconds: 2 s and 5 ns become 2000000005.
  stamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
  return true;
}

}  // namespace

std::shared_ptr<const Json> LoadShare::Document(const std::string& path, bool* missing) {
  int64_t stamp = 0;
  uintmax_t size = 0;
  const bool stamped = Stamp(path, stamp, size);
  if (missing) {
    *missing = !stamped;
    if (!stamped) return nullptr;
  }
  if (stamped) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = documents_.find(path);
    if (it != documents_.end() && it->second.stamp == stamp && it->second.size == size) {
      ++hits_;
      return it->second.json;
    }
  }
  // Parsed outside the lock: two clients racing for one file both parse it, and the first kept wins.
  auto json = std::make_shared<Json>();
  // The stamp was taken before this read, so a file rewritten in between is kept under its old
  // stamp and parsed again next time.
  if (!ReadJsonFile(path, *json)) return nullptr;
  if (!stamped) return json;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = documents_.find(path);
  if (it != documents_.end()) {
    if (it->second.stamp == stamp && it->second.size == size) return it->second.json;
    // Replacing adds no entry, so the limit is not checked; clients holding the old document keep
    // it alive through their own pointers.
    it->second = {stamp, size, json};
  } else if (documents_.size() + values_.size() < kMaxEntries) {
    documents_.emplace(path, Document_{stamp, size, json});
  }
  return json;
}

// The kind is the type name passed by Find, so one key under two types names two entries and the
// cast back fits.
std::shared_ptr<const void> LoadShare::FindAny(const char* kind, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(KeyLess::View(kind, key));
  if (it == values_.end()) return nullptr;
  ++hits_;
  return it->second;
}

std::shared_ptr<const void> LoadShare::AddAny(const char* kind, const std::string& key, std::shared_ptr<const void> value) {
  if (!value) return value;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(KeyLess::View(kind, key));
  if (it != values_.end()) return it->second;
  if (documents_.size() + values_.size() >= kMaxEntries) return value;
  values_.emplace(std::pair<std::string, std::string>(kind, key), value);
  return value;
}

size_t LoadShare::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return documents_.size() + values_.size();
}

uint64_t LoadShare::hits() const {
  // Lookups on other threads change the counter under this lock.
  std::lock_guard<std::mutex> lock(mutex_);
  return hits_;
}

std::shared_ptr<const Json> ReadJsonDocument(Context& ctx, const std::string& path, bool* missing) {
  if (LoadShare* share = ctx.loadShare()) return share->Document(path, missing);
  if (missing) {
    struct stat st {};
    *missing = ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
    if (*missing) return nullptr;
  }
  auto json = std::make_shared<Json>();
  if (!ReadJsonFile(path, *json)) return nullptr;
  return json;
}

}  // namespace engine
