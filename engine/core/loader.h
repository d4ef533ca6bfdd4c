#pragma once
// Data-driven content: node trees (templates and scenes) in JSON, read through a component
// registry. Format of a node:
//   { "name": "Wall", "tag": "Untagged", "layer": "Default", "active": true,
//     "position": [x, y, z], "rotation": [ex, ey, ez], "scale": [x, y, z],
//     "components": [ { "type": "BoxCollider", "enabled": true, ...fields } ],
//     "children": [ ...nodes ], "template": "name of a template to instantiate here" }
// Fields refer to assets by path ("Templates/Bullet") and to nodes of the same tree by path from
// the tree's root ("Body/Head"), or to a component there by path and type. Errors name file,
// node and field; a bad node is skipped.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/cached_cast.h"
#include "engine/core/object.h"
#include "engine/math/quaternion.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {

class Context;
class Node;
class Component;

using Json = nlohmann::json;

struct FieldTable;

// One row of an enumeration's name table, for LoadScope::ReadEnum:
//   constexpr EnumName<Image::Type> kImageTypes[] = {{"Simple", Image::Type::Simple}, ...};
template <class E>
struct EnumName {
  std::string_view name;
  E value;
};

class ComponentRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Component>()>;
  // A class that keeps the base Start (no class on its way down overrides it; one whose Start
  // cannot be named here counts as overriding it).
  template <class T>
  static constexpr bool kKeepsBaseStart =
      requires { requires std::is_same_v<decltype(&T::Start), void (Component::*)()>; };
  template <class T>
  void Register(const std::string& typeName) {
    factories_[typeName] = [] {
      T* c = new T();
      // Its Start does nothing: the context only marks it started.
      if constexpr (kKeepsBaseStart<T>) c->droppedHooks_ |= T::kBaseStart;
      return std::unique_ptr<Component>(c);
    };
  }
  void Register(const std::string& typeName, Factory f) { factories_[typeName] = std::move(f); }
  bool Has(std::string_view typeName) const { return factories_.find(typeName) != factories_.end(); }
  std::unique_ptr<Component> Create(std::string_view typeName) const;
  // A registered type's factory and the registry's own copy of its name, both kept at their
  // addresses while the registry lives.
  using Entry = std::pair<const std::string, Factory>;
  const Entry* Find(std::string_view typeName) const;
  // The type's factory, or null.
  const Factory* FindFactory(std::string_view typeName) const;
  // The registry's name of a registered type, or null.
  const std::string* FindName(std::string_view typeName) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

// Reading context of one file: where errors are reported and node references resolved.
class LoadScope {
 public:
  LoadScope(Context& ctx, std::string file) : ctx_(ctx), ownFile_(std::move(file)), file_(&ownFile_) {}
  // A file name its owner keeps as long as the scope lives (a template's, in its catalogue).
  struct FileOf {
    const std::string& name;
  };
  LoadScope(Context& ctx, FileOf file) : ctx_(ctx), file_(&file.name) {}
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;
  Context& context() const { return ctx_; }
  const std::string& file() const { return *file_; }
  const std::string& nodePath() const { return nodePath_; }
  int errorCount() const { return errors_; }

  void Error(std::string_view field, std::string_view message);
  void Warning(std::string_view field, std::string_view message);

  // Typed reads. An absent key keeps the default and gives false; a wrong type reports an error,
  // keeps the default and gives false.
  bool Read(const Json& f, const char* key, bool& out);
  bool Read(const Json& f, const char* key, int& out);
  bool Read(const Json& f, const char* key, int64_t& out);
  bool Read(const Json& f, const char* key, uint8_t& out);
  bool Read(const Json& f, const char* key, float& out);
  bool Read(const Json& f, const char* key, double& out);
  bool Read(const Json& f, const char* key, std::string& out);
  bool Read(const Json& f, const char* key, Vector2& out);
  bool Read(const Json& f, const char* key, Vector3& out);
  bool Read(const Json& f, const char* key, Vector2Int& out);
  bool Read(const Json& f, const char* key, Quaternion& out);  // Euler degrees [x, y, z]
  bool Read(const Json& f, const char* key, Color& out);       // [r, g, b(, a)] or "#rrggbb"
  bool Read(const Json& f, const char* key, Rect& out);        // [x, y, w, h]
  // Each element is read where it stands in the array, an error naming it "key[i]"; the first bad
  // element is reported and the whole default kept.
  template <class T>
  bool Read(const Json& f, const char* key, std::vector<T>& out) {
    const Json* v = FindField(f, key);
    return v && ReadValue(*v, Field{key}, out);
  }
  // Sizes and distances: a negative value is reported and the default kept.
  bool ReadNonNegative(const Json& f, const char* key, float& out);
  bool ReadNonNegative(const Json& f, const char* key, Vector3& out);
  // A layer mask: an integer or an array of layer names.
  bool ReadLayerMask(const Json& f, const char* key, int& out);
  // An enumeration by its name in `names` (or by a number that is one of its values). An
  // unknown name is reported with the allowed names and the default kept.
  template <class E>
  bool ReadEnum(const Json& f, const char* key, E& out, std::span<const EnumName<E>> names) {
    const Json* it = FindField(f, key);
    if (!it) return false;
    if (it->is_string()) {
      const std::string& s = it->template get_ref<const std::string&>();
      for (const auto& n : names)
        if (n.name == s) {
          out = n.value;
          return true;
        }
    } else if (it->is_number_integer()) {
      const int64_t x = it->template get<int64_t>();
      for (const auto& n : names)
        if (static_cast<int64_t>(n.value) == x) {
          out = n.value;
          return true;
        }
    }
    std::vector<std::string_view> allowed;
    allowed.reserve(names.size());
    for (const auto& n : names) allowed.push_back(n.name);
    EnumError(key, *it, allowed);
    return false;
  }
  template <class E, size_t N>
  bool ReadEnum(const Json& f, const char* key, E& out, const EnumName<E> (&names)[N]) {
    return ReadEnum(f, key, out, std::span<const EnumName<E>>(names));
  }
  // A node of the tree being loaded, by path from its root; resolved once the tree is built.
  void ReadNodeRef(const Json& f, const char* key, Ref<Node>& out);
  // The same for element `index` of the array `a`, reported as "key[index]".
  void ReadNodeRefAt(const Json& a, const char* key, size_t index, Ref<Node>& out);
  // A component on a node of the tree being loaded: "Body/Head" (the first T there) or
  // {"node": "Body/Head", "type": "SpriteRenderer"} (the first T of that registered type);
  // resolved once the tree is built, like a node reference.
  template <class T>
  void ReadComponentRef(const Json& f, const char* key, Ref<T>& out) {
    if (const Json* v = FindField(f, key)) AddComponentFixup(*v, Field{key}, ComponentBinder<T>(out));
  }
  template <class T>
  void ReadComponentRefAt(const Json& a, const char* key, size_t index, Ref<T>& out) {
    if (a.is_array() && index < a.size()) AddComponentFixup(a[index], Field{key, index}, ComponentBinder<T>(out));
  }

  // Used by the tree builder.
  void SetNodePath(std::string p) {
    nodePath_ = std::move(p);
    nodePathKeptValid_ = false;
  }
  // A child named `name` of the current node becomes current, its path made in place (one buffer
  // for a whole tree, no copy per node); LeaveNode with the mark given goes back to the parent.
  size_t EnterNode(std::string_view name);
  void LeaveNode(size_t mark) {
    nodePath_.resize(mark);
    nodePathKeptValid_ = false;
  }
  void SetRoot(Node* root) { root_ = root; }
  // The fields of the component being loaded, their keys indexed once in a prepared tree: a read
  // from that very object looks its key up there. Gives the table it replaces.
  const FieldTable* SetFieldTable(const FieldTable* t) { return std::exchange(fields_, t); }
  void ResolveReferences();

 private:
  // A field's name in reports: "key", or "key[index]" for an element of the array at "key"; made
  // into text only when something is reported.
  struct Field {
    static constexpr size_t kWhole = static_cast<size_t>(-1);
    // A component's C-string name is measured only when something is reported.
    Field(const char* k, size_t i = kWhole) : cKey(k), index(i) {}
    Field(std::string_view k, size_t i) : view(k), index(i) {}
    const char* cKey = nullptr;
    std::string_view view;
    size_t index = kWhole;
    std::string_view key() const { return cKey ? std::string_view(cKey) : view; }
    std::string Name() const;
    void AppendTo(std::string& out) const;
  };
  // The value at `key` of the object `f`; null when `f` is no object or has no such key.
  const Json* FindField(const Json& f, const char* key) const;
  // The typed reads of a value found, reported under `field`.
  bool ReadValue(const Json& v, const Field& field, bool& out);
  bool ReadValue(const Json& v, const Field& field, int& out);
  bool ReadValue(const Json& v, const Field& field, int64_t& out);
  bool ReadValue(const Json& v, const Field& field, uint8_t& out);
  bool ReadValue(const Json& v, const Field& field, float& out);
  bool ReadValue(const Json& v, const Field& field, double& out);
  bool ReadValue(const Json& v, const Field& field, std::string& out);
  bool ReadValue(const Json& v, const Field& field, Vector2& out);
  bool ReadValue(const Json& v, const Field& field, Vector3& out);
  bool ReadValue(const Json& v, const Field& field, Vector2Int& out);
  bool ReadValue(const Json& v, const Field& field, Quaternion& out);
  bool ReadValue(const Json& v, const Field& field, Color& out);
  bool ReadValue(const Json& v, const Field& field, Rect& out);
  template <class T>
  bool ReadValue(const Json& v, const Field& field, std::vector<T>& out) {
    if (!v.is_array()) {
      Error(field.Name(), "expected an array");
      return false;
    }
    const Json::array_t& a = v.get_ref<const Json::array_t&>();
    // An element of an element is named under its own parent's name.
    std::string nested;
    if (field.index != Field::kWhole) nested = field.Name();
    std::vector<T> tmp;
    tmp.reserve(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      T e{};
      const Field element = field.index != Field::kWhole ? Field{std::string_view(nested), i}
                            : field.cKey                 ? Field{field.cKey, i}
                                                         : Field{field.view, i};
      if (!ReadValue(a[i], element, e)) return false;
      tmp.push_back(std::move(e));
    }
    out = std::move(tmp);
    return true;
  }
  // What a component reference is bound through: `bind` takes a candidate component and answers
  // whether it fits, stored then in the field at `out`. A plain pair, moved as bytes with its fixup.
  struct Binder {
    bool (*bind)(Component* candidate, void* out) = nullptr;
    void* out = nullptr;
  };
  template <class T>
  static Binder ComponentBinder(Ref<T>& out) {
    return {[](Component* c, void* o) {
              T* t = CachedCast<T>(c);
              *static_cast<Ref<T>*>(o) = Ref<T>(t);
              return t != nullptr;
            },
            &out};
  }

  Context& ctx_;
  std::string ownFile_;
  const std::string* file_;
  std::string nodePath_;
  void EnumError(const char* key, const Json& value, const std::vector<std::string_view>& allowed);
  void AddNodeFixup(const Json& v, const Field& field, Ref<Node>& out);
  void AddComponentFixup(const Json& v, const Field& field, Binder bind);

  Node* root_ = nullptr;
  const FieldTable* fields_ = nullptr;
  int errors_ = 0;
  // A stretch of texts_: the texts of all fixups of the scope live in one buffer.
  struct Text {
    uint32_t at = 0, size = 0;
  };
  Text Keep(std::string_view s);
  std::string_view View(Text t) const { return std::string_view(texts_).substr(t.at, t.size); }
  struct Fixup {
    Text path;
    Text field;
    Text nodePath;
    Node* root = nullptr;                       // the tree it was read in: paths are relative to it
    Ref<Node>* node = nullptr;                  // a node reference, or
    Text componentType;                         // a component reference (type may be empty)
    Binder component;
  };
  // The fixup's node path: kept once for all the references read on one node.
  Text KeepNodePath();
  std::vector<Fixup> fixups_;
  std::string texts_;
  Text nodePathKept_;
  bool nodePathKeptValid_ = false;  // off whenever nodePath_ or texts_ change
};

// Builds a node tree under `parent` (or as a root of the active scene). Components are created
// without their lifecycle; the caller runs it (Context::Instantiate and scene loads do).
Node* BuildNodeTree(const Json& tree, LoadScope& scope, Node* parent);

struct PreparedNode;

class TemplateCatalogue {
 public:
  using Builder = std::function<void(Node& root)>;
  struct Entry {
    Json tree;
    std::string file;
    Builder builder;
    // The parsed file `tree` was copied from (templates read from a folder), so that the clients
    // sharing their loading share its preparation; none for trees added in code.
    std::shared_ptr<const Json> document;
    // The tree read once on the first instantiation (node fields parsed, component types and
    // layers named) with those names as its context knows them: instances are built from it
    // without searching the JSON by key for every field of every node. A tree holding a fault of
    // its nodes' own fields is walked as JSON by every instantiation, with its reports.
    struct Prepared {
      std::shared_ptr<const PreparedNode> node;
      bool tried = false;
      // It points into its entry's tree or document: a copied or moved entry prepares anew.
      Prepared() = default;
      Prepared(const Prepared&) {}
      Prepared& operator=(const Prepared&) {
        node.reset();
        tried = false;
        return *this;
      }
    };
    mutable Prepared prepared;
  };
  void Add(std::string name, Json tree, std::string file = {});
  void Add(std::string name, Builder builder);
  bool Has(std::string_view name) const { return entries_.find(name) != entries_.end(); }
  const Entry* Find(std::string_view name) const;
  // Every *.json below `dir` becomes the template "<prefix><relative path without .json>".
  int LoadDirectory(Context& ctx, const std::string& dir, const std::string& prefix = {});

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The same for a template of the context's catalogue, from its prepared form when it has one.
Node* BuildTemplateTree(const TemplateCatalogue::Entry& e, LoadScope& scope, Node* parent);

// Reads a JSON file; false with a logged error naming the file when missing or malformed.
bool ReadJsonFile(const std::string& path, Json& out);

}  // namespace engine
