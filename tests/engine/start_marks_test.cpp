// Components the registry makes for classes that keep the base Start are only marked started:
// every hook that runs, and when each component reads as started, match components made by plain
// factories (whose Start is always called), over seeded walks of enabling, activating, destroying
// and components made from inside Start.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "tests/support/quiet.h"

using namespace engine;

namespace {

struct Journal {
  std::vector<std::string> lines;
  int made = 0;
  std::vector<Ref<Component>> all;   // every component, in the order made
  std::vector<Ref<Node>> nodes;      // every node, in the order made
};

Journal& Of(Context& ctx) { return ctx.Service<Journal>(); }

class Still : public Component {
 public:
  std::string tag;
  void Update() override { Of(context()).lines.push_back(tag + ":Update"); }
};

class StillHeir : public Still {};

// Its Start makes, enables or destroys others, each of which the same frame's starts may reach.
class Opener : public Component {
 public:
  std::string tag;
  int deed = 0;
  void Start() override;
  void Update() override { Of(context()).lines.push_back(tag + ":Update"); }
};

class OpenerHeir : public Opener {};

class Hidden : public Component {
 public:
  std::string tag;

 private:
  void Start() override { Of(context()).lines.push_back(tag + ":Start"); }
};

static_assert(ComponentRegistry::kKeepsBaseStart<Still>);
static_assert(ComponentRegistry::kKeepsBaseStart<StillHeir>);
static_assert(!ComponentRegistry::kKeepsBaseStart<Opener>);
static_assert(!ComponentRegistry::kKeepsBaseStart<OpenerHeir>);
static_assert(!ComponentRegistry::kKeepsBaseStart<Hidden>);

const char* const kTypes[] = {"Still", "StillHeir", "Opener", "OpenerHeir", "Hidden"};

void SetTag(Component& c, const std::string& tag) {
  if (auto* s = dynamic_cast<Still*>(&c)) s->tag = tag;
  if (auto* o = dynamic_cast<Opener*>(&c)) o->tag = tag;
  if (auto* h = dynamic_cast<Hidden*>(&c)) h->tag = tag;
}

// A node holding a new component of a registered type, made by the context's registry.
Component* Make(Context& ctx, const std::string& type, Node* parent, bool enabled, bool active) {
  Journal& j = Of(ctx);
  const std::string tag = type + std::to_string(j.made++);
  Node* n = ctx.CreateNode(tag, parent);
  n->SetActive(false);
  auto comp = ctx.componentTypes().Create(type);
  comp->SetEnabled(enabled);
  SetTag(*comp, tag);
  Component& c = n->AddComponent(std::move(comp));
  j.all.push_back(Ref<Component>(&c));
  j.nodes.push_back(Ref<Node>(n));
  if (auto* o = dynamic_cast<Opener*>(&c)) o->deed = j.made % 4;
  n->SetActive(active);
  return &c;
}

void Opener::Start() {
  Journal& j = Of(context());
  j.lines.push_back(tag + ":Start");
  switch (deed) {
    case 1:  // a child that waits for the next round of the same frame's starts
      Make(context(), kTypes[j.made % 5], &node(), true, true);
      break;
    case 2:  // the latest other component is destroyed (it may not have started yet)
      for (size_t i = j.all.size(); i-- > 0;)
        if (Component* c = j.all[i].get(); c && c != this) {
          context().Destroy(&c->node());
          break;
        }
      break;
    case 3:  // the first disabled one is enabled
      for (auto& r : j.all)
        if (Component* c = r.get(); c && !c->enabled()) {
          c->SetEnabled(true);
          break;
        }
      break;
    default:
      break;
  }
}

// One context's run of a seeded walk: each frame's hook calls, then every component's state.
std::vector<std::string> Walk(uint32_t seed, bool plain) {
  Context ctx(testsupport::Quiet("starts"));
  Context::Scope scope(ctx);
  ComponentRegistry& reg = ctx.componentTypes();
  if (plain) {
    // Factories of its own: every component made is called at Start, as code-made ones are.
    reg.Register("Still", [] { return std::unique_ptr<Component>(new Still()); });
    reg.Register("StillHeir", [] { return std::unique_ptr<Component>(new StillHeir()); });
    reg.Register("Opener", [] { return std::unique_ptr<Component>(new Opener()); });
    reg.Register("OpenerHeir", [] { return std::unique_ptr<Component>(new OpenerHeir()); });
    reg.Register("Hidden", [] { return std::unique_ptr<Component>(new Hidden()); });
  } else {
    reg.Register<Still>("Still");
    reg.Register<StillHeir>("StillHeir");
    reg.Register<Opener>("Opener");
    reg.Register<OpenerHeir>("OpenerHeir");
    reg.Register<Hidden>("Hidden");
  }
  Journal& j = Of(ctx);
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int frame = 0; frame < 40; ++frame) {
    const int ops = static_cast<int>(pick(6));
    for (int k = 0; k < ops; ++k) {
      const size_t what = pick(6);
      if (what <= 1 || j.all.empty()) {
        Node* parent = nullptr;
        if (!j.nodes.empty() && pick(3) == 0) parent = j.nodes[pick(j.nodes.size())].get();
        Make(ctx, kTypes[pick(5)], parent, pick(4) != 0, pick(5) != 0);
      } else if (what == 2) {
        if (Component* c = j.all[pick(j.all.size())].get()) c->SetEnabled(!c->enabled());
      } else if (what == 3) {
        if (Node* n = j.nodes[pick(j.nodes.size())].get()) n->SetActive(!n->activeSelf());
      } else if (what == 4) {
        if (Node* n = j.nodes[pick(j.nodes.size())].get()) ctx.Destroy(n, pick(2) ? 0.0f : 0.05f);
      } else if (Component* c = j.all[pick(j.all.size())].get()) {
        ctx.Destroy(c);
      }
    }
    j.lines.push_back("frame " + std::to_string(frame));
    ctx.Step(0.02f);
    std::string states = "started";
    for (auto& r : j.all) states += r.get() ? (r->started() ? " 1" : " 0") : " -";
    j.lines.push_back(states);
  }
  return j.lines;
}

TEST(StartMarks, ComponentsOfClassesWithoutStartStartAsThoseCalledAtStart) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<std::string> marked = Walk(seed, false);
    const std::vector<std::string> called = Walk(seed, true);
    ASSERT_EQ(marked, called);
  }
}

}  // namespace
