/*
 * Loads config assets from JSON files or inline objects, keeps them by path and reports fields
 * that nobody read. ConfigAssets makes an object of the right kind and passes it to Fill, where
 * the asset's Load pulls its fields through a ConfigReader; references among those fields lead
 * back into FindAsset or LoadInline. The reader keeps a stack of frames, one per open object, and
 * each Enter must be matched by a Leave, which Fill performs for assets. OnLoaded runs after the
 * fields are in, and listeners hear of the asset last.
 */
#include "foundation/config/config_asset.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <typeinfo>

#include "engine/core/context.h"
#include "engine/core/load_share.h"
#include "foundation/config/data_root.h"

namespace foundation {
namespace {
// Inline assets inside inline assets; deeper data is refused rather than recursed into.
constexpr size_t kMaxInlineDepth = 16;

// Field names in the order of std::string's (and so of a JSON object's keys), most of them told
// apart by their first byte without a call to compare.
bool NameLess(std::string_view a, std::string_view b) {
  // Handles empty names first so that reading the first byte below is valid; two empty names are
  // equal, hence not less.
  if (a.empty() || b.empty()) return a.size() < b.size();
  // std::string orders its chars as unsigned bytes. Compared as signed chars, a name starting with
  // byte 0xC3 would sort before "a", and the walk in Leave would get out of step with the object's
  // keys.
  if (a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// A clean load kept for the other clients, with the document it was read from: the document's
// address names it, and must not be reused while it is kept.
struct SharedAsset {
  std::shared_ptr<const engine::Json> document;
  std::unique_ptr<const ConfigAsset> asset;
};

// The address bytes have a fixed length and so need no separator. The class name is part of the
// key because the same document can be read as different classes.
std::string SharedAssetKey(const engine::Json& document, std::string_view path, const ConfigAsset& made) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(&document);
  std::string key(reinterpret_cast<const char*>(&at), sizeof at);
  key += path;
  key += '\n';
  key += typeid(made).name();
  return key;
}
}  // namespace

// Gives the part after the last slash, as a view into path_ that is valid only while path_ is
// unchanged. "roles/a" gives "a"; an inline asset's "roles/a#voice" gives "a#voice".
std::string_view ConfigAsset::assetName() const {
  std::string_view p = path_;
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

ConfigReader::ConfigReader(engine::Context& ctx, std::string file, std::string assetPath)
    : scope_(ctx, std::move(file)), assetPath_(std::move(assetPath)) {
  // The root frame has an empty path and stays for the reader's lifetime, so frames_.back() is
  // valid from here on.
  frames_.push_back({});
  known_.reserve(32);
  knownChars_.reserve(512);
  sortedKnown_.reserve(32);
}

std::string ConfigReader::Where(std::string_view field) const {
  const std::string& w = frames_.back().where;
  return w.empty() ? std::string(field) : w + "." + std::string(field);
}

// Stores an offset and a length, not a view, because knownChars_ may move its buffer as it grows.
// "type" and then "op" give (0, 4) and (4, 2) over the text "typeop".
void ConfigReader::Known(const char* key) {
  const size_t n = std::strlen(key);
  known_.emplace_back(static_cast<uint32_t>(knownChars_.size()), static_cast<uint32_t>(n));
  knownChars_.append(key, n);
}

// The frame remembers where its own names begin, so a nested object's names can be checked and
// dropped without touching those of its owner.
void ConfigReader::Enter(std::string where) {
  frames_.push_back({std::move(where), known_.size(), knownChars_.size()});
  scope_.SetNodePath(frames_.back().where);
}

// Closes the current object: warns of keys that were never asked for, forgets the names noted
// since Enter and returns to the owner's path. It must come after the last read of the object, or
// fields read later would be reported as unknown.
void ConfigReader::Leave(const engine::Json& f) {
  Frame fr = std::move(frames_.back());
  // The root frame is reset instead of popped, which keeps the stack from running empty.
  if (frames_.size() > 1) frames_.pop_back();
  else frames_.back() = {};
  if (f.is_object()) {
    auto& cat = context().Service<ConfigAssets>();
    // The views are made only now, when no more names are added to knownChars_ during the walk.
    sortedKnown_.clear();
    for (size_t i = fr.knownBegin; i < known_.size(); ++i)
      sortedKnown_.emplace_back(knownChars_.data() + known_[i].first, known_[i].second);
    std::sort(sortedKnown_.begin(), sortedKnown_.end(), NameLess);
    // The object's keys come in the same order: one walk over both finds the unknown ones.
    size_t k = 0;
    // With "kind", "op" and "value" known and the keys "kind" and "opp", the walk matches "kind",
    // steps past "op", stops at "value" and reports "opp". A name noted twice does no harm, since
    // the extra one is stepped over.
    for (auto it = f.begin(); it != f.end(); ++it) {
      const std::string& key = it.key();
      const std::string_view name = key;
      while (k < sortedKnown_.size() && NameLess(sortedKnown_[k], name)) ++k;
      if (k < sortedKnown_.size() && sortedKnown_[k] == name) continue;
      std::string field = fr.where.empty() ? key : fr.where + "." + key;
      // Cleared even when the warning is not repeated: a load with an unknown field must not be
      // shared as a clean one.
      fieldsAlone_ = false;
      if (cat.FirstWarning(file() + "#" + field)) scope_.Warning(field, "unknown field ignored");
    }
  }
  known_.resize(fr.knownBegin);
  knownChars_.resize(fr.charsBegin);
  scope_.SetNodePath(frames_.size() > 1 ? frames_.back().where : std::string());
}

void ConfigReader::Error(std::string_view field, std::string_view message) { scope_.Error(field, message); }
void ConfigReader::Warning(std::string_view field, std::string_view message) {
  fieldsAlone_ = false;
  scope_.Warning(field, message);
}

// Reads into a copy, so out changes only when the read succeeds.
bool ConfigReader::ReadReference(const engine::Json& f, const char* key, std::string& out) {
  std::string path = out;
  if (!Read(f, key, path)) return false;
  out = path;
  return true;
}

// An absent field leaves out as it was, an empty path is accepted as no scene, and an unknown
// scene empties out. The answer depends on this client's scene list and not on the document alone,
// so the load is no longer shareable.
bool ConfigReader::ReadScene(const engine::Json& f, const char* key, std::string& out) {
  std::string path;
  if (!ReadReference(f, key, path)) return false;
  fieldsAlone_ = false;
  if (!path.empty() && !context().scenes().Exists(path)) {
    Error(key, "unknown scene " + path);
    out.clear();
    return false;
  }
  out = path;
  return true;
}

bool ConfigReader::ReadTemplate(const engine::Json& f, const char* key, std::string& out) {
  std::string name;
  if (!ReadReference(f, key, name)) return false;
  fieldsAlone_ = false;
  if (!name.empty() && !context().templates().Has(name)) {
    Error(key, "unknown template " + name);
    out.clear();
    return false;
  }
  out = name;
  return true;
}

bool ConfigReader::ReadObject(const engine::Json& f, const char* key, const std::function<void(const engine::Json&, ConfigReader&)>& fn) {
  // Noted before Enter so that the name belongs to the owner's frame, and before the type check so
  // that a wrongly typed field is not also reported as unknown.
  Known(key);
  auto it = f.find(key);
  if (it == f.end()) return false;
  if (!it->is_object()) {
    Error(key, "expected an object");
    return false;
  }
  Enter(Where(key));
  fn(*it, *this);
  Leave(*it);
  return true;
}

// True means the value was acceptable, not that there is an asset: null and an empty path give
// true with a null out. Null returns before the sharing flag is cleared because it refers to
// nothing outside the document.
bool ConfigReader::ReadAssetValue(const engine::Json& v, const std::string& field, const KindRequest& req,
                                  const ConfigAsset*& out) {
  out = nullptr;
  if (v.is_null()) return true;
  fieldsAlone_ = false;
  auto& cat = context().Service<ConfigAssets>();
  if (v.is_string()) {
    const std::string& path = v.get_ref<const std::string&>();
    if (path.empty()) return true;
    out = cat.FindAsset(path, req);
    if (!out) Error(field, "unknown config asset " + path);
    return out != nullptr;
  }
  if (v.is_object()) {
    out = cat.LoadInline(v, *this, field, req);
    return out != nullptr;
  }
  Error(field, "expected the path of a config asset or an inline object");
  return false;
}

// The "kind" field is used by Make, not by Load, so it is noted here to keep Leave from reporting
// it. Leave closes the root frame for a file and the frame that LoadInline entered for an inline
// object.
void ConfigAssets::Fill(ConfigAsset& asset, const engine::Json& fields, ConfigReader& reader) {
  reader.Known("kind");
  asset.Load(fields, reader);
  reader.Leave(fields);
}

void ConfigAssets::LoadFrom(ConfigAsset& asset, const engine::Json& fields, const std::string& file) {
  ConfigReader reader(ctx_, file, asset.assetPath());
  if (!fields.is_object())
    reader.Error("", "a config asset is one JSON object");
  else
    Fill(asset, fields, reader);
  asset.OnLoaded();
  // Only the catalogue's own assets are announced; a caller's object may not outlive the call.
  const Entry* e = Lookup(asset.assetPath());
  if (e && e->asset.get() == &asset) assetLoaded.Raise(asset);
}

// A missing kind falls back to the request's default maker if there is one. A kind that is present
// but not a string or not known is an error even then, and the result is null.
std::unique_ptr<ConfigAsset> ConfigAssets::Make(const engine::Json& fields, const KindRequest& req, ConfigReader& reader,
                                                const std::string& field) {
  const ConfigKinds& kinds = ctx_.Service<ConfigKinds>();
  auto k = fields.find("kind");
  if (k == fields.end()) {
    if (req.makeDefault) return req.makeDefault();
    reader.Error(field, "needs a \"kind\"; known kinds: " + kinds.KnownNames(req.family));
    return nullptr;
  }
  if (!k->is_string()) {
    reader.Error(field, "expected a kind name; known kinds: " + kinds.KnownNames(req.family));
    return nullptr;
  }
  const std::string& name = k->get_ref<const std::string&>();
  auto made = kinds.Create(req.family, name);
  if (!made) reader.Error(field, "unknown kind " + name + "; known kinds: " + kinds.KnownNames(req.family));
  return made;
}

ConfigAssets::Entry* ConfigAssets::Lookup(std::string_view path) {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : it->second;
}

// The index key is a view of the map's own key, so an entry must not be erased from entries_ while
// index_ still holds it.
ConfigAssets::Entry& ConfigAssets::Slot(std::string path) {
  auto [it, made] = entries_.try_emplace(std::move(path));
  if (made) index_.emplace(std::string_view(it->first), &it->second);
  return it->second;
}

// Serves a known path from its entry and otherwise loads the file once. Failures are remembered as
// missing, so later calls return null without trying the file again.
const ConfigAsset* ConfigAssets::FindAsset(std::string_view path, const KindRequest& req) {
  if (Entry* found = Lookup(path)) {
    Entry& e = *found;
    // Set while the asset's own fields are being read. If A refers to B and B back to A, the inner
    // request for A ends here with null instead of recursing forever.
    if (e.loading) {
      engine::log::ErrorF("Config asset {0} refers to itself", path);
      return nullptr;
    }
    return e.missing ? nullptr : e.asset.get();
  }
  // Map entries stay where they are while nested assets are added.
  Entry& e = Slot(std::string(path));
  const std::string file = DesignerDataPath(ctx_, std::string(path) + ".json");
  // The other clients of this process read the same file: parsed once for all of them. One look
  // at the file tells whether it is there and whether it changed.
  bool absent = true;
  // An empty path is never read and leaves absent true, so it ends as not found. A file that is
  // there but yields no document goes on, and may still get the default object below.
  std::shared_ptr<const engine::Json> doc = path.empty() ? nullptr : engine::ReadJsonDocument(ctx_, file, &absent);
  if (absent) {
    engine::log::ErrorF("Config asset {0} not found ({1})", path, file);
    e.missing = true;
    return nullptr;
  }
  ConfigReader reader(ctx_, file, std::string(path));
  const engine::Json none;
  const engine::Json& fields = doc ? *doc : none;
  bool readable = doc != nullptr;
  if (readable && !fields.is_object()) {
    reader.Error("", "a config asset is one JSON object");
    readable = false;
  }
  std::unique_ptr<ConfigAsset> made;
  if (readable)
    made = Make(fields, req, reader, "kind");
  else if (req.makeDefault)
    made = req.makeDefault();  // the defaults stand
  if (!made) {
    e.missing = true;
    return nullptr;
  }
  // An asset read from its fields alone is the same in every client that reads this document as
  // this class: the first one's clean load is copied.
  engine::LoadShare* share = readable && made->ReadsFieldsAlone() ? ctx_.loadShare() : nullptr;
  std::string shareKey;
  bool copied = false;
  if (share) {
    shareKey = SharedAssetKey(*doc, path, *made);
    if (auto known = share->Find<SharedAsset>(shareKey))
      if (std::unique_ptr<ConfigAsset> copy = known->asset->Clone()) {
        made = std::move(copy);
        copied = true;
      }
  }
  made->path_ = std::string(path);
  ConfigAsset& asset = *made;
  e.asset = std::move(made);
  // The entry holds the object before its fields are read, so a nested reference back to it meets
  // the loading flag. The flag is down again before listeners are told, and they can look the
  // asset up.
  e.loading = true;
  // A copy already has its fields, but OnLoaded and the announcement below still run for it in
  // this client.
  if (readable && !copied) Fill(asset, fields, reader);
  asset.OnLoaded();
  e.loading = false;
  if (share && !copied && reader.fieldsAlone())
    if (std::unique_ptr<ConfigAsset> kept = asset.Clone())
      share->Add<SharedAsset>(shareKey, std::make_shared<const SharedAsset>(SharedAsset{doc, std::move(kept)}));
  assetLoaded.Raise(asset);
  return &asset;
}

const ConfigAsset* ConfigAssets::LoadInline(const engine::Json& fields, ConfigReader& reader, const std::string& field,
                                            const KindRequest& req) {
  // Checked before an object is made or a frame entered, so refusing leaves nothing to undo.
  if (reader.depth() > kMaxInlineDepth) {
    reader.Error(field, "inline config assets nest too deep");
    return nullptr;
  }
  auto made = Make(fields, req, reader, field);
  if (!made) return nullptr;
  const std::string where = reader.Where(field);
  // The owner's path and the field's place name the inline asset: field "voice" of "roles/a"
  // becomes "roles/a#voice". Without an asset path the file name stands in.
  std::string path = (reader.assetPath().empty() ? reader.file() : reader.assetPath()) + "#" + where;
  // Reading the owner again reads into the same object, so what holds it stays valid.
  Entry* known = Lookup(path);
  ConfigAsset* old = known ? known->asset.get() : nullptr;
  ConfigAsset* asset = old;
  const ConfigAsset* fresh = made.get();
  // The newly made object is needed to learn the class. If the kept object has the same class, the
  // new one is dropped and the old one filled; otherwise Put replaces it and pointers to the old
  // one end there.
  if (!old || typeid(*old) != typeid(*fresh)) {
    made->path_ = path;
    asset = made.get();
    Put(path, std::move(made));
  }
  Entry& e = *Lookup(path);
  e.missing = false;
  e.loading = true;
  reader.Enter(where);
  Fill(*asset, fields, reader);
  asset->OnLoaded();
  e.loading = false;
  assetLoaded.Raise(*asset);
  return asset;
}

void ConfigAssets::Put(std::string path, std::unique_ptr<ConfigAsset> asset) {
  // Raised while the old object still exists, so listeners can let go of it; the assignment below
  // destroys it.
  if (Entry* known = Lookup(path); known && known->asset) assetWithdrawn.Raise(*known->asset);
  Entry& e = Slot(std::move(path));
  e.asset = std::move(asset);
  e.missing = false;
  e.loading = false;
}

std::vector<std::string> ConfigAssets::AssetPathsUnder(std::string_view folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::string base(folder);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const fs::path dir = DesignerDataPath(ctx_, base);
  std::error_code ec;
  if (base.empty() || !fs::is_directory(dir, ec)) {
    engine::log::ErrorF("Config folder {0} not found ({1})", folder, dir.string());
    return out;
  }
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".json") continue;
    // The iterator's paths begin with `dir` itself: no need to ask the file system.
    out.push_back(base + "/" + it->path().lexically_relative(dir).replace_extension().generic_string());
  }
  // Directory order differs between machines; every client must register in the same order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace foundation
