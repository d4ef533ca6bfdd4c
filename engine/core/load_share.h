#pragma once
// What the clients of one process may share of their loading: every client of a match reads the
// same designer files and builds the same navigation tiles. Whoever makes several contexts (the
// test harness's match world) makes one LoadShare and hands it to each in Context::Options; a
// context without one loads everything itself.
//
// Only immutable results live here, each made once and then read by any number of clients on
// any thread: parsed JSON documents keyed by path and file stamp (a file written since is read
// anew), and values of the caller's own type under a key of its own (the navigation world's tile
// meshes under their voxels). Nothing a client changes is ever shared.
//
//   auto share = std::make_shared<engine::LoadShare>();
//   Context::Options o;
//   o.loadShare = share;
//   std::shared_ptr<const Json> doc = engine::ReadJsonDocument(ctx, path);
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "engine/core/loader.h"

namespace engine {

class LoadShare {
 public:
  // Beyond these many values (documents and keyed ones together) nothing more is kept: a
  // misbehaving caller cannot grow the process without bound.
  static constexpr size_t kMaxEntries = 8192;

  // The parsed file, made once per path and stamp; null (with the reader's logged error) when the
  // file is missing or malformed, and a missing or broken file is looked at again next time.
  // With `missing`: a path that is no regular file sets it and gives null without a report (the
  // caller names what it looked for), from the same look at the file as its stamp.
  std::shared_ptr<const Json> Document(const std::string& path, bool* missing = nullptr);

  // A value made by the caller under `key` (any bytes), or null.
  template <class T>
  std::shared_ptr<const T> Find(const std::string& key) const {
    return std::static_pointer_cast<const T>(FindAny(typeid(T).name(), key));
  }
  // Keeps `value` under `key` unless another thread kept one first; gives the one kept (or
  // `value` itself when the share is full).
  template <class T>
  std::shared_ptr<const T> Add(const std::string& key, std::shared_ptr<const T> value) {
    return std::static_pointer_cast<const T>(AddAny(typeid(T).name(), key, std::move(value)));
  }

  size_t size() const;
  // How often a document or a value was found already made.
  uint64_t hits() const;

 private:
  std::shared_ptr<const void> FindAny(const char* kind, const std::string& key) const;
  std::shared_ptr<const void> AddAny(const char* kind, const std::string& key, std::shared_ptr<const void> value);

  struct Document_ {
    int64_t stamp = 0;
    uintmax_t size = 0;
    std::shared_ptr<const Json> json;
  };
  // A value's kind and key, ordered as the pair of strings they are, and found from views of
  // them without copying either (a key may be large: a raster's voxels).
  struct KeyLess {
    using is_transparent = void;
    using View = std::pair<std::string_view, std::string_view>;
    static View Of(const std::pair<std::string, std::string>& k) { return {k.first, k.second}; }
    static const View& Of(const View& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return Of(a) < Of(b);
    }
  };
  mutable std::mutex mutex_;
  std::map<std::string, Document_, std::less<>> documents_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const void>, KeyLess> values_;
  mutable uint64_t hits_ = 0;
};

// A JSON file read through the context's share when it has one, else parsed here; null with a
// logged error naming the file when missing or malformed.
// With `missing`, as LoadShare::Document: no report for a path that is no regular file.
std::shared_ptr<const Json> ReadJsonDocument(Context& ctx, const std::string& path, bool* missing = nullptr);

}  // namespace engine
