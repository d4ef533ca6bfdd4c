// Field readers of the data loader: enumerations by name, references to components of the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/register.h"
#include "engine/render/renderers.h"
#include "engine/ui/graphic.h"

using namespace engine;

namespace {

Context::Options Quiet() {
  Context::Options o;
  o.name = "t";
  o.consoleLog = false;
  return o;
}

struct Errors {
  std::vector<std::string> lines;
  explicit Errors(Context& ctx) {
    ctx.logger().AddHook([this](const std::string& m, const std::string&, LogType t) {
      if (t == LogType::Error) lines.push_back(m);
    });
  }
  bool Has(std::string_view needle) const {
    for (auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

enum class Speed { Slow = 1, Fast = 5, Warp = 9 };
constexpr EnumName<Speed> kSpeeds[] = {{"Slow", Speed::Slow}, {"Fast", Speed::Fast}, {"Warp", Speed::Warp}};

class Marker : public Component {
 public:
  std::string tag;
  void Load(const Json& f, LoadScope& s) override { s.Read(f, "tag", tag); }
};
class SpecialMarker : public Marker {};

class Aim : public Component {
 public:
  Ref<Marker> first, special, missingNode, missingComponent, badType, root;
  void Load(const Json& f, LoadScope& s) override {
    s.ReadComponentRef(f, "first", first);
    s.ReadComponentRef(f, "special", special);
    s.ReadComponentRef(f, "missingNode", missingNode);
    s.ReadComponentRef(f, "missingComponent", missingComponent);
    s.ReadComponentRef(f, "badType", badType);
    s.ReadComponentRef(f, "root", root);
  }
};

// References held in arrays, read element by element where they stand; and one read the old way,
// through a copy of the value under a key made for it, both gone before the tree resolves.
class Route : public Component {
 public:
  std::vector<Ref<Node>> stops;
  std::vector<Ref<Marker>> marks;
  Ref<Node> copied;
  void Load(const Json& f, LoadScope& s) override {
    if (auto it = f.find("stops"); it != f.end()) {
      stops.assign(it->size(), {});
      for (size_t i = 0; i < it->size(); ++i) s.ReadNodeRefAt(*it, "stops", i, stops[i]);
    }
    if (auto it = f.find("marks"); it != f.end()) {
      marks.assign(it->size(), {});
      for (size_t i = 0; i < it->size(); ++i) s.ReadComponentRefAt(*it, "marks", i, marks[i]);
    }
    if (auto it = f.find("copied"); it != f.end()) {
      const std::string key = "copied under a key longer than a small string";
      Json wrap = Json::object();
      wrap[key] = *it;
      s.ReadNodeRef(wrap, key.c_str(), copied);
    }
  }
};

}  // namespace

TEST(LoaderFields, ArraysAreReadElementByElementAndABadOneKeepsTheWholeDefault) {
  Context ctx(Quiet());
  Errors errors(ctx);
  LoadScope scope(ctx, "data/lists.json");
  const Json f = Json::parse(R"({ "floats": [1, 2.5, -3], "points": [[1, 2, 3], [4, 5]],
      "colours": ["#ff0000", [0, 1, 0, 0.5]], "names": ["a", null, "a name longer than a small string"],
      "grid": [[1, 2], [], [3]], "bytes": [0, 255], "empty": [],
      "badFloat": [1, "x"], "badPoint": [[1, 2, 3], [1]], "badByte": [1, 256], "badCell": [[1], [2, "x"]],
      "badRow": [[1], 2], "notArray": 5, "badName": ["a", 1] })");

  std::vector<float> floats;
  EXPECT_TRUE(scope.Read(f, "floats", floats));
  EXPECT_EQ(floats, (std::vector<float>{1, 2.5f, -3}));
  std::vector<Vector3> points;
  EXPECT_TRUE(scope.Read(f, "points", points));
  EXPECT_EQ(points, (std::vector<Vector3>{{1, 2, 3}, {4, 5, 0}}));
  std::vector<Color> colours;
  EXPECT_TRUE(scope.Read(f, "colours", colours));
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_EQ(std::vector<float>({colours[0].r, colours[0].g, colours[0].b, colours[0].a}), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(std::vector<float>({colours[1].r, colours[1].g, colours[1].b, colours[1].a}), (std::vector<float>{0, 1, 0, 0.5f}));
  std::vector<std::string> names = {"old"};
  EXPECT_TRUE(scope.Read(f, "names", names));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "", "a name longer than a small string"}));
  std::vector<std::vector<int>> grid;
  EXPECT_TRUE(scope.Read(f, "grid", grid));
  EXPECT_EQ(grid, (std::vector<std::vector<int>>{{1, 2}, {}, {3}}));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(scope.Read(f, "bytes", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 255}));
  std::vector<int> empty = {7};
  EXPECT_TRUE(scope.Read(f, "empty", empty));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(scope.errorCount(), 0);

  // The first bad element is named with its place, nested ones with both; nothing of a bad array
  // is kept, not even the elements before the bad one.
  std::vector<float> badFloat = {9};
  EXPECT_FALSE(scope.Read(f, "badFloat", badFloat));
  EXPECT_EQ(badFloat, std::vector<float>{9});
  std::vector<Vector3> badPoint = {{9, 9, 9}};
  EXPECT_FALSE(scope.Read(f, "badPoint", badPoint));
  EXPECT_EQ(badPoint, (std::vector<Vector3>{{9, 9, 9}}));
  std::vector<uint8_t> badByte = {9};
  EXPECT_FALSE(scope.Read(f, "badByte", badByte));
  EXPECT_EQ(badByte, std::vector<uint8_t>{9});
  std::vector<std::vector<int>> badCell = {{9}}, badRow = {{9}};
  EXPECT_FALSE(scope.Read(f, "badCell", badCell));
  EXPECT_EQ(badCell, std::vector<std::vector<int>>{{9}});
  EXPECT_FALSE(scope.Read(f, "badRow", badRow));
  EXPECT_EQ(badRow, std::vector<std::vector<int>>{{9}});
  std::vector<int> notArray = {9};
  EXPECT_FALSE(scope.Read(f, "notArray", notArray));
  EXPECT_EQ(notArray, std::vector<int>{9});
  std::vector<std::string> badName = {"old"};
  EXPECT_FALSE(scope.Read(f, "badName", badName));
  EXPECT_EQ(badName, std::vector<std::string>{"old"});
  EXPECT_FALSE(scope.Read(f, "absent", notArray));
  EXPECT_FALSE(scope.Read(Json(3), "floats", floats));  // not an object: nothing there
  const std::vector<std::string> expected = {
      "data/lists.json: node '', field 'badFloat[1]': expected a number",
      "data/lists.json: node '', field 'badPoint[1]': expected [x, y, z]",
      "data/lists.json: node '', field 'badByte[1]': expected a byte 0..255",
      "data/lists.json: node '', field 'badCell[1][1]': expected an integer",
      "data/lists.json: node '', field 'badRow[1]': expected an array",
      "data/lists.json: node '', field 'notArray': expected an array",
      "data/lists.json: node '', field 'badName[1]': expected a string"};
  EXPECT_EQ(errors.lines, expected);
  EXPECT_EQ(scope.errorCount(), 7);
}

TEST(LoaderFields, ReferencesInArraysResolveAndReportUnderTheirElementsNames) {
  // Many references, from a deep node with a long path, to long paths: their texts outgrow any
  // first room kept for them, and each still resolves to its own node and reports its own field.
  Context ctx(Quiet());
  Errors errors(ctx);
  ctx.componentTypes().Register<Marker>("Marker");
  ctx.componentTypes().Register<SpecialMarker>("SpecialMarker");
  ctx.componentTypes().Register<Route>("Route");
  const std::string far = "A branch with a name longer than a small string/And a leaf as long as that";
  const std::string tree = R"({ "name": "Root", "children": [
      { "name": "A branch with a name longer than a small string", "children": [
        { "name": "And a leaf as long as that", "components": [ { "type": "Marker", "tag": "leaf" } ] } ] },
      { "name": "Near", "components": [ { "type": "Marker", "tag": "plain" }, { "type": "SpecialMarker", "tag": "special" } ] },
      { "name": "Deep", "children": [ { "name": "Deeper than any small string holds", "components": [ { "type": "Route",
        "stops": [")" + far + R"(", "Near", ".", "Nowhere", 5, null, ")" + far + R"("],
        "marks": ["Near", { "node": "Near", "type": "SpecialMarker" }, ")" + far + R"(", { "node": "Deep" },
                  { "node": "Near", "type": "Nope" }, ["Near"], { "type": "Marker" }],
        "copied": ")" + far + R"(" } ] } ] } ] })";
  const std::vector<std::string> expected = {
      "data/route.json: node 'Root/Deep/Deeper than any small string holds', field 'stops[4]': expected a node path",
      "data/route.json: node 'Root/Deep/Deeper than any small string holds', field 'marks[4]': unknown component type Nope",
      "data/route.json: node 'Root/Deep/Deeper than any small string holds', field 'marks[5]': expected a node path or "
      "{\"node\": path, \"type\": component type}",
      "data/route.json: node 'Root/Deep/Deeper than any small string holds', field 'stops[3]': no node at path Nowhere",
      "data/route.json: node 'Root/Deep/Deeper than any small string holds', field 'marks[3]': no component of the "
      "field's type on node Deep",
      "data/route.json: node 'Root/Deep/Deeper than any small string holds', field 'marks[6]': no component Marker on "
      "node ."};
  ctx.templates().Add("Route", Json::parse(tree), "data/route.json");
  // Walked as JSON, then built from the prepared tree twice.
  for (int i = 0; i < 3; ++i) {
    errors.lines.clear();
    Node* root = nullptr;
    if (i == 0) {
      LoadScope scope(ctx, "data/route.json");
      root = ctx.InstantiateTree(Json::parse(tree), scope, nullptr);
    } else {
      root = ctx.Instantiate("Route");
    }
    ASSERT_NE(root, nullptr) << i;
    Route* r = root->Find("Deep/Deeper than any small string holds")->GetComponent<Route>();
    ASSERT_NE(r, nullptr) << i;
    Node* leaf = root->Find(far);
    Node* near = root->Find("Near");
    ASSERT_EQ(r->stops.size(), 7u);
    EXPECT_EQ(r->stops[0].get(), leaf) << i;
    EXPECT_EQ(r->stops[1].get(), near) << i;
    EXPECT_EQ(r->stops[2].get(), root) << i;
    for (size_t k : {3u, 4u, 5u}) EXPECT_EQ(r->stops[k], nullptr) << i << " " << k;
    EXPECT_EQ(r->stops[6].get(), leaf) << i;
    ASSERT_EQ(r->marks.size(), 7u);
    EXPECT_EQ(r->marks[0]->tag, "plain") << i;
    EXPECT_EQ(r->marks[1]->tag, "special") << i;
    EXPECT_EQ(r->marks[2]->tag, "leaf") << i;
    for (size_t k : {3u, 4u, 5u, 6u}) EXPECT_EQ(r->marks[k], nullptr) << i << " " << k;
    EXPECT_EQ(r->copied.get(), leaf) << i;
    EXPECT_EQ(errors.lines, expected) << i;
  }
}

TEST(LoaderFields, EnumerationsReadByNameOrValueAndUnknownNamesKeepTheDefault) {
  Context ctx(Quiet());
  Errors errors(ctx);
  LoadScope scope(ctx, "data/speeds.json");
  const Json f = Json::parse(R"({ "a": "Fast", "b": "Warp", "c": 1, "d": "fast", "e": 3, "f": true, "g": null })");
  struct Case {
    const char* key;
    bool read;
    Speed expect;
  } cases[] = {{"a", true, Speed::Fast}, {"b", true, Speed::Warp}, {"c", true, Speed::Slow},
               {"d", false, Speed::Fast}, {"e", false, Speed::Fast}, {"f", false, Speed::Fast},
               {"g", false, Speed::Fast}, {"absent", false, Speed::Fast}};
  for (const Case& c : cases) {
    Speed s = Speed::Fast;
    EXPECT_EQ(scope.ReadEnum(f, c.key, s, kSpeeds), c.read) << c.key;
    EXPECT_EQ(s, c.expect) << c.key;
  }
  EXPECT_EQ(scope.errorCount(), 4);  // d, e, f, g; an absent field is no error
  EXPECT_TRUE(errors.Has("data/speeds.json: node '', field 'd': unknown value \"fast\"; expected one of Slow, Fast, Warp"));
  EXPECT_TRUE(errors.Has("field 'e': unknown value 3;"));

  // The engine's components read theirs through the same tables.
  RegisterEngineComponents(ctx.componentTypes());
  LoadScope data(ctx, "data/shapes.json");
  Node* n = ctx.InstantiateTree(Json::parse(R"({ "name": "n", "components": [
      { "type": "ShapeRenderer", "shape": "Hexagon" },
      { "type": "ShapeRenderer", "shape": "Circle" },
      { "type": "Text", "alignment": "MiddleCenter", "fontStyle": "Heavy" } ] })"),
                                data, nullptr);
  ASSERT_NE(n, nullptr);
  std::vector<ShapeRenderer*> shapes;
  n->GetComponents(shapes);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0]->shape, ShapeRenderer::Shape::Rect);
  EXPECT_EQ(shapes[1]->shape, ShapeRenderer::Shape::Circle);
  EXPECT_EQ(n->GetComponent<Text>()->alignment, TextAnchor::MiddleCenter);
  EXPECT_EQ(n->GetComponent<Text>()->fontStyle, Text::FontStyle::Normal);
  EXPECT_TRUE(errors.Has("data/shapes.json: node 'n', field 'shape': unknown value \"Hexagon\"; expected one of Rect, Circle, Box"));
  EXPECT_TRUE(errors.Has("field 'fontStyle': unknown value \"Heavy\"; expected one of Normal, Bold, Italic, BoldAndItalic"));
}

TEST(LoaderFields, AFieldIsFoundByItsExactNameAmongSimilarOnes) {
  // Names that begin alike, end inside one another, differ only in case or in bytes above 127, or
  // hold a NUL: each read finds its own field, and a name that is none of them finds nothing.
  Context ctx(Quiet());
  Errors errors(ctx);
  LoadScope scope(ctx, "data/names.json");
  const std::vector<std::string> names = {"",         "a",         "ab",  "abc",      "abd",           "b",
                                          "pos",      "position",  "positionX", "Position", "\xc3\xa9t\xc3\xa9", "\xc3\xa9",
                                          "z",        "~",         "\x7f", std::string("a\0b", 3), std::string("ab\0", 3)};
  Json f = Json::object();
  for (size_t i = 0; i < names.size(); ++i) f[names[i]] = static_cast<int>(i);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].find('\0') != std::string::npos) continue;  // not a name a reader can ask for
    int v = -1;
    EXPECT_TRUE(scope.Read(f, names[i].c_str(), v)) << names[i];
    EXPECT_EQ(v, static_cast<int>(i)) << names[i];
  }
  for (const char* absent : {"abcd", "aa", "po", "positio", "positionY", "POSITION", "\xc3", "\xc3\xa9t", "zz", "\x80"}) {
    int v = -1;
    EXPECT_FALSE(scope.Read(f, absent, v)) << absent;
    EXPECT_EQ(v, -1) << absent;
  }
  EXPECT_EQ(scope.errorCount(), 0);

  // A string read replaces what the string held, longer or shorter; a wrong type keeps it.
  const Json g = Json::parse(R"({ "short": "ab", "long": "a name longer than any small string", "n": 3, "none": null })");
  std::string s = "a previous value longer than a small string";
  EXPECT_TRUE(scope.Read(g, "short", s));
  EXPECT_EQ(s, "ab");
  EXPECT_TRUE(scope.Read(g, "long", s));
  EXPECT_EQ(s, "a name longer than any small string");
  EXPECT_FALSE(scope.Read(g, "n", s));
  EXPECT_EQ(s, "a name longer than any small string");
  EXPECT_TRUE(scope.Read(g, "none", s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(errors.Has("data/names.json: node '', field 'n': expected a string"));
}

TEST(LoaderFields, AReportNamesItsNodeByThePathFromTheRoot) {
  // Deep nodes, and siblings after them: a report names the node's own path, never a path left
  // behind by the node built before it. Both ways of building a tree say the same.
  Context ctx(Quiet());
  Errors errors(ctx);
  ctx.componentTypes().Register<Marker>("Marker");
  ctx.componentTypes().Register<Aim>("Aim");
  const char* tree = R"({ "name": "Root", "components": [ { "type": "Aim", "first": "Gone" } ],
    "children": [
      { "name": "Arm", "children": [ { "name": "Hand", "components": [ { "type": "Marker", "tag": 1 } ] } ] },
      { "name": "Leg", "components": [ { "type": "Marker", "tag": 2 } ] },
      { "name": "", "children": [ { "name": "Toe", "components": [ { "type": "Marker", "tag": 3 } ] } ] } ] })";
  const std::vector<std::string> expected = {
      "data/body.json: node 'Root/Arm/Hand', field 'tag': expected a string",
      "data/body.json: node 'Root/Leg', field 'tag': expected a string",
      "data/body.json: node 'Root//Toe', field 'tag': expected a string",
      "data/body.json: node 'Root', field 'first': no node at path Gone"};
  LoadScope walked(ctx, "data/body.json");
  ASSERT_NE(ctx.InstantiateTree(Json::parse(tree), walked, nullptr), nullptr);
  EXPECT_EQ(errors.lines, expected);
  EXPECT_EQ(walked.nodePath(), "");

  ctx.templates().Add("Body", Json::parse(tree), "data/body.json");
  for (int i = 0; i < 2; ++i) {  // the first instance prepares the tree, the second is built from it
    errors.lines.clear();
    ASSERT_NE(ctx.Instantiate("Body"), nullptr);
    EXPECT_EQ(errors.lines, expected) << i;
  }
}

TEST(LoaderFields, ReferencesReadOnManyNodesEachReportTheirOwnNode) {
  // Several references on one node, then on its child, its child's child and a sibling: each report
  // names the node its reference was read on, whichever references were read before it.
  Context ctx(Quiet());
  Errors errors(ctx);
  ctx.componentTypes().Register<Marker>("Marker");
  ctx.componentTypes().Register<Aim>("Aim");
  const char* tree = R"({ "name": "Root", "components": [ { "type": "Aim", "first": "Gone", "missingNode": "Lost" } ],
    "children": [
      { "name": "Arm", "components": [ { "type": "Aim", "first": "Arm/Hand" }, { "type": "Aim", "special": "Elbow" } ],
        "children": [ { "name": "Hand", "components": [ { "type": "Marker" }, { "type": "Aim", "first": "Finger", "root": "." } ] } ] },
      { "name": "Leg", "components": [ { "type": "Aim", "missingComponent": "Arm" } ] } ] })";
  const std::vector<std::string> expected = {
      "data/limbs.json: node 'Root', field 'first': no node at path Gone",
      "data/limbs.json: node 'Root', field 'missingNode': no node at path Lost",
      "data/limbs.json: node 'Root/Arm', field 'special': no node at path Elbow",
      "data/limbs.json: node 'Root/Arm/Hand', field 'first': no node at path Finger",
      "data/limbs.json: node 'Root/Arm/Hand', field 'root': no component of the field's type on node .",
      "data/limbs.json: node 'Root/Leg', field 'missingComponent': no component of the field's type on node Arm"};
  LoadScope walked(ctx, "data/limbs.json");
  Node* w = ctx.InstantiateTree(Json::parse(tree), walked, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(errors.lines, expected);
  EXPECT_NE(w->Find("Arm")->GetComponent<Aim>()->first.get(), nullptr);
  ctx.templates().Add("Limbs", Json::parse(tree), "data/limbs.json");
  for (int i = 0; i < 2; ++i) {  // the first instance prepares the tree, the second is built from it
    errors.lines.clear();
    Node* r = ctx.Instantiate("Limbs");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(errors.lines, expected) << i;
    EXPECT_EQ(r->Find("Arm")->GetComponent<Aim>()->first.get(), r->Find("Arm/Hand")->GetComponent<Marker>()) << i;
  }

  // A scope that resolved its references and reads more on the same node names it again.
  errors.lines.clear();
  LoadScope scope(ctx, "data/again.json");
  scope.SetNodePath("Far/Away");
  scope.SetRoot(w);
  const Json f = Json::parse(R"({ "first": "Gone", "special": "Lost" })");
  Ref<Marker> a, b;
  scope.ReadComponentRef(f, "first", a);
  scope.ResolveReferences();
  scope.ReadComponentRef(f, "special", b);
  scope.ResolveReferences();
  EXPECT_EQ(errors.lines, (std::vector<std::string>{"data/again.json: node 'Far/Away', field 'first': no node at path Gone",
                                                    "data/again.json: node 'Far/Away', field 'special': no node at path Lost"}));
}

TEST(LoaderFields, ComponentReferencesResolveOnceTheTreeIsBuilt) {
  Context ctx(Quiet());
  Errors errors(ctx);
  ctx.componentTypes().Register<Marker>("Marker");
  ctx.componentTypes().Register<SpecialMarker>("SpecialMarker");
  ctx.componentTypes().Register<Aim>("Aim");
  LoadScope scope(ctx, "data/aim.json");
  // The aim comes first; the nodes it names are built after it.
  Node* root = ctx.InstantiateTree(Json::parse(R"({ "name": "R", "components": [
      { "type": "Marker", "tag": "root" },
      { "type": "Aim",
        "first": "Body/Head",
        "special": { "node": "Body/Head", "type": "SpecialMarker" },
        "missingNode": "Body/Tail",
        "missingComponent": { "node": "Body" },
        "badType": { "node": "Body/Head", "type": "Nope" },
        "root": { "type": "Marker" } } ],
    "children": [ { "name": "Body", "children": [ { "name": "Head", "components": [
        { "type": "Marker", "tag": "plain" }, { "type": "SpecialMarker", "tag": "special" } ] } ] } ] })"),
                                   scope, nullptr);
  ASSERT_NE(root, nullptr);
  Aim* aim = root->GetComponent<Aim>();
  ASSERT_NE(aim, nullptr);
  ASSERT_NE(aim->first, nullptr);
  EXPECT_EQ(aim->first->tag, "plain");
  ASSERT_NE(aim->special, nullptr);
  EXPECT_EQ(aim->special->tag, "special");
  EXPECT_EQ(aim->root->tag, "root");
  EXPECT_EQ(aim->missingNode, nullptr);
  EXPECT_EQ(aim->missingComponent, nullptr);
  EXPECT_EQ(aim->badType, nullptr);
  EXPECT_EQ(scope.errorCount(), 3);
  EXPECT_TRUE(errors.Has("data/aim.json: node 'R', field 'missingNode': no node at path Body/Tail"));
  EXPECT_TRUE(errors.Has("field 'missingComponent': no component of the field's type on node Body"));
  EXPECT_TRUE(errors.Has("field 'badType': unknown component type Nope"));

  // Components added in code carry no type name; they are matched by their class.
  ctx.templates().Add("Coded", [](Node& n) {
    n.AddComponent<Marker>().tag = "coded plain";
    n.AddComponent<SpecialMarker>().tag = "coded special";
  });
  LoadScope coded(ctx, "data/coded.json");
  Node* other = ctx.InstantiateTree(Json::parse(R"({ "name": "R2",
      "components": [ { "type": "Aim", "special": { "node": "Kid", "type": "SpecialMarker" } } ],
      "children": [ { "name": "Kid", "template": "Coded" } ] })"),
                                    coded, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->GetComponent<Aim>()->special, nullptr);
  EXPECT_EQ(other->GetComponent<Aim>()->special->tag, "coded special");
  EXPECT_EQ(coded.errorCount(), 0);

  // A reference is weak: it reads as none once its component is gone.
  Ref<Marker> special = aim->special;
  ctx.Destroy(special.get());
  EXPECT_EQ(special, nullptr);
}

namespace {
// Asks its fields object for every name of a list, each in every kind of read, and writes down
// what each gave: the fields of a prepared tree are looked up in a table made for them, which
// must answer exactly as the object's own search does.
class Transcript : public Component {
 public:
  explicit Transcript(const std::vector<std::string>& asked) : asked_(asked) {}
  std::vector<std::string> lines;
  void Load(const Json& f, LoadScope& s) override {
    for (const std::string& name : asked_) {
      const char* k = name.c_str();
      std::string line = "'" + name + "'";
      int i = -1;
      line += s.Read(f, k, i) ? " int=" + std::to_string(i) : " int-";
      std::string str = "keep";
      line += s.Read(f, k, str) ? " str=" + str : " str-";
      Vector3 v{9, 9, 9};
      line += s.ReadNonNegative(f, k, v) ? " v3=" + std::to_string(v.x) + "," + std::to_string(v.z) : " v3-";
      std::vector<int> list{7};
      line += s.Read(f, k, list) ? " list=" + std::to_string(list.size()) : " list-";
      Speed sp = Speed::Warp;
      line += s.ReadEnum(f, k, sp, kSpeeds) ? " enum=" + std::to_string(static_cast<int>(sp)) : " enum-";
      int mask = -1;
      line += s.ReadLayerMask(f, k, mask) ? " mask=" + std::to_string(mask) : " mask-";
      lines.push_back(line);
    }
    // A nested object of the fields is searched as any other.
    if (auto it = f.find("inner"); it != f.end()) {
      int x = -1;
      lines.push_back(s.Read(*it, "a", x) ? "inner a=" + std::to_string(x) : "inner a-");
      lines.push_back(s.Read(*it, "ab", x) ? "inner ab=" + std::to_string(x) : "inner ab-");
    }
    s.ReadNodeRef(f, "target", target);
  }
  Ref<Node> target;

 private:
  const std::vector<std::string>& asked_;
};
}  // namespace

TEST(LoaderFields, PreparedFieldsAnswerEveryReadAsTheJsonWalkDoes) {
  // Present and absent names that begin alike, end inside one another, hold a NUL, differ in case
  // or in bytes above 127, or share their first two bytes' filter bit ("ab" and "b[", "ab" and
  // "ab\0"); values of every kind, right and wrong; fields of a nested object; a reference.
  const std::vector<std::string> asked = {"",  "a",   "ab", "abc",   "abd",  "b[",      "b[x", "pos",      "position", "positio",
            "positionX", "Position", "\xc3\xa9", "\xc3\xa9t", "\x7f", "~", "z", "zz", "type", "enabled",
            "speed", "mask", "list", "neg", "vec", "null", "target", "inner", "absent"};
  Context ctx(Quiet());
  Errors errors(ctx);
  ctx.componentTypes().Register("Transcript", [&asked] { return std::make_unique<Transcript>(asked); });
  Json fields = Json::parse(R"({ "type": "Transcript", "": 1, "a": 2, "ab": "two", "abc": [1, 2, 3], "b[x": 4,
      "pos": [1, 2, 3], "position": [1, -2, 3], "Position": "P", "positionX": 5.5, "\u00e9t\u00e9": 6,
      "\u007f": true, "~": null, "z": [1, "no"], "speed": "Fast", "mask": ["Default", "UI"], "list": [1, 2],
      "neg": [-1, 0, 0], "vec": [1, 2], "null": null, "target": "Child", "inner": { "a": 8, "abc": 9 } })");
  fields[std::string("ab\0", 3)] = 10;
  fields[std::string("a\0b", 3)] = 11;
  Json tree = Json::object();
  tree["name"] = "Root";
  tree["components"] = Json::array({fields, Json::parse(R"({ "type": "Transcript", "enabled": false })")});
  tree["children"] = Json::parse(R"([ { "name": "Child", "components": [ { "type": "Transcript", "a": "x" } ] } ])");
  ctx.templates().Add("Transcript", tree, "data/transcript.json");

  auto record = [&](Node* root) {
    std::vector<std::string> out;
    if (!root) return out;
    std::vector<Transcript*> all;
    root->GetComponentsInChildren(all, true);
    for (Transcript* t : all) {
      out.insert(out.end(), t->lines.begin(), t->lines.end());
      out.push_back(t->target ? "target=" + t->target->path() : "target-");
    }
    out.insert(out.end(), errors.lines.begin(), errors.lines.end());
    errors.lines.clear();
    return out;
  };
  LoadScope walk(ctx, "data/transcript.json");
  const std::vector<std::string> expected = record(ctx.InstantiateTree(tree, walk, nullptr));
  // Spot checks that the transcript holds what it should.
  ASSERT_GT(expected.size(), 3 * asked.size());
  EXPECT_EQ(expected[2].substr(0, 17), "'ab' int- str=two") << expected[2];
  EXPECT_NE(std::find(expected.begin(), expected.end(), "inner a=8"), expected.end());
  EXPECT_NE(std::find(expected.begin(), expected.end(), "target=Root/Child"), expected.end());
  EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](const std::string& l) { return l.starts_with("data/"); }), 10);
  for (int i = 0; i < 2; ++i) {  // the first instance prepares the tree, the second is built from it
    EXPECT_EQ(record(ctx.Instantiate("Transcript")), expected) << i;
  }
}

TEST(LoaderFields, NumberListsConvertEachKindOfNumberAsTheJsonDoes) {
  // Vectors, quaternions, colours and rects read their numbers without asking the JSON for a
  // float: each element must come out bit for bit as get<float> gives it (integers signed and
  // not, past what a float holds exactly; doubles that round, overflow or are a negative zero),
  // and a list holding anything but numbers, or of the wrong length, must keep the default and be
  // reported.
  struct Case {
    const char* what;
    const char* json;
    bool readable;
  };
  const Case cases[] = {
      {"small integers", "[1, -2, 3]", true},
      {"integers past a float's exact range", "[16777217, -9007199254740993, 4294967297]", true},
      {"the largest unsigned and the smallest signed", "[18446744073709551615, -9223372036854775808, 0]", true},
      {"doubles that round to a float", "[0.1, -2.000000059604645, 3.4028235677973366e38]", true},
      {"a double past the largest float and a tiny one", "[1e39, -1e-50, 5e-324]", true},
      {"a negative zero", "[-0.0, 0.0, -0]", true},
      {"two numbers: the third kept", "[7, 8]", true},
      {"a boolean among numbers", "[1, true, 3]", false},
      {"a null among numbers", "[1, 2, null]", false},
      {"a string among numbers", "[\"1\", 2, 3]", false},
      {"a nested list", "[[1], 2, 3]", false},
      {"too long", "[1, 2, 3, 4]", false},
      {"too short", "[1]", false},
      {"no list", "5", false},
  };
  Context ctx(Quiet());
  LoadScope scope(ctx, "data/numbers.json");
  for (const Case& c : cases) {
    Json f = Json::object();
    f["v"] = Json::parse(c.json);
    const Vector3 keep{-7.5f, -7.5f, -7.5f};
    Vector3 v = keep;
    EXPECT_EQ(scope.Read(f, "v", v), c.readable) << c.what;
    const float got[3] = {v.x, v.y, v.z};
    for (size_t i = 0; i < 3; ++i) {
      const Json& a = f["v"];
      // A list of two leaves the third 0.
      const float want = !c.readable ? -7.5f : i < a.size() ? a[i].get<float>() : 0.0f;
      EXPECT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << c.what << " [" << i << "] " << got[i] << " vs " << want;
    }
  }
  // The other readers of number lists, once each kind of number.
  const Json f = Json::parse(R"({ "c": [1, 0.5, 18446744073709551615, -1], "r": [-3, 2.5, 4, 1e39], "q": [0, 90, -0.0] })");
  Color col;
  ASSERT_TRUE(scope.Read(f, "c", col));
  EXPECT_EQ(col.r, 1.0f);
  EXPECT_EQ(col.g, 0.5f);
  EXPECT_EQ(col.b, f["c"][2].get<float>());
  EXPECT_EQ(col.a, -1.0f);
  Rect r;
  ASSERT_TRUE(scope.Read(f, "r", r));
  EXPECT_EQ(r.x, -3.0f);
  EXPECT_EQ(r.y, 2.5f);
  EXPECT_EQ(r.width, 4.0f);
  EXPECT_EQ(r.height, f["r"][3].get<float>());
  Quaternion q;
  ASSERT_TRUE(scope.Read(f, "q", q));
  const Quaternion want = Quaternion::Euler(0.0f, 90.0f, -0.0f);
  EXPECT_EQ(std::memcmp(&q, &want, sizeof q), 0);
  EXPECT_EQ(scope.errorCount(), 7);  // the cases not readable
}
