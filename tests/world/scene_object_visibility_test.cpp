// A piece's render visibility, kept between destroys, against a fresh read of the local view.
#include <gtest/gtest.h>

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
