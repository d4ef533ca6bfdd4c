// The fields of a prepared tree are looked up in tables made once for each component's fields
// object and every object nested in it; every read through them must answer as the object's own
// search does. Here over every component of the shipped templates and scenes, and over key sets
// made to trip the tables' filter of first bytes (neighbouring first bytes, empty names, names
// holding a NUL, many keys, nested lists and objects).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "tests/support/quiet.h"

using namespace engine;

namespace {

// Names near `key` that a reader might ask for and the object may not hold.
std::vector<std::string> Near(const std::string& key) {
  std::vector<std::string> out = {key, key + "x", key + key};
  if (!key.empty()) {
    out.push_back(key.substr(0, key.size() - 1));
    for (int delta : {1, -1, 0x20}) {
      std::string k = key;
      k[0] = static_cast<char>(static_cast<unsigned char>(k[0]) ^ delta);
      if (k[0] != 0) out.push_back(k);
    }
    std::string k = key;
    k.back() = static_cast<char>(static_cast<unsigned char>(k.back()) + 1);
    if (k.back() != 0) out.push_back(k);
  }
  return out;
}

// Asks its fields object, and every object nested in it (in lists or objects, at any depth), for
// every name near each of their keys (and a few more), each in the kinds of read components use,
// and writes down what each gave.
class Asker : public Component {
 public:
  std::vector<std::string> lines;
  void Load(const Json& f, LoadScope& s) override {
    Ask(f, "", s);
    // A copy holds the same names at other places: none of the tables made for the fields is its.
    const Json copy = f;
    Ask(copy, "copy", s);
  }

 private:
  void Ask(const Json& o, const std::string& where, LoadScope& s) {
    if (o.is_array()) {
      for (size_t i = 0; i < o.size(); ++i) Ask(o[i], where + "[" + std::to_string(i) + "]", s);
      return;
    }
    if (!o.is_object()) return;
    std::vector<std::string> asked = {"", "a", "b", "bx", "cy", "type", "enabled", "~", "\x7f", "\xc3\xa9"};
    for (const auto& [key, value] : o.items())
      if (key.find('\0') == std::string::npos)
        for (std::string& k : Near(key))
          if (k.find('\0') == std::string::npos) asked.push_back(std::move(k));
    for (const std::string& name : asked) {
      const char* k = name.c_str();
      std::string line = where + "'" + name + "'";
      bool b = false;
      line += s.Read(o, k, b) ? (b ? " b=1" : " b=0") : " b-";
      float x = -1;
      line += s.Read(o, k, x) ? " f=" + std::to_string(x) : " f-";
      std::string str = "keep";
      line += s.Read(o, k, str) ? " s=" + str : " s-";
      Vector3 v{9, 9, 9};
      line += s.Read(o, k, v) ? " v=" + std::to_string(v.x) + "," + std::to_string(v.z) : " v-";
      lines.push_back(line);
    }
    for (const auto& [key, value] : o.items()) Ask(value, where + "/" + key, s);
  }
};

struct Errors {
  std::vector<std::string> lines;
  explicit Errors(Context& ctx) {
    ctx.logger().AddHook([this](const std::string& m, const std::string&, LogType t) {
      if (t == LogType::Error) lines.push_back(m);
    });
  }
};

// Every component fields object below `node` (children and nested templates' places alike).
void CollectComponents(const Json& node, std::vector<Json>& out) {
  if (node.is_array()) {
    for (const Json& n : node) CollectComponents(n, out);
    return;
  }
  if (!node.is_object()) return;
  if (auto it = node.find("components"); it != node.end() && it->is_array())
    for (const Json& c : *it)
      if (c.is_object()) out.push_back(c);
  if (auto it = node.find("children"); it != node.end()) CollectComponents(*it, out);
}

// The transcripts of a tree with one node per fields object, each a component Asker: walked as
// JSON, then instantiated twice from the catalogue (the first prepares it, the second is built
// from the preparation). All three must read alike, reports included.
void ExpectPreparedReadsAsWalked(std::vector<Json> components, const std::string& what) {
  Context ctx(testsupport::Quiet("t"));
  Errors errors(ctx);
  ctx.componentTypes().Register<Asker>("Asker");
  Json tree = Json::object();
  tree["name"] = "Root";
  tree["children"] = Json::array();
  for (size_t i = 0; i < components.size(); ++i) {
    Json c = std::move(components[i]);
    c["type"] = "Asker";
    c["enabled"] = true;
    Json n = Json::object();
    n["name"] = "n" + std::to_string(i);
    n["components"] = Json::array({std::move(c)});
    tree["children"].push_back(std::move(n));
  }
  auto record = [&](Node* root) {
    std::vector<std::string> out;
    if (!root) return out;
    std::vector<Asker*> all;
    root->GetComponentsInChildren(all, true);
    for (Asker* a : all) out.insert(out.end(), a->lines.begin(), a->lines.end());
    out.insert(out.end(), errors.lines.begin(), errors.lines.end());
    errors.lines.clear();
    return out;
  };
  LoadScope walk(ctx, "data/asked.json");
  const std::vector<std::string> expected = record(ctx.InstantiateTree(tree, walk, nullptr));
  ASSERT_FALSE(expected.empty()) << what;
  ctx.templates().Add("Asked", tree, "data/asked.json");
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> got = record(ctx.Instantiate("Asked"));
    ASSERT_EQ(got.size(), expected.size()) << what << " " << i;
    for (size_t j = 0; j < got.size(); ++j) ASSERT_EQ(got[j], expected[j]) << what << " " << i;
  }
}

}  // namespace

TEST(PreparedFields, EveryShippedComponentReadsAsItsJson) {
  namespace fs = std::filesystem;
  const fs::path data = fs::path(MC_SOURCE_DIR) / "data";
  std::vector<Json> components;
  size_t files = 0;
  for (const char* folder : {"templates", "scenes"})
    for (const auto& e : fs::recursive_directory_iterator(data / folder)) {
      if (!e.is_regular_file() || e.path().extension() != ".json") continue;
      Json doc;
      ASSERT_TRUE(ReadJsonFile(e.path().string(), doc)) << e.path();
      ++files;
      CollectComponents(doc, components);
    }
  ASSERT_GT(files, 40u);
  ASSERT_GT(components.size(), 400u);
  ExpectPreparedReadsAsWalked(std::move(components), "shipped data");
}

TEST(PreparedFields, KeySetsAtTheEdgesOfTheTables) {
  // Each case is one fields object (beside its "type" and "enabled").
  struct Case {
    const char* what;
    const char* fields;
  };
  const Case cases[] = {
      // Names sharing their first byte, or their first two, with the ones asked ("bx", "b").
      {"neighbouring first bytes", R"({ "bar": 1, "cx": 2, "ax": 3, "bx2": true })"},
      {"an empty name and names after it", R"({ "": 1, "\u0001": 2, "a": 3 })"},
      {"nested lists and objects", R"({ "slots": [ { "animation": "run", "kind": "Move" }, { "animation": "idle" }, 3,
          [ { "deep": [1, 2, 3] } ] ], "weapon": { "name": "gun", "inner": { "name": "barrel", "list": [] } },
          "empty": { }, "name": "outer" })"},
      {"names alike but for their last byte", R"({ "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6 })"},
      {"a name a letter each", R"({ "a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7 })"},
      {"many names of every kind of value", R"({ "p0": 0, "p1": 1, "p2": 2, "p3": 3, "p4": 4, "p5": 5, "p6": 6, "p7": 7,
          "p8": 8, "p9": 9, "q0": [1, 2, 3], "q1": "s", "q2": false, "r": null, "s": 1.5, "t": [0, 0],
          "u": 1, "v": 2, "w": 3, "x": 4 })"},
      {"first bytes above 127", R"({ "\u00e9t\u00e9": 1, "\u00ff": 2, "\u0080": 3, "z": 4 })"},
      {"only its type", R"({ })"},
      // Many names with one first two bytes, so that the one asked stands first, last and at every
      // place between among those alike.
      {"names alike in their first two bytes across blocks", R"({ "kk": 0, "kk0": 1, "kk1": 2, "kk2": 3, "kk3": 4,
          "kk4": 5, "kk5": 6, "kk6": 7, "kk7": 8, "kk8": 9, "kk9": 10, "kk10": 11, "kk11": 12, "kk12": 13,
          "kk13": 14, "kk14": 15, "kk15": 16, "kk16": 17, "kk17": 18, "kk18": 19, "k": 20, "kl": 21, "abc": 22 })"},
  };
  for (const Case& c : cases) {
    Json f = Json::parse(c.fields);
    // Names holding a NUL, which no reader can ask for, beside ones that begin as they do.
    if (std::string(c.what) == "an empty name and names after it") f[std::string("a\0b", 3)] = 4;
    if (f.contains("weapon")) f["weapon"][std::string("na\0me", 5)] = 5;
    // Ones that hold all of a name asked ("", "ab", "kk1") and a NUL after it, among names alike.
    if (f.contains("kk")) {
      f[std::string("\0", 1)] = 26;
      f[std::string("ab\0", 3)] = 23;
      f[std::string("kk1\0", 4)] = 24;
      f[std::string("kk\0\0", 4)] = 25;
    }
    ExpectPreparedReadsAsWalked({f}, c.what);
  }
}
