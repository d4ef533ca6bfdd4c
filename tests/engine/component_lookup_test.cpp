// Component lookups (answers remembered per class pair) and templates and scenes built from their
// prepared form: both must give exactly what a dynamic_cast walk and a walk of the JSON give.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/load_share.h"
#include "tests/support/temp_dir.h"

using namespace engine;

namespace {

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

struct Base : Component {
  int id = 0;
};
struct Iface {
  virtual ~Iface() = default;
  int mark = 7;
};
// The interface sits after Base: its subobject is at an offset from the Component.
struct Both : Base, Iface {};
struct OnlyIface : Component, Iface {};
struct Shared : virtual Base {};
struct Diamond : Shared {};
struct Absent : Component {};

TEST(ComponentLookup, FirstImplementingTypeWithRightSubobjectDestroyedSkipped) {
  Context ctx(Quiet());
  Node* n = ctx.CreateNode("n");
  Base& a = n->AddComponent<Base>();
  Both& b = n->AddComponent<Both>();
  OnlyIface& c = n->AddComponent<OnlyIface>();
  Diamond& d = n->AddComponent<Diamond>();
  a.id = 1;
  b.id = 2;
  d.id = 4;

  // Twice each: the first answer is the cast's, the second the memo's.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(n->GetComponent<Base>(), &a);
    EXPECT_EQ(n->GetComponent<Both>(), &b);
    EXPECT_EQ(n->GetComponent<Iface>(), static_cast<Iface*>(&b));
    EXPECT_EQ(n->GetComponent<Iface>()->mark, 7);
    EXPECT_EQ(n->GetComponent<Shared>(), static_cast<Shared*>(&d));
    EXPECT_EQ(n->GetComponent<Absent>(), nullptr);
    std::vector<Iface*> all;
    n->GetComponents(all);
    EXPECT_EQ(all, (std::vector<Iface*>{static_cast<Iface*>(&b), static_cast<Iface*>(&c)}));
    std::vector<Base*> bases;
    n->GetComponents(bases);
    EXPECT_EQ(bases, (std::vector<Base*>{&a, static_cast<Base*>(&b), static_cast<Base*>(&d)}));
  }

  // The same classes on another node: offsets hold per class, answers are this node's objects.
  Node* m = ctx.CreateNode("m", n);
  Diamond& d2 = m->AddComponent<Diamond>();
  Both& b2 = m->AddComponent<Both>();
  EXPECT_EQ(m->GetComponent<Base>(), static_cast<Base*>(&d2));
  EXPECT_EQ(m->GetComponent<Iface>(), static_cast<Iface*>(&b2));
  EXPECT_EQ(n->GetComponentInChildren<Both>(), &b);
  EXPECT_EQ(m->GetComponentInParent<OnlyIface>(), &c);

  // Destroyed components are skipped from the Destroy call on.
  ctx.Destroy(&a);
  EXPECT_EQ(n->GetComponent<Base>(), static_cast<Base*>(&b));
  ctx.Destroy(&b);
  EXPECT_EQ(n->GetComponent<Iface>(), static_cast<Iface*>(&c));
  EXPECT_EQ(n->GetComponent<Base>(), static_cast<Base*>(&d));
}

class Probe : public Component {
 public:
  std::string tag;
  Ref<Node> target;
  void Load(const Json& f, LoadScope& s) override {
    s.Read(f, "tag", tag);
    s.ReadNodeRef(f, "target", target);
  }
};

// Everything a built tree holds that its data sets, one line per node.
void Dump(const Node& n, std::vector<std::string>& out, const std::string& indent = "") {
  std::string line = indent + n.name() + " tag=" + n.tag() + " layer=" + std::to_string(n.layer()) +
                     " tmpl=" + n.templateName() + " active=" + std::to_string(n.activeSelf());
  const Vector3 p = n.localPosition(), s = n.localScale();
  const Quaternion q = n.localRotation();
  line += " p=" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
  line += " q=" + std::to_string(q.x) + "," + std::to_string(q.y) + "," + std::to_string(q.z) + "," + std::to_string(q.w);
  line += " s=" + std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.z);
  for (auto& c : n.components()) {
    line += " [" + c->typeName() + (c->enabled() ? "" : " off");
    if (auto* p = dynamic_cast<Probe*>(c.get()))
      line += " tag=" + p->tag + " target=" + (p->target ? p->target->path() : std::string("none"));
    line += "]";
  }
  out.push_back(line);
  for (size_t i = 0; i < n.childCount(); ++i) Dump(*n.child(i), out, indent + "  ");
}

std::vector<std::string> Dump(const Node* n) {
  std::vector<std::string> out;
  if (n) Dump(*n, out);
  return out;
}

// One object cast to one class from two of its bases: each base sits at its own offset, so the
// remembered answer of one must not serve the other.
TEST(ComponentLookup, OneCastFromTwoBasesOfOneObjectFindsTheSameSubobject) {
  struct Left {
    virtual ~Left() = default;
    int l = 1;
  };
  struct Right {
    virtual ~Right() = default;
    int r = 2;
  };
  struct Target {
    virtual ~Target() = default;
    int t = 3;
  };
  struct All : Left, Right, Target {};
  All x;
  Left* left = &x;
  Right* right = &x;
  for (int round = 0; round < 2; ++round) {  // the first casts, then the remembered answers
    EXPECT_EQ(CachedCast<Target>(left), static_cast<Target*>(&x));
    EXPECT_EQ(CachedCast<Target>(right), static_cast<Target*>(&x));
  }
}

TEST(Templates, PreparedInstancesMatchTheJsonWalkAndFaultsAreReportedEveryTime) {
  Context ctx(Quiet());
  ctx.componentTypes().Register<Probe>("Probe");
  int errors = 0;
  std::string lastError;
  ctx.logger().AddHook([&](const std::string& m, const std::string&, LogType t) {
    if (t != LogType::Error) return;
    ++errors;
    lastError = m;
  });
  ctx.templates().Add("Hat", Json::parse(R"({"name": "Hat", "scale": [2, 2, 2],
      "components": [{"type": "Probe", "tag": "hat"}]})"), "templates/Hat.json");
  const Json role = Json::parse(R"({
    "name": "Role", "tag": "Player", "layer": "UI", "position": [1, 2], "rotation": [0, 90, 0],
    "components": [{"type": "Probe", "tag": "root", "target": "Body/Head"},
                   {"type": "Probe", "enabled": false, "tag": null}],
    "children": [
      {"name": "Body", "layer": 4, "rotation": [0, 0, 0.7071, 0.7071],
       "children": [{"name": "Head", "template": "Hat", "position": [0, 1, 0]},
                    {"name": "Hidden", "active": false, "components": [{"type": "Probe", "tag": "h"}]}]},
      {"template": null}
    ]})");
  ctx.templates().Add("Role", role, "templates/Role.json");

  LoadScope walk(ctx, "templates/Role.json");
  const std::vector<std::string> expected = Dump(ctx.InstantiateTree(role, walk, nullptr));
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_NE(expected[0].find("target=Role/Body/Head"), std::string::npos) << expected[0];
  EXPECT_NE(expected[2].find("tmpl=Hat"), std::string::npos) << expected[2];
  for (int i = 0; i < 2; ++i) {
    // At the tree's own root pose, which Instantiate replaces by the one it is given.
    Node* r = ctx.Instantiate("Role", {1, 2, 0}, Quaternion::Euler(0, 90, 0));
    ASSERT_NE(r, nullptr);
    std::vector<std::string> got = Dump(r);
    // Instantiate names the root's template; the walk built it from a tree with no name for it.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_NE(got[0].find("tmpl=Role"), std::string::npos);
    got[0].replace(got[0].find("tmpl=Role"), 9, "tmpl=");
    EXPECT_EQ(got, expected);
    ctx.Destroy(r);
  }
  EXPECT_EQ(errors, 0) << lastError;

  // A component's bad field is the component's to report, for every instance.
  ctx.templates().Add("BadField", Json::parse(R"({"name": "x", "components": [{"type": "Probe", "tag": 5}]})"),
                      "templates/BadField.json");
  // A node's bad field or an unknown type or template is reported by every instance too.
  ctx.templates().Add("BadNode", Json::parse(R"({"name": "y", "position": "oops",
      "children": [{"name": "z", "components": [{"type": "Nope"}]}]})"), "templates/BadNode.json");
  ctx.templates().Add("BadNested", Json::parse(R"({"name": "w", "children": [{"template": "Gone"}]})"));
  for (int i = 0; i < 2; ++i) {
    errors = 0;
    ASSERT_NE(ctx.Instantiate("BadField"), nullptr);
    EXPECT_EQ(errors, 1);
    EXPECT_NE(lastError.find("templates/BadField.json: node 'x', field 'tag'"), std::string::npos) << lastError;
    errors = 0;
    Node* y = ctx.Instantiate("BadNode");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(errors, 2);
    EXPECT_NE(lastError.find("node 'y/z'"), std::string::npos) << lastError;
    EXPECT_NE(y->Find("z"), nullptr);
    errors = 0;
    ASSERT_NE(ctx.Instantiate("BadNested"), nullptr);
    EXPECT_EQ(errors, 1);
    EXPECT_NE(lastError.find("unknown template Gone"), std::string::npos) << lastError;
  }

  // A template added anew under its name is built from the new tree.
  ctx.templates().Add("Hat", Json::parse(R"({"name": "Cap", "components": [{"type": "Probe", "tag": "cap"}]})"));
  Node* r = ctx.Instantiate("Role");
  ASSERT_NE(r, nullptr);
  Node* head = r->Find("Body/Head");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->GetComponent<Probe>()->tag, "cap");
  EXPECT_EQ(head->localScale(), Vector3::one());
}

// A tree nesting several templates, some more than once and one in another, finds each at its own
// places; a template missing at first is found once added, and one added anew is built from its new
// tree, by the prepared instances as by the walk.
TEST(Templates, EachNestedTemplateOfAPreparedTreeIsFoundAsTheWalkFindsIt) {
  Context ctx(Quiet());
  ctx.componentTypes().Register<Probe>("Probe");
  std::vector<std::string> errors;
  ctx.logger().AddHook([&](const std::string& m, const std::string&, LogType t) {
    if (t == LogType::Error) errors.push_back(m);
  });
  ctx.templates().Add("Hat", Json::parse(R"({"name": "Hat", "components": [{"type": "Probe", "tag": "hat"}]})"));
  ctx.templates().Add("Boot", Json::parse(R"({"name": "Boot", "scale": [1, 2, 1],
      "components": [{"type": "Probe", "tag": "boot"}], "children": [{"name": "Lace", "template": "Hat"}]})"));
  const Json doll = Json::parse(R"({"name": "Doll", "children": [
      {"name": "L", "template": "Boot"}, {"name": "H", "template": "Hat", "position": [0, 3, 0]},
      {"name": "R", "template": "Boot", "components": [{"type": "Probe", "tag": "right"}]},
      {"name": "M", "template": "Later"}, {"name": "Plain"}]})");
  ctx.templates().Add("Doll", doll, "templates/Doll.json");

  auto compare = [&](const std::string& what, size_t errorsEach) -> std::vector<std::string> {
    errors.clear();
    LoadScope walk(ctx, "templates/Doll.json");
    const std::vector<std::string> expected = Dump(ctx.InstantiateTree(doll, walk, nullptr));
    const std::vector<std::string> walkErrors = errors;
    EXPECT_EQ(walkErrors.size(), errorsEach) << what;
    for (int i = 0; i < 2; ++i) {  // prepared by the first, built from the preparation by the second
      errors.clear();
      std::vector<std::string> got = Dump(ctx.Instantiate("Doll"));
      if (got.empty()) {
        ADD_FAILURE() << what;
        return {};
      }
      got[0].replace(got[0].find("tmpl=Doll"), 9, "tmpl=");
      EXPECT_EQ(got, expected) << what << " " << i;
      EXPECT_EQ(errors, walkErrors) << what << " " << i;
    }
    return expected;
  };
  const std::vector<std::string> first = compare("one missing", 1);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_NE(first[1].find("L tag=Untagged layer=0 tmpl=Boot"), std::string::npos) << first[1];
  EXPECT_NE(first[2].find("Lace tag=Untagged layer=0 tmpl=Hat"), std::string::npos) << first[2];
  EXPECT_NE(first[4].find("[Probe tag=boot target=none] [Probe tag=right"), std::string::npos) << first[4];

  ctx.templates().Add("Later", Json::parse(R"({"name": "Late", "components": [{"type": "Probe", "tag": "late"}]})"));
  const std::vector<std::string> added = compare("the missing one added", 0);
  ASSERT_EQ(added.size(), 8u);
  EXPECT_NE(added[6].find("M tag=Untagged layer=0 tmpl=Later"), std::string::npos) << added[6];
  EXPECT_NE(added[6].find("[Probe tag=late"), std::string::npos) << added[6];

  ctx.templates().Add("Boot", Json::parse(R"({"name": "Shoe", "components": [{"type": "Probe", "tag": "shoe"}]})"));
  const std::vector<std::string> replaced = compare("one added anew", 0);
  ASSERT_EQ(replaced.size(), 6u);
  EXPECT_NE(replaced[1].find("[Probe tag=shoe"), std::string::npos) << replaced[1];
}

// A scene file, built from its prepared form (made once for the clients that share their loading),
// gives every client the nodes, fields and reports a walk of its JSON gives, in nodes of its own.
// Templates read from their folder are prepared once for the sharing clients as well.
TEST(Scenes, PreparedScenesMatchTheJsonWalkAndSharingClientsOwnTheirNodes) {
  testsupport::TempDir dir("mc-prepared-scene");
  std::filesystem::create_directories(dir.path / "templates");
  auto write = [&](const std::string& rel, const std::string& text) {
    std::ofstream(dir.path / rel, std::ios::binary | std::ios::trunc) << text;
  };
  write("templates/Hat.json", R"({"name": "Hat", "scale": [2, 2, 2], "layer": "UI",
      "components": [{"type": "Probe", "tag": "hat"}, {"type": "Late"}]})");
  const std::string level = R"({"nodes": [
    {"name": "Level", "tag": "Player", "layer": "UI", "position": [1, 2, 3],
     "components": [{"type": "Probe", "tag": "lvl", "target": "Wall"}],
     "children": [{"name": "Wall", "rotation": [0, 45, 0], "scale": [2, 1, 1],
                   "children": [{"name": "Cap", "template": "Hat", "position": [0, 1, 0]}]},
                  {"name": "Off", "active": false, "components": [{"type": "Probe", "enabled": false}]}]},
    {"name": "Broken", "position": "oops", "components": [{"type": "Probe", "tag": "b"}]},
    {"name": "Odd", "layer": "Nowhere", "components": [{"type": "Nope"}, {"type": "Probe", "tag": 7}]},
    "not a node",
    {"name": "Last", "layer": 4, "components": [{"type": "Probe", "tag": "last", "target": "Inner"}],
     "children": [{"name": "Inner", "template": "Hat"}]}
  ]})";
  write("Level.json", level);

  struct Client {
    std::unique_ptr<Context> ctx;
    std::vector<std::string> errors;
  };
  auto share = std::make_shared<LoadShare>();
  auto make = [&](const char* name, bool shared) {
    Context::Options o = Quiet();
    o.name = name;
    if (shared) o.loadShare = share;
    auto c = std::make_unique<Client>();
    c->ctx = std::make_unique<Context>(o);
    Context& ctx = *c->ctx;
    ctx.componentTypes().Register<Probe>("Probe");
    ctx.logger().AddHook([c = c.get()](const std::string& m, const std::string&, LogType t) {
      if (t == LogType::Error) c->errors.push_back(m);
    });
    Context::Scope scope(ctx);
    ctx.templates().LoadDirectory(ctx, (dir.path / "templates").string());
    ctx.scenes().SetSceneFolder(dir.path.string());
    return c;
  };
  auto roots = [](Context& ctx) {
    std::vector<std::string> out;
    for (Node* r : ctx.scenes().activeScene()->GetRootNodes()) {
      std::vector<std::string> d = Dump(r);
      out.insert(out.end(), d.begin(), d.end());
    }
    return out;
  };

  // What a walk of the JSON builds, every element a root, references resolved once at the end.
  auto walk = make("walk", false);
  std::vector<std::string> expected;
  {
    Context& ctx = *walk->ctx;
    Context::Scope scope(ctx);
    const std::string file = (dir.path / "Level.json").string();
    LoadScope s(ctx, file);
    std::vector<Node*> built;
    const Json doc = Json::parse(level);
    for (const Json& n : doc.at("nodes"))
      if (Node* r = BuildNodeTree(n, s, nullptr)) built.push_back(r);
    s.ResolveReferences();
    for (Node* r : built) {
      std::vector<std::string> d = Dump(r);
      expected.insert(expected.end(), d.begin(), d.end());
    }
  }
  ASSERT_EQ(expected.size(), 8u);
  EXPECT_NE(expected[6].find("target=Last/Inner"), std::string::npos) << expected[6];
  // A reference resolves in its own root's tree, not in the last root built.
  EXPECT_NE(expected[0].find("target=Level/Wall"), std::string::npos) << expected[0];
  // The template's unknown component type per instance; a node's bad position, an unknown layer
  // and type, a component's bad field and an element that is no node, once each.
  ASSERT_EQ(walk->errors.size(), 7u);

  auto a = make("a", true), b = make("b", true), alone = make("alone", false);
  for (Client* c : {a.get(), b.get(), alone.get()}) {
    SCOPED_TRACE(c->ctx->name());
    Context::Scope scope(*c->ctx);
    const uint64_t hits = share->hits();
    ASSERT_TRUE(c->ctx->scenes().LoadScene("Level"));
    EXPECT_EQ(roots(*c->ctx), expected);
    EXPECT_EQ(c->errors, walk->errors);
    if (c == b.get()) {
      EXPECT_GE(share->hits(), hits + 3) << "the scene's document and preparation, and its template's preparation";
    }
  }

  // Each sharing client owns its nodes: changing or unloading one's leaves the other's whole.
  {
    Context::Scope scope(*a->ctx);
    Node* levelA = a->ctx->scenes().activeScene()->GetRootNodes()[0];
    levelA->GetComponent<Probe>()->tag = "changed";
    levelA->SetLocalPosition({9, 9, 9});
    ASSERT_TRUE(a->ctx->scenes().LoadScene("Level"));
    EXPECT_EQ(roots(*a->ctx), expected) << "loaded again, from the same preparation";
  }
  EXPECT_EQ(roots(*b->ctx), expected);

  // A type registered after the first build is found by the next one.
  {
    Context::Scope scope(*b->ctx);
    b->ctx->componentTypes().Register<Probe>("Late");
    b->errors.clear();
    Node* hat = b->ctx->Instantiate("Hat");
    ASSERT_NE(hat, nullptr);
    EXPECT_EQ(hat->components().size(), 2u);
    EXPECT_TRUE(b->errors.empty()) << b->errors[0];
  }

  // The file written again: every client builds the new one.
  std::string changed = level;
  changed.replace(changed.find("\"lvl\""), 5, "\"new level\"");
  write("Level.json", changed);
  for (Client* c : {a.get(), alone.get()}) {
    Context::Scope scope(*c->ctx);
    ASSERT_TRUE(c->ctx->scenes().LoadScene("Level"));
    const std::vector<std::string> now = roots(*c->ctx);
    ASSERT_EQ(now.size(), expected.size());
    EXPECT_NE(now[0].find("tag=new level"), std::string::npos) << now[0];
  }
}

}  // namespace
