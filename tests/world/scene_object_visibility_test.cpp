// A piece's render visibility, kept between destroys, against a fresh read of the local view.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/physics/collider.h"
#include "engine/render/renderers.h"
#include "foundation/contracts/match.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "tests/foundation/entity_fakes.h"
#include "world/scene_objects/scene_object_visibility.h"

using engine::Vector3;

namespace {

// The local view's parts as the entity rules read them.
using Sight = fakes::Visibility;
using LocalRole = fakes::Role;
using fakes::Roles;

}  // namespace

// Over a seeded walk of the facts the local view reads (teams, grass on either side, positions,
// the local role's flags and death, what it spawned) and of destroys (unrelated objects, the grass
// a piece stands in, a piece's entity at once or at the end of a frame, the local role and its
// visibility, pieces gone and made again in the freed slots), every piece shows after each frame
// as a fresh read of its entity's render visibility.
TEST(SceneObjectVisibility, ShowsAsAFreshReadOfTheLocalViewWhateverIsDestroyed) {
  engine::Context ctx(fakes::Quiet("client"));
  engine::Context::Scope scope(ctx);
  Roles roles(ctx);
  roles.selfTeamId = 1;
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  auto makeSelf = [&] {
    engine::Node* n = ctx.CreateNode("Self");
    n->SetActive(false);
    n->AddComponent<foundation::Entity>().TeamId = 1;
    n->AddComponent<Sight>();
    roles.self = engine::Ref<LocalRole>(&n->AddComponent<LocalRole>());
    n->SetActive(true);
    return n;
  };
  engine::Node* self = makeSelf();
  struct Piece {
    engine::Ref<engine::Node> node;
    engine::Ref<world::SceneObjectVisibility> vis;
  };
  std::vector<Piece> pieces;
  auto makePiece = [&](int i) {
    engine::Node* n = ctx.CreateNode("Piece" + std::to_string(i));
    n->SetPosition({static_cast<float>(pick(6)), 0, static_cast<float>(pick(6))});
    ctx.CreateNode("Look", n)->AddComponent<engine::ShapeRenderer>();
    // Built asleep, as a template is, so that the entity finds the visibility as it wakes; one in
    // five has its visibility only after its entity woke, and its entity never sees it.
    n->SetActive(false);
    n->AddComponent<foundation::Entity>();
    if (i % 5 != 4) n->AddComponent<world::SceneObjectVisibility>();
    n->SetActive(true);
    if (i % 5 == 4) n->AddComponent<world::SceneObjectVisibility>();
    n->GetComponent<foundation::Entity>()->TeamId = 1 + pick(2);
    return Piece{engine::Ref<engine::Node>(n), engine::Ref<world::SceneObjectVisibility>(n->GetComponent<world::SceneObjectVisibility>())};
  };
  for (int i = 0; i < 10; ++i) pieces.push_back(makePiece(i));
  std::vector<engine::Ref<engine::Node>> grass;
  auto makeGrass = [&] {
    engine::Node* g = ctx.CreateNode("Grass");
    g->AddComponent<engine::SphereCollider>().SetIsTrigger(true);
    g->AddComponent<foundation::Entity>().AttrMask = ToInt(foundation::AttrMaskEnum::IsInvisibleTriggable);
    grass.emplace_back(g);
    return g;
  };

  int hidden = 0, shown = 0;
  for (int frame = 0; frame < 400; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    Piece& p = pieces[static_cast<size_t>(pick(static_cast<int>(pieces.size())))];
    engine::Node* pn = p.node.get();
    world::SceneObjectVisibility* pv = p.vis.get();
    Sight* sight = self ? self->GetComponent<Sight>() : nullptr;
    switch (pick(14)) {
      case 0: if (pn) if (auto* e = pn->GetComponent<foundation::Entity>()) e->TeamId = 1 + pick(2); break;
      case 1: if (pv) pv->OnTriggerEnter(*makeGrass()->GetComponent<engine::SphereCollider>()); break;
      case 2:
        if (pv && !grass.empty())
          if (engine::Node* g = grass[static_cast<size_t>(pick(static_cast<int>(grass.size())))].get())
            pv->OnTriggerExit(*g->GetComponent<engine::SphereCollider>());
        break;
      case 3:
        if (!grass.empty())
          if (engine::Node* g = grass[static_cast<size_t>(pick(static_cast<int>(grass.size())))].get())
            pick(2) ? ctx.DestroyImmediate(g) : ctx.Destroy(g);
        break;
      case 4: if (sight) sight->inGrass = !sight->inGrass; break;
      case 5: if (sight) sight->ignoreInvisible = pick(4) == 0; break;
      case 6: if (self) self->SetPosition({static_cast<float>(pick(8)), 0, static_cast<float>(pick(8))}); break;
      case 7: if (pn) pn->SetPosition({static_cast<float>(pick(8)), 0, static_cast<float>(pick(8))}); break;
      case 8: if (LocalRole* s = roles.self.get()) s->alive = !s->alive; break;
      case 9:
        if (pn && self)
          if (auto* e = pn->GetComponent<foundation::Entity>()) e->SetRootSpawner(pick(2) ? self->GetComponent<foundation::Entity>() : e);
        break;
      case 10: {
        engine::Node* gone = ctx.CreateNode("Gone");
        pick(2) ? ctx.DestroyImmediate(gone) : ctx.Destroy(gone);
        break;
      }
      case 11: if (pv) pv->KeepVisible(pick(2) ? 0.05f : 0.0f); break;
      default: break;
    }
    // The awkward ones, at fixed frames.
    if (frame % 50 == 20 && pn)
      if (auto* e = pn->GetComponent<foundation::Entity>()) frame % 100 == 20 ? ctx.DestroyImmediate(e) : ctx.Destroy(e);
    if (frame == 150 && sight) ctx.DestroyImmediate(sight);
    if (frame == 200 && self) {
      ctx.Destroy(self);
      self = nullptr;
    }
    if (frame == 260) self = makeSelf();
    if (frame % 70 == 69) {
      ctx.Destroy(pieces.front().node.get());
      pieces.erase(pieces.begin());
      pieces.push_back(makePiece(frame));
    }
    ctx.Step(0.02f);
    for (const Piece& q : pieces) {
      world::SceneObjectVisibility* v = q.vis.get();
      if (!v || !v->isActiveAndEnabled()) continue;
      const bool fresh = foundation::EntityExtersion::IsRenderVisible(q.node->GetComponent<foundation::Entity>());
      ASSERT_EQ(v->isRenderVisible, fresh) << q.node->name();
      (fresh ? shown : hidden) += 1;
      const auto* look = q.node->Find("Look")->GetComponent<engine::ShapeRenderer>();
      ASSERT_EQ(look->enabled(), fresh) << q.node->name() << "'s look";
    }
  }
  EXPECT_GT(hidden, 100) << "the walk hides pieces often";
  EXPECT_GT(shown, 100);
}

namespace {

// Runs a change in its Update: enabled before the pieces, it runs before theirs in the frame.
class MidFrame : public engine::Component {
 public:
  std::function<void()> change;
  void Update() override {
    if (!change) return;
    auto c = std::move(change);
    change = nullptr;
    c();
  }
};

}  // namespace

// Pieces that may idle against twins that update every frame (same place, team, spawner, grass),
// over a seeded walk of what their answer rests on: grass coming and going (also while a piece is
// switched off), the local role changed between frames or in the middle of one (as MakeSelf does
// it, telling the role manager's events) to one with a visibility, one without or none, its flags
// and death, entities destroyed at once or at the frame's end, pieces switched off and on, made
// again in freed slots, and pieces whose entity's visibility is another part than theirs.
TEST(SceneObjectVisibility, AnIdlePieceShowsAsOneUpdatedEveryFrame) {
  engine::Context ctx(fakes::Quiet("client"));
  engine::Context::Scope scope(ctx);
  Roles roles(ctx);
  roles.selfTeamId = 1;
  auto& events = ctx.Service<foundation::RoleManagerEvents>();
  MidFrame& mid = ctx.CreateNode("Mid")->AddComponent<MidFrame>();
  std::mt19937 rng(23);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  std::vector<engine::Ref<engine::Node>> locals;
  auto makeLocal = [&](bool withSight) {
    engine::Node* n = ctx.CreateNode(withSight ? "Local" : "LocalBlind");
    n->SetActive(false);
    n->AddComponent<foundation::Entity>().TeamId = 1;
    if (withSight) n->AddComponent<Sight>();
    n->AddComponent<LocalRole>();
    n->SetActive(true);
    locals.emplace_back(n);
    return n;
  };
  auto setSelf = [&](engine::Node* n, bool tell) {
    LocalRole* r = n ? n->GetComponent<LocalRole>() : nullptr;
    if (tell && roles.self) events.SelfMaked.Raise(roles.self.get(), false);
    roles.self = engine::Ref<LocalRole>(r);
    if (tell && r) events.SelfMaked.Raise(r, true);
  };
  auto anyLocal = [&]() -> engine::Node* {
    const int i = pick(static_cast<int>(locals.size()) + 1);
    return i < static_cast<int>(locals.size()) ? locals[static_cast<size_t>(i)].get() : nullptr;
  };
  setSelf(makeLocal(true), true);
  makeLocal(true);
  makeLocal(false);

  struct Pair {
    engine::Ref<engine::Node> node[2];
    engine::Ref<world::SceneObjectVisibility> vis[2];
    engine::Ref<Sight> other[2];  // the entity's visibility when it is not the piece's
  };
  std::vector<Pair> pairs;
  auto makePair = [&](int i) {
    Pair p;
    const Vector3 at{static_cast<float>(pick(6)), 0, static_cast<float>(pick(6))};
    const int team = 1 + pick(2);
    const bool foreign = i % 4 == 3;
    for (int k = 0; k < 2; ++k) {
      engine::Node* n = ctx.CreateNode("Piece" + std::to_string(i) + (k ? "b" : "a"));
      n->SetPosition(at);
      ctx.CreateNode("Look", n)->AddComponent<engine::ShapeRenderer>();
      n->SetActive(false);
      n->AddComponent<foundation::Entity>().TeamId = team;
      if (foreign) p.other[k] = engine::Ref<Sight>(&n->AddComponent<Sight>());
      p.vis[k] = engine::Ref<world::SceneObjectVisibility>(&n->AddComponent<world::SceneObjectVisibility>());
      n->SetActive(true);
      p.node[k] = engine::Ref<engine::Node>(n);
    }
    p.vis[1]->NeverIdle();
    return p;
  };
  for (int i = 0; i < 8; ++i) pairs.push_back(makePair(i));
  std::vector<engine::Ref<engine::Node>> grass;
  auto makeGrass = [&] {
    engine::Node* g = ctx.CreateNode("Grass");
    g->AddComponent<engine::SphereCollider>().SetIsTrigger(true);
    g->AddComponent<foundation::Entity>().AttrMask = ToInt(foundation::AttrMaskEnum::IsInvisibleTriggable);
    grass.emplace_back(g);
    return g;
  };
  auto anyGrass = [&]() -> engine::SphereCollider* {
    if (grass.empty()) return nullptr;
    engine::Node* g = grass[static_cast<size_t>(pick(static_cast<int>(grass.size())))].get();
    return g ? g->GetComponent<engine::SphereCollider>() : nullptr;
  };
  auto localSight = [&]() -> Sight* {
    LocalRole* r = roles.self.get();
    return r ? r->node().GetComponent<Sight>() : nullptr;
  };

  int idleFrames = 0, hidden = 0, shown = 0;
  for (int frame = 0; frame < 1500; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    Pair& p = pairs[static_cast<size_t>(pick(static_cast<int>(pairs.size())))];
    auto both = [&](auto&& f) {
      for (int k = 0; k < 2; ++k)
        if (engine::Node* n = p.node[k].get()) f(*n, p.vis[k].get(), p.other[k].get());
    };
    switch (pick(16)) {
      case 0: {
        const int team = 1 + pick(2);
        both([&](engine::Node& n, auto*, auto*) {
          if (auto* e = n.GetComponent<foundation::Entity>()) e->TeamId = team;
        });
        break;
      }
      case 1: {
        engine::SphereCollider* g = makeGrass()->GetComponent<engine::SphereCollider>();
        both([&](engine::Node&, world::SceneObjectVisibility* v, auto*) {
          if (v) v->OnTriggerEnter(*g);
        });
        break;
      }
      case 2: {
        // Out of one grass, or of all.
        const bool all = pick(2) != 0;
        engine::SphereCollider* one = anyGrass();
        for (auto& gr : grass)
          if (engine::Node* g = gr.get(); g && (all || g == (one ? &one->node() : nullptr)))
            both([&](engine::Node&, world::SceneObjectVisibility* v, auto*) {
              if (v) v->OnTriggerExit(*g->GetComponent<engine::SphereCollider>());
            });
        break;
      }
      case 3:
        if (engine::SphereCollider* g = anyGrass()) pick(2) ? ctx.DestroyImmediate(&g->node()) : ctx.Destroy(&g->node());
        break;
      case 4:
        if (Sight* s = localSight()) s->inGrass = !s->inGrass;
        break;
      case 5:
        if (Sight* s = localSight()) s->ignoreInvisible = pick(4) == 0;
        break;
      case 6:
        if (LocalRole* s = roles.self.get()) s->alive = !s->alive;
        break;
      case 7:
        if (LocalRole* s = roles.self.get()) {
          foundation::Entity* by = pick(2) ? s->node().GetComponent<foundation::Entity>() : nullptr;
          both([&](engine::Node& n, auto*, auto*) {
            if (auto* e = n.GetComponent<foundation::Entity>()) e->SetRootSpawner(by ? by : e);
          });
        }
        break;
      case 8: {
        engine::Ref<engine::Node> to(anyLocal());
        mid.change = [&, to] { setSelf(to.get(), true); };
        break;
      }
      case 9: setSelf(anyLocal(), false); break;
      case 10: {
        const bool on = !p.node[0]->activeSelf();
        both([&](engine::Node& n, auto*, auto*) { n.SetActive(on); });
        break;
      }
      case 11: {
        const float t = pick(2) ? 0.05f : 0.0f;
        both([&](engine::Node&, world::SceneObjectVisibility* v, auto*) {
          if (v) v->KeepVisible(t);
        });
        break;
      }
      case 12:
      case 13: {
        // A pair whose entity's visibility is another part: its flag or grass.
        std::vector<Pair*> foreign;
        for (Pair& f : pairs)
          if (f.other[0]) foreign.push_back(&f);
        if (foreign.empty()) break;
        Pair& f = *foreign[static_cast<size_t>(pick(static_cast<int>(foreign.size())))];
        const bool grassToo = pick(3) == 0, on = pick(2) != 0;
        for (auto& o : f.other)
          if (Sight* s = o.get()) (grassToo ? s->inGrass : s->visible) = on;
        break;
      }
      default: break;
    }
    // The rarer ones, at fixed frames.
    if (frame % 60 == 30) {
      const bool now = frame % 120 == 30;
      both([&](engine::Node& n, auto*, auto*) {
        if (auto* e = n.GetComponent<foundation::Entity>()) now ? ctx.DestroyImmediate(e) : ctx.Destroy(e);
      });
    }
    if (frame % 150 == 75)
      if (Sight* s = localSight()) frame % 300 == 75 ? ctx.DestroyImmediate(s) : ctx.Destroy(s);
    if (frame % 200 == 140 && roles.self) ctx.Destroy(&roles.self->node());
    if (frame % 200 == 170) setSelf(makeLocal(true), pick(2) != 0);
    if (frame % 90 == 89) {
      for (int k = 0; k < 2; ++k) ctx.Destroy(pairs.front().node[k].get());
      pairs.erase(pairs.begin());
      pairs.push_back(makePair(frame));
    }
    ctx.Step(0.02f);
    for (const Pair& q : pairs) {
      world::SceneObjectVisibility* a = q.vis[0].get();
      world::SceneObjectVisibility* b = q.vis[1].get();
      if (!a || !b || !a->isActiveAndEnabled()) continue;
      ASSERT_EQ(a->isRenderVisible, b->isRenderVisible) << q.node[0]->name();
      ASSERT_EQ(a->IsVisible(), b->IsVisible()) << q.node[0]->name();
      ASSERT_EQ(a->isRenderVisible,
                foundation::EntityExtersion::IsRenderVisible(q.node[0]->GetComponent<foundation::Entity>()))
          << q.node[0]->name();
      for (int k = 0; k < 2; ++k)
        ASSERT_EQ(q.node[k]->Find("Look")->GetComponent<engine::ShapeRenderer>()->enabled(), a->isRenderVisible)
            << q.node[k]->name() << "'s look";
      idleFrames += a->updateIdle();
      (a->isRenderVisible ? shown : hidden) += 1;
    }
  }
  EXPECT_GT(idleFrames, 500) << "the walk leaves pieces idle often";
  EXPECT_GT(hidden, 1000);
  EXPECT_GT(shown, 1000);
}
