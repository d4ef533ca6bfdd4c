#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/physics/physics_world.h"

namespace engine {
namespace {

using Trace = std::vector<std::string>;

std::string Bits(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%a", static_cast<double>(f));
  return buf;
}

// Writes every contact callback, a solid enter with its points to the bit; a "cutter" switches
// off the solid collider it hits, inside the delivery; a deaf one leaves stays to the base (which
// then passes its node over).
struct Tracer : Component {
  Trace* out = nullptr;
  bool cutter = false;
  bool deaf = false;
  void Put(const char* what, const Collider& other) { out->push_back(node().name() + " " + what + " " + other.node().name()); }
  void OnTriggerEnter(Collider& o) override { Put("enter", o); }
  void OnTriggerStay(Collider& o) override {
    if (deaf)
      Component::OnTriggerStay(o);
    else
      Put("stay", o);
  }
  void OnTriggerExit(Collider& o) override { Put("exit", o); }
  void OnCollisionEnter(Collision& c) override {
    std::string line = node().name() + " hit " + c.collider->node().name();
    for (int k = 0; k < c.contactCount; ++k) {
      const ContactPoint& p = c.contacts[k];
      line += " " + Bits(p.point.x) + "," + Bits(p.point.y) + "," + Bits(p.point.z) + "/" + Bits(p.normal.x) + "," +
              Bits(p.normal.y) + "," + Bits(p.normal.z) + "/" + Bits(p.separation);
    }
    out->push_back(line);
    if (cutter && c.collider->attachedRigidbody()) c.collider->SetEnabled(false);
  }
  void OnCollisionExit(Collision& c) override { Put("part", *c.collider); }
};

// A seeded walk over resting, creeping, jumping and vanishing colliders of every shape, with
// bullets in a layer that ignores itself; returns each step's broad-phase pairs and events.
Trace Walk(bool plain, unsigned seed) {
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  Context::Scope scope(ctx);
  PhysicsWorld& world = ctx.Service<PhysicsWorld>();
  world.SetPlainPairPasses(plain);
  constexpr int kShot = 9;
  world.IgnoreLayerCollision(kShot, kShot);
  Trace trace;
  std::mt19937 rnd(seed);
  std::uniform_real_distribution<float> field(-6, 6), size(0.3f, 1.2f), step(-0.25f, 0.25f), unit(0, 1);
  int made = 0;
  auto make = [&](bool body, bool moving) {
    Node* n = ctx.CreateNode("n" + std::to_string(made++));
    n->SetPosition({field(rnd), field(rnd) * 0.2f, field(rnd)});
    n->SetRotation(Quaternion::Euler(0, unit(rnd) * 90, 0));
    const int shape = static_cast<int>(unit(rnd) * 3);
    Collider* c;
    if (shape == 0) {
      auto& s = n->AddComponent<SphereCollider>();
      s.SetRadius(size(rnd) * 0.6f);
      c = &s;
    } else if (shape == 1) {
      auto& b = n->AddComponent<BoxCollider>();
      b.SetSize({size(rnd), size(rnd), size(rnd)});
      c = &b;
    } else {
      auto& cap = n->AddComponent<CapsuleCollider>();
      cap.SetRadius(size(rnd) * 0.4f);
      cap.SetHeight(size(rnd) * 2);
      cap.SetDirection(static_cast<int>(unit(rnd) * 3) % 3);
      c = &cap;
    }
    c->SetIsTrigger(unit(rnd) < 0.3f);
    if (body) n->AddComponent<Rigidbody>();
    if (moving && unit(rnd) < 0.3f) n->SetLayer(kShot);
    auto& t = n->AddComponent<Tracer>();
    t.out = &trace;
    t.cutter = unit(rnd) < 0.1f;
    t.deaf = made % 4 == 0;
    return n;
  };
  std::vector<Node*> still, movers;
  for (int i = 0; i < 40; ++i) still.push_back(make(unit(rnd) < 0.1f, false));
  for (int i = 0; i < 14; ++i) movers.push_back(make(true, true));
  for (int frame = 0; frame < 240; ++frame) {
    const int phase = (frame / 20) % 4;  // creeping, resting, all jumping, mixed
    for (size_t i = 0; i < movers.size(); ++i) {
      Node* n = movers[i];
      if (!n) continue;
      const float roll = unit(rnd);
      if (phase == 1 && i % 3 != 0) continue;
      if (phase == 2 || roll < 0.05f)
        n->SetPosition({field(rnd), field(rnd) * 0.2f, field(rnd)});
      else if (roll < 0.8f)
        n->SetPosition(n->position() + Vector3{step(rnd), 0, step(rnd)});
      if (roll > 0.97f) n->SetRotation(Quaternion::Euler(0, unit(rnd) * 360, 0));
    }
    const float roll = unit(rnd);
    const size_t pick = static_cast<size_t>(unit(rnd) * static_cast<float>(movers.size())) % movers.size();
    if (Node* n = movers[pick]) {
      if (roll < 0.04f) {
        ctx.DestroyImmediate(n);  // its entry and proxy go; a new one may take the same memory
        movers[pick] = make(true, true);
      } else if (roll < 0.08f) {
        n->SetActive(!n->activeSelf());
      } else if (roll < 0.12f) {
        auto* c = n->GetComponent<Collider>();
        c->SetEnabled(!c->enabled());
      } else if (roll < 0.15f) {
        auto* b = n->GetComponent<Rigidbody>();
        b->SetEnabled(!b->enabled());
      } else if (roll < 0.18f) {
        // In place: a trigger pair turns solid or back without either side moving.
        auto* c = n->GetComponent<Collider>();
        c->SetIsTrigger(!c->isTrigger());
      } else if (roll < 0.21f) {
        // The shape moves off its node, which keeps its pose.
        auto* c = n->GetComponent<Collider>();
        c->SetCenter(c->center().y == 0 ? Vector3{0, 0.4f, 0} : Vector3::zero());
      }
    }
    // A resting collider moved now and then: it comes back from the still tree.
    if (unit(rnd) < 0.05f) {
      Node* s = still[static_cast<size_t>(unit(rnd) * static_cast<float>(still.size())) % still.size()];
      s->SetPosition(s->position() + Vector3{step(rnd), 0, step(rnd)});
    }
    ctx.Step(ctx.time().fixedDeltaTime);
    std::string pairs = "step " + std::to_string(frame) + ":";
    for (auto [a, b] : world.BroadphasePairs()) pairs += " " + a->node().name() + "-" + b->node().name();
    trace.push_back(pairs);
  }
  return trace;
}

// New pairs come from the leaves that changed since the last step alone, balls that kept their
// poses keep their manifold, a resting trigger pair keeps its last answer and a step that keeps
// every pair only stays; crossing the whole trees, running every pair's narrow phase, measuring
// every trigger pair and merging the pairs every step, as Bullet and a plain merge do, must leave
// the same pairs, events and contact points.
TEST(PhysicsPairPass, FastPassesFindWhatPlainPassesFind) {
  for (unsigned seed : {3u, 17u, 40u}) {
    const Trace whole = Walk(true, seed);
    const Trace changed = Walk(false, seed);
    ASSERT_EQ(whole.size(), changed.size()) << "seed " << seed;
    size_t pairs = 0, hits = 0, stays = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      ASSERT_EQ(whole[i], changed[i]) << "seed " << seed << " line " << i;
      if (whole[i].rfind("step ", 0) == 0) pairs += static_cast<size_t>(std::count(whole[i].begin(), whole[i].end(), '-'));
      hits += whole[i].find(" hit ") != std::string::npos;
      stays += whole[i].find(" stay ") != std::string::npos;
    }
    // The walk is busy enough to say something.
    EXPECT_GT(pairs, 1000u) << "seed " << seed;
    EXPECT_GT(hits, 50u) << "seed " << seed;
    EXPECT_GT(stays, 100u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace engine
