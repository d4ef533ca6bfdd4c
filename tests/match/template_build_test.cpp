// Every shipped template and scene, built from its preparation, holds the tree a walk of its JSON
// builds (names, tags, layers, poses, activity, components in order with their types and enabled
// flags, the reports); and a build allocates what its nodes and components need, no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/client_app.h"
#include "engine/core/context.h"
#include "tests/common/alloc_counter.h"
#include "tests/support/quiet.h"

namespace {

using engine::Json;
using engine::Node;

std::string Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return std::to_string(u);
}

void Dump(const Node& n, std::vector<std::string>& out, const std::string& indent) {
  std::string line = indent + n.name() + " tag=" + n.tag() + " layer=" + std::to_string(n.layer()) +
                     " tmpl=" + n.templateName() + " active=" + std::to_string(n.activeSelf());
  const engine::Vector3 p = n.localPosition(), s = n.localScale();
  const engine::Quaternion q = n.localRotation();
  for (float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z}) line += " " + Bits(f);
  for (const auto& c : n.components()) line += " [" + c->typeName() + (c->enabled() ? "]" : " off]");
  out.push_back(line);
  for (size_t i = 0; i < n.childCount(); ++i) Dump(*n.child(i), out, indent + "  ");
}

std::vector<std::string> Dump(const Node* n) {
  std::vector<std::string> out;
  if (n) Dump(*n, out, "");
  return out;
}

size_t CountNodes(const Node& n) {
  size_t k = 1;
  for (size_t i = 0; i < n.childCount(); ++i) k += CountNodes(*n.child(i));
  return k;
}

// A client's context with the shipped designer data, and an inactive node to build under: the
// trees are built without waking a component, so only the build itself is compared and counted.
struct Client {
  engine::Context ctx{testsupport::Quiet("builds")};
  engine::Context::Scope scope{ctx};
  std::vector<std::string> errors;
  Node* holder = nullptr;
  Client() {
    ctx.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
    });
    app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
    errors.clear();
    holder = ctx.CreateNode("Holder");
    holder->SetActive(false);
  }
  std::vector<std::string> Take() { return std::exchange(errors, {}); }
};

// The relative names of the .json files below `dir`, without the extension.
std::vector<std::string> Files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".json")
      out.push_back(e.path().lexically_relative(dir).replace_extension().generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Builds `name` from its catalogue entry twice (the first prepares it) and compares both with a
// walk of `tree`; gives the allocations of the second.
size_t ExpectPreparedBuildsAsWalked(Client& c, const std::string& name, const Json& tree) {
  const engine::TemplateCatalogue::Entry* e = c.ctx.templates().Find(name);
  if (!e) {
    ADD_FAILURE() << "no template " << name;
    return 0;
  }
  engine::LoadScope walk(c.ctx, engine::LoadScope::FileOf{e->file.empty() ? name : e->file});
  const Node* walked = c.ctx.InstantiateTree(tree, walk, c.holder);
  std::vector<std::string> expected = Dump(walked);
  const std::vector<std::string> walkErrors = c.Take();
  EXPECT_FALSE(expected.empty()) << name;
  if (expected.empty()) return 0;
  // At the pose the walk gave the root, which Instantiate replaces by the one it is given.
  const engine::Vector3 at = walked->localPosition();
  const engine::Quaternion turned = walked->localRotation();
  // Instantiate names the root's template; the walk built a tree that names none.
  expected[0].replace(expected[0].find(" tmpl="), 6, " tmpl=" + name);
  size_t allocations = 0;
  for (int i = 0; i < 2; ++i) {
    Node* r = nullptr;
    {
      engine::testing_alloc::Counting count;
      r = c.ctx.Instantiate(name, at, turned, c.holder);
      allocations = count.count();
    }
    EXPECT_EQ(Dump(r), expected) << name << " build " << i;
    EXPECT_EQ(c.Take(), walkErrors) << name << " build " << i;
  }
  return allocations;
}

TEST(TemplateBuilds, EveryShippedTemplateAndSceneBuildsAsItsWalk) {
  namespace fs = std::filesystem;
  const fs::path data = fs::path(MC_SOURCE_DIR) / "data";
  Client c;
  const std::vector<std::string> templates = Files(data / "templates");
  ASSERT_GT(templates.size(), 40u);
  size_t nodes = 0;
  for (const std::string& name : templates) {
    SCOPED_TRACE(name);
    const engine::TemplateCatalogue::Entry* e = c.ctx.templates().Find(name);
    ASSERT_NE(e, nullptr);
    const size_t allocations = ExpectPreparedBuildsAsWalked(c, name, e->tree);
    if (Node* r = c.holder->child(c.holder->childCount() - 1)) nodes += CountNodes(*r);
    if (std::getenv("MC_TEMPLATE_ALLOCS")) std::printf("%-40s %zu allocations\n", name.c_str(), allocations);
  }
  EXPECT_GT(nodes, 200u);
  // A scene's roots, each as a template of its own: references resolve within each root's tree.
  const std::vector<std::string> scenes = Files(data / "scenes");
  ASSERT_GT(scenes.size(), 10u);
  size_t roots = 0;
  for (const std::string& scene : scenes) {
    Json doc;
    ASSERT_TRUE(engine::ReadJsonFile((data / "scenes" / (scene + ".json")).string(), doc));
    const Json nodesOf = doc.is_array() ? doc : doc.value("nodes", Json::array());
    for (size_t i = 0; i < nodesOf.size(); ++i, ++roots) {
      const std::string name = "scene:" + scene + "#" + std::to_string(i);
      SCOPED_TRACE(name);
      c.ctx.templates().Add(name, nodesOf[i], "scenes/" + scene + ".json");
      const size_t allocations = ExpectPreparedBuildsAsWalked(c, name, nodesOf[i]);
      if (std::getenv("MC_TEMPLATE_ALLOCS")) std::printf("%-40s %zu allocations\n", name.c_str(), allocations);
    }
  }
  EXPECT_GT(roots, 10u);
}

// Components that allocate nothing of their own: what a build allocates is the nodes', the
// components' and one list of each kind per node that holds any, however long the lists. A type's
// name is not copied into each component, however long (short ones fit in a string's own room).
class Bare : public engine::Component {};

TEST(TemplateBuilds, ABuildAllocatesEachListOnce) {
  engine::Context ctx(testsupport::Quiet("lists"));
  engine::Context::Scope scope(ctx);
  ctx.componentTypes().Register<Bare>("Bare");
  ctx.componentTypes().Register<Bare>("BareWithANameLongerThanAStringHolds");
  Node* holder = ctx.CreateNode("Holder");
  holder->SetActive(false);
  struct Case {
    int rootComponents, children, childComponents;
    const char* type = "Bare";
  };
  const char* const longName = "BareWithANameLongerThanAStringHolds";
  for (const Case& k : {Case{1, 1, 1}, Case{4, 4, 0}, Case{5, 5, 1}, Case{6, 9, 2}, Case{17, 33, 8},
                        Case{1, 1, 1, longName}, Case{6, 9, 2, longName}}) {
    SCOPED_TRACE(std::to_string(k.rootComponents) + " " + std::to_string(k.children) + " " +
                 std::to_string(k.childComponents) + " " + k.type);
    auto parts = [&k](int n) {
      Json a = Json::array();
      for (int i = 0; i < n; ++i) a.push_back({{"type", k.type}});
      return a;
    };
    Json tree = {{"name", "Root"}, {"components", parts(k.rootComponents)}, {"children", Json::array()}};
    for (int i = 0; i < k.children; ++i)
      tree["children"].push_back({{"name", "C" + std::to_string(i)}, {"components", parts(k.childComponents)}});
    // Short enough for a string's own room: the instance keeps its template's name.
    const std::string name = "Lists" + std::to_string(k.children) + (k.type == longName ? "L" : "");
    ctx.templates().Add(name, tree);
    // The first build prepares the tree; the object table then has room for the second's objects.
    ctx.DestroyImmediate(ctx.Instantiate(name, {}, engine::Quaternion::identity(), holder));
    size_t allocations = 0;
    Node* r = nullptr;
    {
      engine::testing_alloc::Counting count;
      r = ctx.Instantiate(name, {}, engine::Quaternion::identity(), holder);
      allocations = count.count();
    }
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->childCount(), static_cast<size_t>(k.children));
    const size_t nodes = 1 + static_cast<size_t>(k.children);
    const size_t components = static_cast<size_t>(k.rootComponents + k.children * k.childComponents);
    const size_t lists = (k.rootComponents > 0) + (k.children > 0) + (k.childComponents > 0) * static_cast<size_t>(k.children);
    EXPECT_EQ(allocations, nodes + components + lists);
    EXPECT_EQ(r->components().front()->typeName(), k.type);
    ctx.DestroyImmediate(r);
  }
}

// Components name their type by the registry's own name, not by the template's preparation: a
// template added anew under its name drops the old preparation while the instances built from it
// live on, named as before; a walked tree's components are named so too.
TEST(TemplateBuilds, ComponentsKeepTheirTypeNamesWhenTheirTemplateIsReplaced) {
  engine::Context ctx(testsupport::Quiet("names"));
  engine::Context::Scope scope(ctx);
  ctx.componentTypes().Register<Bare>("BareWithANameLongerThanAStringHolds");
  ctx.componentTypes().Register<Bare>("AnotherBareWithAVeryLongTypeName");
  auto tree = [](const char* type) {
    return Json{{"name", "Root"},
                {"components", Json::array({{{"type", type}}})},
                {"children", Json::array({{{"name", "Child"}, {"components", Json::array({{{"type", type}}})}}})}};
  };
  std::vector<Node*> built;
  ctx.templates().Add("Named", tree("BareWithANameLongerThanAStringHolds"));
  built.push_back(ctx.Instantiate("Named"));
  ctx.templates().Add("Named", tree("AnotherBareWithAVeryLongTypeName"));
  built.push_back(ctx.Instantiate("Named"));
  engine::LoadScope walk(ctx, "walked");
  {
    // The walk's own type name goes with its JSON.
    const Json walked = tree("BareWithANameLongerThanAStringHolds");
    built.push_back(ctx.InstantiateTree(walked, walk, nullptr));
  }
  ctx.templates().Add("Named", tree("BareWithANameLongerThanAStringHolds"));
  built.push_back(ctx.Instantiate("Named"));
  const char* const expected[] = {"BareWithANameLongerThanAStringHolds", "AnotherBareWithAVeryLongTypeName",
                                  "BareWithANameLongerThanAStringHolds", "BareWithANameLongerThanAStringHolds"};
  ASSERT_EQ(built.size(), 4u);
  for (size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(built[i], nullptr);
    EXPECT_EQ(built[i]->components().front()->typeName(), expected[i]);
    EXPECT_EQ(built[i]->child(0)->components().front()->typeName(), expected[i]);
  }
}

}  // namespace
