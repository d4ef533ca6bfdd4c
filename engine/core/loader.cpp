#include "engine/core/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <typeinfo>

#include "engine/core/context.h"
#include "engine/core/load_share.h"
#include "engine/core/prepared_tree.h"

namespace engine {

bool ReadJsonFile(const std::string& path, Json& out) {
  // The file's bytes straight into one buffer of its size, without the streams' set-up (the first
  // client of a process reads hundreds of files). What cannot be read (a folder) reads as empty.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log::ErrorF("Cannot open {0}", path);
    return false;
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  out = Json::parse(text, nullptr, false, true);
  if (out.is_discarded()) {
    log::ErrorF("Malformed JSON in {0}", path);
    out = Json();
    return false;
  }
  return true;
}

std::unique_ptr<Component> ComponentRegistry::Create(std::string_view typeName) const {
  const Factory* f = FindFactory(typeName);
  return f ? (*f)() : nullptr;
}

const ComponentRegistry::Entry* ComponentRegistry::Find(std::string_view typeName) const {
  auto it = factories_.find(typeName);
  return it == factories_.end() ? nullptr : &*it;
}

const ComponentRegistry::Factory* ComponentRegistry::FindFactory(std::string_view typeName) const {
  const Entry* e = Find(typeName);
  return e ? &e->second : nullptr;
}

const std::string* ComponentRegistry::FindName(std::string_view typeName) const {
  const Entry* e = Find(typeName);
  return e ? &e->first : nullptr;
}

size_t LoadScope::EnterNode(std::string_view name) {
  const size_t mark = nodePath_.size();
  if (mark) nodePath_ += '/';
  nodePath_ += name;
  nodePathKeptValid_ = false;
  return mark;
}

void LoadScope::Error(std::string_view field, std::string_view message) {
  ++errors_;
  log::ErrorF("{0}: node '{1}', field '{2}': {3}", *file_, nodePath_, field, message);
}

void LoadScope::Warning(std::string_view field, std::string_view message) {
  log::WarningF("{0}: node '{1}', field '{2}': {3}", *file_, nodePath_, field, message);
}

namespace {
// A field name as the object's tree compares it (bytes as unsigned, then length, as std::string
// does), with the short names of designer data compared in line rather than by a call to memcmp
// at every step down the tree. The name is a C string: its end is found on the way, without a
// strlen first (most steps are decided by the first byte).
struct FieldName {
  const char* p;
};
int Compare(const std::string& s, FieldName k) {
  const char* a = s.data();
  // Both end in a NUL, the smallest byte, which also orders an empty string first.
  if (a[0] != k.p[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(k.p[0]) ? -1 : 1;
  const size_t n = s.size();
  for (size_t i = 0;; ++i) {
    const auto c = static_cast<unsigned char>(k.p[i]);
    if (i == n) return c == 0 ? 0 : -1;
    if (c == 0) return 1;
    const auto b = static_cast<unsigned char>(a[i]);
    if (b != c) return b < c ? -1 : 1;
  }
}
[[maybe_unused]] bool operator<(const std::string& s, FieldName k) { return Compare(s, k) < 0; }
[[maybe_unused]] bool operator<(FieldName k, const std::string& s) { return Compare(s, k) > 0; }

const Json* Find(const Json& f, const char* key) {
  if (!f.is_object()) return nullptr;
  // In the object itself, without the JSON's iterators around the map's.
  const Json::object_t& object = f.get_ref<const Json::object_t&>();
  auto it = object.find(FieldName{key});
  return it == object.end() ? nullptr : &it->second;
}
bool Floats(const Json& v, float* out, size_t n, size_t minN) {
  if (!v.is_array()) return false;
  const Json::array_t& a = v.get_ref<const Json::array_t&>();
  if (a.size() < minN || a.size() > n) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // As get<float> converts each kind of number, without its call.
    const Json& e = a[i];
    switch (e.type()) {
      case Json::value_t::number_float:
        out[i] = static_cast<float>(*e.get_ptr<const Json::number_float_t*>());
        break;
      case Json::value_t::number_integer:
        out[i] = static_cast<float>(*e.get_ptr<const Json::number_integer_t*>());
        break;
      case Json::value_t::number_unsigned:
        out[i] = static_cast<float>(*e.get_ptr<const Json::number_unsigned_t*>());
        break;
      default:
        return false;
    }
  }
  return true;
}
// The value rules of the reads below, without the report (a tree's preparation checks with them).
bool ParseString(const Json& v, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_string()) return false;
  // Into the string's own storage, without a copy made first.
  out = v.get_ref<const std::string&>();
  return true;
}
bool ParseVector3(const Json& v, Vector3& out) {
  float a[3] = {0, 0, 0};
  if (!Floats(v, a, 3, 2)) return false;
  out = {a[0], a[1], a[2]};
  return true;
}
bool ParseQuaternion(const Json& v, Quaternion& out) {
  float a[4] = {0, 0, 0, 1};
  if (v.is_array() && v.size() == 4 && Floats(v, a, 4, 4)) {
    out = Quaternion(a[0], a[1], a[2], a[3]).normalized();
    return true;
  }
  if (!Floats(v, a, 3, 3)) return false;
  out = Quaternion::Euler(a[0], a[1], a[2]);
  return true;
}
}  // namespace

// The keys of one component's fields object of a prepared tree, pointing into its document (which
// never changes): a read asks a filter of the keys' first two bytes, which turns most names away
// at once (components ask for many fields a designer left out), and compares the few that pass
// as the object's own search does. Made once with the tree, then only read by any client.
struct FieldTable {
  // The names lie side by side in the table's own buffer, rather than one in each node of the
  // object's map: a search reads a line or two of the table, not the nodes of names that only
  // begin alike (the value found is read from its node anyway).
  struct Key {
    uint16_t head = 0;  // its first two bytes, as Head gives them
    uint32_t size = 0;
    const char* data = nullptr;  // in `names`
    const Json* value = nullptr;
  };
  const Json* object = nullptr;
  uint64_t filter[4] = {};
  // In map order, without the names holding a NUL: those equal no name asked, which ends there.
  std::vector<Key> keys;
  std::string names;
  // In a component's table, the objects nested in its fields (in lists or objects, at any depth)
  // by address, each with a table of its own: a component reading the items of a list finds their
  // fields the same way. The document holds them where they are while the tree lives.
  std::vector<std::pair<const Json*, std::unique_ptr<const FieldTable>>> nested;

  // The first two bytes; past a NUL nothing is read (an empty name's second byte is taken as 0).
  static uint16_t Head(const char* k) {
    const auto a = static_cast<unsigned char>(k[0]);
    const unsigned b = a ? static_cast<unsigned char>(k[1]) : 0u;
    return static_cast<uint16_t>(a | b << 8);
  }
  static unsigned Bit(uint16_t head) { return ((head & 255u) * 7u + (head >> 8)) & 255u; }
  explicit FieldTable(const Json& o) : object(&o) {
    const Json::object_t& m = o.get_ref<const Json::object_t&>();
    size_t bytes = 0;
    for (const auto& entry : m) bytes += entry.first.size();
    // Never grown past this, so the keys' names stay where they were put.
    names.reserve(bytes);
    keys.reserve(m.size());
    for (const auto& [name, value] : m) {
      if (name.find('\0') != std::string::npos) continue;
      Key k;
      k.head = Head(name.c_str());
      k.size = static_cast<uint32_t>(name.size());
      k.data = names.data() + names.size();
      k.value = &value;
      names += name;
      keys.push_back(k);
      const unsigned bit = Bit(k.head);
      filter[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
  }
  // Its keys point into its own buffer.
  FieldTable(const FieldTable&) = delete;
  FieldTable& operator=(const FieldTable&) = delete;
  // The table of the whole fields object with those of everything nested in it.
  static std::unique_ptr<const FieldTable> WithNested(const Json& o) {
    auto t = std::make_unique<FieldTable>(o);
    AddNested(o, t->nested);
    std::sort(t->nested.begin(), t->nested.end(),
              [](const auto& a, const auto& b) { return std::less<const Json*>()(a.first, b.first); });
    return t;
  }
  static void AddNested(const Json& v, std::vector<std::pair<const Json*, std::unique_ptr<const FieldTable>>>& out) {
    if (v.is_object()) {
      for (const auto& [name, e] : v.get_ref<const Json::object_t&>()) {
        if (e.is_object()) out.emplace_back(&e, std::make_unique<const FieldTable>(e));
        AddNested(e, out);
      }
    } else if (v.is_array()) {
      for (const Json& e : v.get_ref<const Json::array_t&>()) {
        if (e.is_object()) out.emplace_back(&e, std::make_unique<const FieldTable>(e));
        AddNested(e, out);
      }
    }
  }
  const FieldTable* NestedTable(const Json* o) const {
    auto it = std::lower_bound(nested.begin(), nested.end(), o,
                               [](const auto& e, const Json* p) { return std::less<const Json*>()(e.first, p); });
    return it != nested.end() && it->first == o ? it->second.get() : nullptr;
  }
  // Whether the filter lets `key` pass, with its first two bytes for Search.
  bool MayHold(const char* key, uint16_t& head) const {
    head = Head(key);
    const unsigned bit = Bit(head);
    return filter[bit >> 6] & (uint64_t{1} << (bit & 63));
  }
  const Json* Find(const char* key) const {
    uint16_t head;
    return MayHold(key, head) ? Search(key, head) : nullptr;
  }
  [[gnu::noinline]] const Json* Search(const char* key, uint16_t head) const {
    for (const Key& k : keys) {
      // The first byte that differs stops the comparison, at the latest where the asked name ends.
      if (k.head != head) continue;
      if (k.size < 2) return k.value;  // the head held all of both names and their ends
      size_t i = 2;
      while (i < k.size && key[i] == k.data[i]) ++i;
      if (i == k.size && key[i] == 0) return k.value;
    }
    return nullptr;
  }
};

namespace {
// A name asked of anything but a component's own fields: an object nested in them, or no
// prepared fields at all.
[[gnu::noinline]] const Json* FindElsewhere(const FieldTable* t, const Json& f, const char* key) {
  if (t && !t->nested.empty())
    if (const FieldTable* n = t->NestedTable(&f)) return n->Find(key);
  return Find(f, key);
}
// LoadScope::FindField, in line in the reads here: a name that the component's table turns away
// costs no call, most reads being of fields a designer left out.
[[gnu::always_inline]] inline const Json* FindIn(const FieldTable* t, const Json& f, const char* key) {
  uint16_t head;
  if (t && &f == t->object) return t->MayHold(key, head) ? t->Search(key, head) : nullptr;
  return FindElsewhere(t, f, key);
}
}  // namespace

std::string LoadScope::Field::Name() const {
  std::string s;
  AppendTo(s);
  return s;
}

void LoadScope::Field::AppendTo(std::string& out) const {
  out += key();
  if (index == kWhole) return;
  out += '[';
  out += std::to_string(index);
  out += ']';
}

const Json* LoadScope::FindField(const Json& f, const char* key) const {
  return FindIn(fields_, f, key);
}

// Each typed read finds its value and reads it as the matching ReadValue does.
#define ENGINE_LOADSCOPE_READ(T)                                  \
  bool LoadScope::Read(const Json& f, const char* key, T& out) { \
    const Json* v = FindIn(fields_, f, key);                      \
    return v && ReadValue(*v, Field{key}, out);                   \
  }
ENGINE_LOADSCOPE_READ(bool)
ENGINE_LOADSCOPE_READ(int)
ENGINE_LOADSCOPE_READ(int64_t)
ENGINE_LOADSCOPE_READ(uint8_t)
ENGINE_LOADSCOPE_READ(float)
ENGINE_LOADSCOPE_READ(double)
ENGINE_LOADSCOPE_READ(std::string)
ENGINE_LOADSCOPE_READ(Vector2)
ENGINE_LOADSCOPE_READ(Vector3)
ENGINE_LOADSCOPE_READ(Vector2Int)
ENGINE_LOADSCOPE_READ(Quaternion)
ENGINE_LOADSCOPE_READ(Color)
ENGINE_LOADSCOPE_READ(Rect)
#undef ENGINE_LOADSCOPE_READ

bool LoadScope::ReadValue(const Json& v, const Field& field, bool& out) {
  if (!v.is_boolean()) return Error(field.Name(), "expected true or false"), false;
  out = v.get<bool>();
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, int& out) {
  if (!v.is_number_integer()) return Error(field.Name(), "expected an integer"), false;
  int64_t x = v.get<int64_t>();
  if (x < INT32_MIN || x > INT32_MAX) return Error(field.Name(), "integer out of range"), false;
  out = static_cast<int>(x);
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, int64_t& out) {
  if (!v.is_number_integer()) return Error(field.Name(), "expected an integer"), false;
  out = v.get<int64_t>();
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, uint8_t& out) {
  int x = out;
  if (!ReadValue(v, field, x)) return false;
  if (x < 0 || x > 255) return Error(field.Name(), "expected a byte 0..255"), false;
  out = static_cast<uint8_t>(x);
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, float& out) {
  if (!v.is_number()) return Error(field.Name(), "expected a number"), false;
  out = v.get<float>();
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, double& out) {
  if (!v.is_number()) return Error(field.Name(), "expected a number"), false;
  out = v.get<double>();
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, std::string& out) {
  if (!ParseString(v, out)) return Error(field.Name(), "expected a string"), false;
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, Vector2& out) {
  float a[2];
  if (!Floats(v, a, 2, 2)) return Error(field.Name(), "expected [x, y]"), false;
  out = {a[0], a[1]};
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, Vector3& out) {
  if (!ParseVector3(v, out)) return Error(field.Name(), "expected [x, y, z]"), false;
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, Vector2Int& out) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
    return Error(field.Name(), "expected [x, y] integers"), false;
  out = {v[0].get<int>(), v[1].get<int>()};
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, Quaternion& out) {
  if (!ParseQuaternion(v, out)) return Error(field.Name(), "expected Euler angles [x, y, z]"), false;
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, Color& out) {
  if (v.is_string()) {
    Color c;
    if (!Color::TryParseHtml(v.get_ref<const std::string&>().c_str(), c))
      return Error(field.Name(), "expected a colour"), false;
    out = c;
    return true;
  }
  float a[4] = {0, 0, 0, 1};
  if (!Floats(v, a, 4, 3)) return Error(field.Name(), "expected [r, g, b, a]"), false;
  out = {a[0], a[1], a[2], a[3]};
  return true;
}

bool LoadScope::ReadValue(const Json& v, const Field& field, Rect& out) {
  float a[4];
  if (!Floats(v, a, 4, 4)) return Error(field.Name(), "expected [x, y, width, height]"), false;
  out = {a[0], a[1], a[2], a[3]};
  return true;
}

bool LoadScope::ReadNonNegative(const Json& f, const char* key, float& out) {
  float v = out;
  if (!Read(f, key, v)) return false;
  if (!(v >= 0)) return Error(key, "must not be negative"), false;
  out = v;
  return true;
}

bool LoadScope::ReadNonNegative(const Json& f, const char* key, Vector3& out) {
  Vector3 v = out;
  if (!Read(f, key, v)) return false;
  if (!(v.x >= 0 && v.y >= 0 && v.z >= 0)) return Error(key, "must not be negative"), false;
  out = v;
  return true;
}

bool LoadScope::ReadLayerMask(const Json& f, const char* key, int& out) {
  const Json* v = FindField(f, key);
  if (!v) return false;
  if (v->is_number_integer()) {
    out = static_cast<int>(v->get<int64_t>());
    return true;
  }
  if (!v->is_array()) return Error(key, "expected a mask or an array of layer names"), false;
  int mask = 0;
  for (auto& e : *v) {
    if (!e.is_string()) return Error(key, "expected layer names"), false;
    int l = ctx_.layers().NameToLayer(e.get_ref<const std::string&>());
    if (l < 0) return Error(key, "unknown layer " + e.get_ref<const std::string&>()), false;
    mask |= 1 << l;
  }
  out = mask;
  return true;
}

void LoadScope::EnumError(const char* key, const Json& value, const std::vector<std::string_view>& allowed) {
  std::string msg = "unknown value " + value.dump() + "; expected one of ";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i) msg += ", ";
    msg += allowed[i];
  }
  Error(key, msg);
}

LoadScope::Text LoadScope::Keep(std::string_view s) {
  // Room for the few references most trees hold, in one allocation.
  if (texts_.empty()) texts_.reserve(192);
  const Text t{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(s.size())};
  texts_ += s;
  return t;
}

LoadScope::Text LoadScope::KeepNodePath() {
  if (!nodePathKeptValid_) {
    nodePathKept_ = Keep(nodePath_);
    nodePathKeptValid_ = true;
  }
  return nodePathKept_;
}

void LoadScope::ReadNodeRef(const Json& f, const char* key, Ref<Node>& out) {
  if (const Json* v = FindField(f, key)) AddNodeFixup(*v, Field{key}, out);
}

void LoadScope::ReadNodeRefAt(const Json& a, const char* key, size_t index, Ref<Node>& out) {
  if (a.is_array() && index < a.size()) AddNodeFixup(a[index], Field{key, index}, out);
}

void LoadScope::AddNodeFixup(const Json& v, const Field& field, Ref<Node>& out) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    Error(field.Name(), "expected a node path");
    return;
  }
  // Most trees hold a reference or two: room for a few, kept below the size the allocator serves
  // from its slow large-chunk path.
  if (fixups_.empty()) fixups_.reserve(4);
  Fixup& fx = fixups_.emplace_back();
  fx.path = Keep(v.get_ref<const std::string&>());
  fx.field.at = static_cast<uint32_t>(texts_.size());
  field.AppendTo(texts_);
  fx.field.size = static_cast<uint32_t>(texts_.size() - fx.field.at);
  fx.nodePath = KeepNodePath();
  fx.root = root_;
  fx.node = &out;
}

void LoadScope::AddComponentFixup(const Json& v, const Field& field, Binder bind) {
  if (v.is_null()) return;
  std::string_view path, type;
  if (v.is_string()) {
    path = v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    const Json* node = Find(v, "node");
    const Json* ty = Find(v, "type");
    if ((node && !node->is_string()) || (ty && !ty->is_string())) {
      Error(field.Name(), "expected a node path or {\"node\": path, \"type\": component type}");
      return;
    }
    if (node) path = node->get_ref<const std::string&>();
    if (ty) type = ty->get_ref<const std::string&>();
  } else {
    Error(field.Name(), "expected a node path or {\"node\": path, \"type\": component type}");
    return;
  }
  if (!type.empty() && !ctx_.componentTypes().Has(type)) {
    Error(field.Name(), "unknown component type " + std::string(type));
    return;
  }
  if (fixups_.empty()) fixups_.reserve(4);
  Fixup& fx = fixups_.emplace_back();
  fx.path = Keep(path);
  if (!type.empty()) fx.componentType = Keep(type);
  fx.field.at = static_cast<uint32_t>(texts_.size());
  field.AppendTo(texts_);
  fx.field.size = static_cast<uint32_t>(texts_.size() - fx.field.at);
  fx.nodePath = KeepNodePath();
  fx.root = root_;
  fx.component = bind;
}

namespace {
// Components made in code carry no type name; those are compared by their class.
bool IsOfType(Context& ctx, const Component& c, std::string_view type) {
  if (!c.typeName().empty()) return c.typeName() == type;
  const auto probe = ctx.componentTypes().Create(type);
  const Component* p = probe.get();
  return p && typeid(*p) == typeid(c);
}
}  // namespace

void LoadScope::ResolveReferences() {
  if (fixups_.empty()) return;  // most nested templates refer to nothing
  // Only a report names the node a reference was read on: the path is set for it alone, and the
  // scope's own put back once all are resolved.
  std::string saved;
  bool reported = false;
  auto report = [&](const Fixup& fx, std::string_view field, const std::string& message) {
    if (!reported) saved = nodePath_;
    reported = true;
    nodePath_.assign(View(fx.nodePath));
    Error(field, message);
  };
  for (auto& fx : fixups_) {
    const std::string_view path = View(fx.path), field = View(fx.field), type = View(fx.componentType);
    // A scene file's roots are resolved together once all are built, each against its own tree.
    Node* root = fx.root ? fx.root : root_;
    Node* n = nullptr;
    if (root) n = path.empty() || path == "." ? root : root->Find(path);
    if (!n) {
      report(fx, field, "no node at path " + std::string(path));
      continue;
    }
    if (fx.node) {
      *fx.node = Ref<Node>(n);
      continue;
    }
    bool bound = false;
    for (auto& c : n->components()) {
      if (c->destroyRequested() || (!type.empty() && !IsOfType(ctx_, *c, type))) continue;
      if (fx.component.bind(c.get(), fx.component.out)) {
        bound = true;
        break;
      }
    }
    if (!bound)
      report(fx, field,
             "no component " + (type.empty() ? std::string("of the field's type") : std::string(type)) + " on node " +
                 (path.empty() ? std::string(".") : std::string(path)));
  }
  if (reported) nodePath_ = std::move(saved);
  fixups_.clear();
  texts_.clear();
  nodePathKeptValid_ = false;
}

namespace {

// A node read once: what BuildNode finds in the JSON by key, parsed and checked. Component fields
// stay JSON (each component reads its own), pointed to in the tree's document.
struct ReadNode {
  struct Part {
    uint32_t type = 0;   // in the tree's type names
    uint32_t index = 0;  // its place in the node's "components", for reports
    bool enabled = true;
    const Json* fields = nullptr;
    std::unique_ptr<const FieldTable> table;  // of `fields`
  };
  std::string name = "Node";
  std::string templateName;
  uint32_t templateIndex = 0;  // in the tree's template names, when it has one
  bool hasTag = false;
  std::string tag;
  int layer = -1;      // a layer by number, or
  int layerName = -1;  // one by name, in the tree's layer names
  bool hasPosition = false, hasRotation = false, hasScale = false;
  Vector3 position;
  Quaternion rotation;
  Vector3 scale;
  bool inactive = false;
  std::vector<Part> parts;
  std::vector<ReadNode> children;
};

// Trees read once (node fields parsed and checked, component types and layers named, component
// fields pointing into the JSON): nothing in one belongs to a context, so the clients sharing
// their loading build their own nodes from one, kept in their LoadShare.
struct PreparedTree {
  // What the sources and every component's fields point into; null when the caller keeps them.
  std::shared_ptr<const Json> document;
  std::vector<std::string> types;
  std::vector<std::string> layers;
  std::vector<std::string> templates;
  std::vector<const Json*> sources;
  // Per source; none where the source holds a fault of its nodes' own fields, which is then
  // walked as JSON with its reports at every build.
  std::vector<std::unique_ptr<const ReadNode>> roots;
};

// A prepared tree's names as one context knows them: component factories and layers.
struct PreparedInContext {
  std::shared_ptr<const PreparedTree> tree;
  std::vector<const ComponentRegistry::Factory*> factories;
  // The registry's names of the types, which the components built here are named by.
  std::vector<const std::string*> typeNames;
  std::vector<int> layers;
  // The catalogue's entries of the nested templates: an entry stays where it is while its
  // catalogue lives, one added anew under its name taking its place.
  std::vector<const TemplateCatalogue::Entry*> templates;
  // Every name was found, so the answers may be kept (a missing one is reported at every build
  // and looked for again: a type registered later is then found).
  bool complete = false;
};

}  // namespace

// A template's tree as its context builds it: the preparation with its names here.
struct PreparedNode {
  PreparedInContext use;
};

namespace {
Node* BuildNode(const Json& tree, LoadScope& scope, Node* parent, int depth, bool isRoot);
Node* BuildPrepared(const ReadNode& p, const PreparedInContext& use, LoadScope& scope, Node* parent, int depth,
                    bool isRoot);

uint32_t NameIndex(std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) it = names.insert(names.end(), name);
  return static_cast<uint32_t>(it - names.begin());
}

// False when BuildNode would report anything of the node's own fields but an unknown component
// type or layer name (those depend on the context; the build reports them as BuildNode does).
// Component fields are the components' and read per instance.
bool Prepare(const Json& tree, PreparedTree& t, ReadNode& out) {
  if (!tree.is_object()) return false;
  if (const Json* v = Find(tree, "name"); v && !ParseString(*v, out.name)) return false;
  if (const Json* v = Find(tree, "template"); v && !ParseString(*v, out.templateName)) return false;
  if (!out.templateName.empty()) out.templateIndex = NameIndex(t.templates, out.templateName);
  if (const Json* v = Find(tree, "tag")) {
    if (!ParseString(*v, out.tag)) return false;
    out.hasTag = true;
  }
  if (const Json* v = Find(tree, "layer")) {
    if (v->is_string()) {
      out.layerName = static_cast<int>(NameIndex(t.layers, v->get_ref<const std::string&>()));
    } else if (v->is_number_integer() && v->get<int>() >= 0 && v->get<int>() < 32) {
      out.layer = v->get<int>();
    } else {
      return false;
    }
  }
  if (const Json* v = Find(tree, "position")) {
    if (!ParseVector3(*v, out.position)) return false;
    out.hasPosition = true;
  }
  if (const Json* v = Find(tree, "rotation")) {
    if (!ParseQuaternion(*v, out.rotation)) return false;
    out.hasRotation = true;
  }
  if (const Json* v = Find(tree, "scale")) {
    if (!ParseVector3(*v, out.scale)) return false;
    out.hasScale = true;
  }
  if (const Json* v = Find(tree, "components")) {
    if (!v->is_array()) return false;
    out.parts.reserve(v->size());
    for (size_t i = 0; i < v->size(); ++i) {
      const Json& cj = (*v)[i];
      ReadNode::Part part;
      if (!cj.is_object()) return false;
      const Json* ty = Find(cj, "type");
      std::string type;
      if (!ty || !ParseString(*ty, type)) return false;
      part.type = NameIndex(t.types, type);
      part.index = static_cast<uint32_t>(i);
      if (const Json* e = Find(cj, "enabled")) {
        if (!e->is_boolean()) return false;
        part.enabled = e->get<bool>();
      }
      part.fields = &cj;
      part.table = FieldTable::WithNested(cj);
      out.parts.push_back(std::move(part));
    }
  }
  if (const Json* v = Find(tree, "children")) {
    if (!v->is_array()) return false;
    out.children.resize(v->size());
    for (size_t i = 0; i < v->size(); ++i)
      if (!Prepare((*v)[i], t, out.children[i])) return false;
  }
  if (const Json* v = Find(tree, "active")) {
    if (!v->is_boolean()) return false;
    out.inactive = !v->get<bool>();
  }
  return true;
}

std::shared_ptr<const PreparedTree> MakePrepared(std::shared_ptr<const Json> document, std::span<const Json* const> sources) {
  auto t = std::make_shared<PreparedTree>();
  t->document = std::move(document);
  t->sources.assign(sources.begin(), sources.end());
  t->roots.reserve(sources.size());
  for (const Json* src : sources) {
    auto p = std::make_unique<ReadNode>();
    // A failed preparation may have named types or layers already: harmless, they are only looked up.
    t->roots.push_back(Prepare(*src, *t, *p) ? std::move(p) : nullptr);
  }
  return t;
}

// The preparation of `sources` inside `document`, from the context's share when it has one.
std::shared_ptr<const PreparedTree> SharedPrepared(Context& ctx, const std::shared_ptr<const Json>& document,
                                                   std::span<const Json* const> sources) {
  LoadShare* share = document ? ctx.loadShare() : nullptr;
  if (!share) return MakePrepared(document, sources);
  // A document never changes once parsed, and the kept preparation holds it alive: its address
  // with the sources' place and count name the preparation (a file written since is another document).
  // Their bytes as they stand, made into one key without formatting.
  const uintptr_t parts[3] = {reinterpret_cast<uintptr_t>(document.get()),
                              reinterpret_cast<uintptr_t>(sources.empty() ? nullptr : sources[0]), sources.size()};
  const std::string key(reinterpret_cast<const char*>(parts), sizeof parts);
  if (auto known = share->Find<PreparedTree>(key)) return known;
  return share->Add<PreparedTree>(key, MakePrepared(document, sources));
}

PreparedInContext Resolve(Context& ctx, std::shared_ptr<const PreparedTree> tree) {
  PreparedInContext use;
  use.complete = true;
  use.factories.reserve(tree->types.size());
  use.typeNames.reserve(tree->types.size());
  for (const std::string& type : tree->types) {
    const ComponentRegistry::Entry* found = ctx.componentTypes().Find(type);
    use.factories.push_back(found ? &found->second : nullptr);
    use.typeNames.push_back(found ? &found->first : nullptr);
    use.complete = use.complete && use.factories.back();
  }
  use.layers.reserve(tree->layers.size());
  for (const std::string& layer : tree->layers) {
    use.layers.push_back(ctx.layers().NameToLayer(layer));
    use.complete = use.complete && use.layers.back() >= 0;
  }
  use.templates.reserve(tree->templates.size());
  for (const std::string& name : tree->templates) {
    use.templates.push_back(ctx.templates().Find(name));
    use.complete = use.complete && use.templates.back();
  }
  use.tree = std::move(tree);
  return use;
}

std::shared_ptr<const PreparedNode> PreparedOf(Context& ctx, const TemplateCatalogue::Entry& e) {
  TemplateCatalogue::Entry::Prepared& p = e.prepared;
  if (!p.tried) {
    p.tried = true;
    auto made = std::make_shared<PreparedNode>();
    const Json* root = e.document ? e.document.get() : &e.tree;
    made->use = Resolve(ctx, SharedPrepared(ctx, e.document, std::span<const Json* const>(&root, 1)));
    p.node = std::move(made);
  } else if (!p.node->use.complete) {
    auto again = std::make_shared<PreparedNode>(*p.node);
    again->use = Resolve(ctx, again->use.tree);
    p.node = std::move(again);
  }
  return p.node;
}

// A nested template's tree, read in a scope of its own file.
Node* BuildEntry(const TemplateCatalogue::Entry& e, LoadScope& scope, Node* parent, int depth) {
  // Held for the build: a nested instance of the same template may replace the entry's.
  const std::shared_ptr<const PreparedNode> prepared = PreparedOf(scope.context(), e);
  const PreparedInContext& use = prepared->use;
  if (const ReadNode* p = use.tree->roots[0].get()) return BuildPrepared(*p, use, scope, parent, depth, true);
  return BuildNode(e.tree, scope, parent, depth, true);
}

// `known` is the catalogue's entry of `tmpl` when the caller has it.
Node* BuildTemplateNode(const std::string& tmpl, const std::string& name, LoadScope& scope, Node* parent, int depth,
                        const TemplateCatalogue::Entry* known = nullptr) {
  Context& ctx = scope.context();
  const TemplateCatalogue::Entry* e = known ? known : ctx.templates().Find(tmpl);
  if (!e) {
    scope.Error("template", "unknown template " + tmpl);
    return nullptr;
  }
  if (e->builder) {
    Node* node = ctx.CreateNode(name, parent);
    e->builder(*node);
    return node;
  }
  LoadScope inner(ctx, LoadScope::FileOf{e->file.empty() ? tmpl : e->file});
  Node* node = BuildEntry(*e, inner, parent, depth + 1);
  inner.ResolveReferences();
  return node;
}

// BuildNode's steps in its order, from the prepared node.
Node* BuildPrepared(const ReadNode& p, const PreparedInContext& use, LoadScope& scope, Node* parent, int depth,
                    bool isRoot) {
  Context& ctx = scope.context();
  if (depth > 64) {
    scope.Error("template", "templates nest too deep");
    return nullptr;
  }
  const size_t pathMark = scope.EnterNode(p.name);

  Node* node = nullptr;
  if (!p.templateName.empty())
    node = BuildTemplateNode(p.templateName, p.name, scope, parent, depth, use.templates[p.templateIndex]);
  const bool nested = node != nullptr;
  if (nested)
    node->SetTemplateName(p.templateName);
  else
    node = ctx.CreateNode(p.name, parent);
  if (isRoot) scope.SetRoot(node);
  // A node made here has its name already; a nested template's root takes this one.
  if (nested && node->name() != p.name) node->SetName(p.name);
  if (p.hasTag) node->SetTag(p.tag);
  if (p.layerName >= 0) {
    const int l = use.layers[static_cast<size_t>(p.layerName)];
    if (l < 0)
      scope.Error("layer", "unknown layer " + use.tree->layers[static_cast<size_t>(p.layerName)]);
    else
      node->SetLayer(l);
  } else if (p.layer >= 0) {
    node->SetLayer(p.layer);
  }
  if (p.hasPosition) node->SetLocalPosition(p.position);
  if (p.hasRotation) node->SetLocalRotation(p.rotation);
  if (p.hasScale) node->SetLocalScale(p.scale);
  // Up to four more of a kind grow a list at most once anyway (the first one added makes room for four).
  if (p.parts.size() > 4 || p.children.size() > 4) node->ReserveMore(p.parts.size(), p.children.size());
  for (const ReadNode::Part& part : p.parts) {
    const ComponentRegistry::Factory* factory = use.factories[part.type];
    if (!factory) {
      scope.Error("components[" + std::to_string(part.index) + "].type",
                  "unknown component type " + use.tree->types[part.type]);
      continue;
    }
    auto comp = (*factory)();
    comp->SetTypeName(*use.typeNames[part.type]);
    comp->SetEnabled(part.enabled);
    Component& c = node->AddComponent(std::move(comp));
    const FieldTable* outer = scope.SetFieldTable(part.table.get());
    c.Load(*part.fields, scope);
    scope.SetFieldTable(outer);
  }
  for (const ReadNode& ch : p.children) BuildPrepared(ch, use, scope, node, depth, false);
  if (p.inactive) node->SetActive(false);
  scope.LeaveNode(pathMark);
  return node;
}

Node* BuildNode(const Json& tree, LoadScope& scope, Node* parent, int depth, bool isRoot) {
  Context& ctx = scope.context();
  if (!tree.is_object()) {
    scope.Error("node", "expected an object");
    return nullptr;
  }
  if (depth > 64) {
    scope.Error("template", "templates nest too deep");
    return nullptr;
  }
  std::string name = "Node";
  scope.Read(tree, "name", name);
  const size_t pathMark = scope.EnterNode(name);

  Node* node = nullptr;
  std::string tmpl;
  if (scope.Read(tree, "template", tmpl) && !tmpl.empty()) node = BuildTemplateNode(tmpl, name, scope, parent, depth);
  if (node)
    node->SetTemplateName(tmpl);
  else
    node = ctx.CreateNode(name, parent);
  if (isRoot) scope.SetRoot(node);
  node->SetName(name);

  std::string tag;
  if (scope.Read(tree, "tag", tag)) node->SetTag(tag);
  if (auto it = tree.find("layer"); it != tree.end()) {
    if (it->is_string()) {
      int l = ctx.layers().NameToLayer(it->get_ref<const std::string&>());
      if (l < 0)
        scope.Error("layer", "unknown layer " + it->get_ref<const std::string&>());
      else
        node->SetLayer(l);
    } else if (it->is_number_integer() && it->get<int>() >= 0 && it->get<int>() < 32) {
      node->SetLayer(it->get<int>());
    } else {
      scope.Error("layer", "expected a layer name or number 0..31");
    }
  }
  Vector3 p = node->localPosition();
  if (scope.Read(tree, "position", p)) node->SetLocalPosition(p);
  Quaternion q = node->localRotation();
  if (scope.Read(tree, "rotation", q)) node->SetLocalRotation(q);
  Vector3 s = node->localScale();
  if (scope.Read(tree, "scale", s)) node->SetLocalScale(s);

  if (auto it = tree.find("components"); it != tree.end()) {
    if (!it->is_array()) {
      scope.Error("components", "expected an array");
    } else {
      for (size_t i = 0; i < it->size(); ++i) {
        const Json& cj = (*it)[i];
        std::string type;
        if (!cj.is_object() || !scope.Read(cj, "type", type)) {
          scope.Error("components[" + std::to_string(i) + "]", "a component needs a type");
          continue;
        }
        const ComponentRegistry::Entry* found = ctx.componentTypes().Find(type);
        auto comp = found ? found->second() : nullptr;
        if (!comp) {
          scope.Error("components[" + std::to_string(i) + "].type", "unknown component type " + type);
          continue;
        }
        bool enabled = true;
        scope.Read(cj, "enabled", enabled);
        comp->SetTypeName(found->first);
        comp->SetEnabled(enabled);
        Component& c = node->AddComponent(std::move(comp));
        c.Load(cj, scope);
      }
    }
  }
  if (auto it = tree.find("children"); it != tree.end()) {
    if (!it->is_array()) {
      scope.Error("children", "expected an array");
    } else {
      for (const auto& ch : *it) BuildNode(ch, scope, node, depth, false);
    }
  }
  bool active = true;
  if (scope.Read(tree, "active", active) && !active) node->SetActive(false);
  scope.LeaveNode(pathMark);
  return node;
}
}  // namespace

Node* BuildNodeTree(const Json& tree, LoadScope& scope, Node* parent) {
  return BuildNode(tree, scope, parent, 0, true);
}

Node* BuildTemplateTree(const TemplateCatalogue::Entry& e, LoadScope& scope, Node* parent) {
  return BuildEntry(e, scope, parent, 0);
}

std::vector<Node*> BuildNodeTrees(const std::shared_ptr<const Json>& document, const Json& nodes, LoadScope& scope) {
  std::vector<Node*> roots;
  if (!nodes.is_array()) return roots;
  std::vector<const Json*> sources;
  sources.reserve(nodes.size());
  for (const Json& n : nodes) sources.push_back(&n);
  Context& ctx = scope.context();
  const PreparedInContext use = Resolve(ctx, SharedPrepared(ctx, document, sources));
  roots.reserve(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    const ReadNode* p = use.tree->roots[i].get();
    if (Node* r = p ? BuildPrepared(*p, use, scope, nullptr, 0, true) : BuildNode(*sources[i], scope, nullptr, 0, true))
      roots.push_back(r);
  }
  return roots;
}

void TemplateCatalogue::Add(std::string name, Json tree, std::string file) {
  entries_[std::move(name)] = Entry{std::move(tree), std::move(file), nullptr, nullptr};
}

void TemplateCatalogue::Add(std::string name, Builder builder) {
  entries_[std::move(name)] = Entry{Json(), {}, std::move(builder), nullptr};
}

const TemplateCatalogue::Entry* TemplateCatalogue::Find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

int TemplateCatalogue::LoadDirectory(Context& ctx, const std::string& dir, const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    log::ErrorF("Template folder {0} not found", dir);
    return 0;
  }
  int count = 0;
  for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    // Parsed once for all the clients of a process that share their loading; each keeps a copy.
    std::shared_ptr<const Json> tree = ReadJsonDocument(ctx, e.path().string());
    if (!tree) continue;
    // The iterator's paths begin with `dir` itself: no need to ask the file system.
    std::string rel = e.path().lexically_relative(dir).replace_extension().generic_string();
    std::string name = prefix + rel;
    Add(name, *tree, e.path().string());
    entries_[name].document = std::move(tree);
    ++count;
  }
  return count;
}

}  // namespace engine
