#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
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
// bullets in a layer that ignores itself (and, with nans, movers sent off to a NaN place now and
// then); returns each step's broad-phase pairs and events. With probes, some movers carry a part
// of their body on a child (the two never pair), and every step ends with queries whose hits are
// written in the order they come.
// With rests, every solid collider is a ball, and the resting phases move nothing at all but for
// the movers turned into triggers or back, and one switched off and on again, each in a step of
// its own.
// A prediction of 0 or more replaces the world's for moving boxes.
Trace Walk(bool plain, unsigned seed, bool nans = false, bool probes = false, bool rests = false,
           float prediction = -1) {
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  Context::Scope scope(ctx);
  PhysicsWorld& world = ctx.Service<PhysicsWorld>();
  world.SetPlainPairPasses(plain);
  if (prediction >= 0) world.SetMovingBoxPrediction(prediction);
  constexpr int kShot = 9;
  constexpr int kAlone = 10;
  world.IgnoreLayerCollision(kShot, kShot);
  world.IgnoreLayerCollision(kAlone, 0);
  Trace trace;
  std::mt19937 rnd(seed);
  std::uniform_real_distribution<float> field(-6, 6), size(0.3f, 1.2f), step(-0.25f, 0.25f), unit(0, 1);
  int made = 0;
  auto make = [&](bool body, bool moving) {
    Node* n = ctx.CreateNode("n" + std::to_string(made++));
    n->SetPosition({field(rnd), field(rnd) * 0.2f, field(rnd)});
    n->SetRotation(Quaternion::Euler(0, unit(rnd) * 90, 0));
    const int drawn = static_cast<int>(unit(rnd) * 3);
    // Resting walks keep Bullet's narrow phase out (it refreshes its pairs every pass): their solid
    // colliders are balls.
    const bool restTrigger = rests && unit(rnd) < 0.3f;
    const int shape = rests && !restTrigger ? 0 : drawn;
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
    c->SetIsTrigger(rests ? restTrigger : unit(rnd) < 0.3f);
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
  // Drawn apart, so that the walk itself moves as without probes.
  std::mt19937 probeRnd(seed * 7 + 1);
  std::uniform_real_distribution<float> spot(-6, 6);
  if (probes) {
    for (size_t i = 0; i < movers.size(); i += 3) {
      Node* part = ctx.CreateNode(movers[i]->name() + "p", movers[i]);
      part->SetLocalPosition({0.45f, 0, 0});
      auto& s = part->AddComponent<SphereCollider>();
      s.SetRadius(0.35f);
      s.SetIsTrigger(i % 2 == 0);
      part->AddComponent<Tracer>().out = &trace;
    }
  }
  auto probe = [&](int frame) {
    std::string line = "probe " + std::to_string(frame) + ":";
    const Vector3 at{spot(probeRnd), 0, spot(probeRnd)};
    Collider* found[24];
    const int n = world.OverlapSphere(at, 1.5f, found);
    for (int i = 0; i < n; ++i) line += " " + found[i]->node().name();
    line += " |";
    const int m = world.OverlapBox(at, {2, 0.5f, 1}, Quaternion::Euler(0, spot(probeRnd) * 15, 0), found);
    for (int i = 0; i < m; ++i) line += " " + found[i]->node().name();
    line += " |";
    const Ray ray(at + Vector3{-8, 0, 0}, {1, 0, spot(probeRnd) * 0.05f});
    RaycastHit hits[8];
    const int h = world.RaycastAll(ray, hits, 16);
    for (int i = 0; i < h; ++i) line += " " + hits[i].collider->node().name() + "@" + Bits(hits[i].distance);
    line += " |";
    const int c = world.SphereCastAll(ray, 0.3f, hits, 16);
    for (int i = 0; i < c; ++i) line += " " + hits[i].collider->node().name() + "@" + Bits(hits[i].distance);
    trace.push_back(line);
  };
  for (int frame = 0; frame < 240; ++frame) {
    const int phase = (frame / 20) % 4;  // creeping, resting, all jumping, mixed
    if (rests && phase == 1) {
      // Steps where nothing changes keep the last pass's contacts; a step with one change must not.
      if (frame % 20 == 5 || frame % 20 == 7)
        for (Node* m : movers) m->GetComponent<Collider>()->SetIsTrigger(!m->GetComponent<Collider>()->isTrigger());
      Node* n = movers[static_cast<size_t>(frame / 80) % movers.size()];
      if (frame % 20 == 9 || frame % 20 == 13) n->GetComponent<Collider>()->SetEnabled(frame % 20 == 13);
      ctx.Step(ctx.time().fixedDeltaTime);
      std::string pairs = "rest " + std::to_string(frame) + ":";
      for (auto [a, b] : world.BroadphasePairs()) pairs += " " + a->node().name() + "-" + b->node().name();
      pairs += " state " + std::to_string(std::hash<std::string>()(world.BroadphaseState()));
      trace.push_back(pairs);
      if (probes) probe(frame);
      continue;
    }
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
      } else if (nans && roll < 0.24f) {
        // Its box reads NaN in the trees until it jumps back.
        n->SetPosition({std::nanf(""), n->position().y, n->position().z});
      } else if (roll > 0.24f && roll < 0.27f) {
        // Grown or shrunk in place, or grown and moved at once.
        n->SetLocalScale(n->localScale().x == 1 ? Vector3{1.5f, 1.5f, 1.5f} : Vector3::one());
        if (roll < 0.25f) n->SetPosition(n->position() + Vector3{step(rnd), 0, step(rnd)});
      } else if (roll > 0.27f && roll < 0.29f) {
        // Into a layer that ignores most others, or back, moving on.
        n->SetLayer(n->layer() == kAlone ? 0 : kAlone);
        n->SetPosition(n->position() + Vector3{step(rnd), 0, step(rnd)});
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
    // The trees themselves, which pick the pairs of later steps and the order queries meet them.
    if (!nans) pairs += " state " + std::to_string(std::hash<std::string>()(world.BroadphaseState()));
    trace.push_back(pairs);
    if (probes) probe(frame);
  }
  return trace;
}

// New pairs come from the leaves that changed since the last step alone, two balls are measured
// without a manifold, a resting trigger pair keeps its last answer and a step that keeps
// every pair only stays; crossing the whole trees, running every pair's narrow phase, measuring
// every trigger pair and merging the pairs every step, as Bullet and a plain merge do, must leave
// the same pairs, events and contact points; a box kept in its leaf without Bullet's setAabb must
// leave the trees as it does.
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
  // A NaN box may leave the passes with other pairs, never other events.
  for (unsigned seed : {5u, 23u}) {
    Trace whole = Walk(true, seed, true);
    Trace changed = Walk(false, seed, true);
    for (Trace* t : {&whole, &changed})
      std::erase_if(*t, [](const std::string& line) { return line.rfind("step ", 0) == 0; });
    ASSERT_EQ(whole.size(), changed.size()) << "seed " << seed;
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], changed[i]) << "seed " << seed << " line " << i;
  }
}

// Queries walk the trees the pair passes keep, and bodies of two colliders keep them from pairing
// with each other: the queries' hits, in the order they come, and the events must be those of the
// plain passes.
TEST(PhysicsPairPass, QueriesAndCompoundBodiesMeetWhatPlainPassesMeet) {
  for (unsigned seed : {8u, 31u}) {
    const Trace whole = Walk(true, seed, false, true);
    const Trace changed = Walk(false, seed, false, true);
    ASSERT_EQ(whole.size(), changed.size()) << "seed " << seed;
    size_t found = 0, parts = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      ASSERT_EQ(whole[i], changed[i]) << "seed " << seed << " line " << i;
      // A hit per word past the line's head and its three bars.
      if (whole[i].rfind("probe ", 0) == 0)
        found += static_cast<size_t>(std::count(whole[i].begin(), whole[i].end(), ' ')) - 4;
      parts += whole[i].find("p enter ") != std::string::npos || whole[i].find("p hit ") != std::string::npos;
    }
    EXPECT_GT(found, 1500u) << "seed " << seed;
    EXPECT_GT(parts, 20u) << "seed " << seed;
  }
}

// Pairs of balls brought to the edge of touching a last bit at a time, from every side, on one
// centre and off their nodes' origins (either ball's); returns each step's events.
Trace BallEdges(bool plain) {
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  Context::Scope scope(ctx);
  PhysicsWorld& world = ctx.Service<PhysicsWorld>();
  world.SetPlainPairPasses(plain);
  Trace trace;
  struct Case {
    float r0, r1;
    Vector3 dir;      // where the second ball lies from the first
    Vector3 scale;    // the first ball's node's
    Vector3 center;   // the second ball's, off its node
    bool bothBodies;  // else the second rests
    Vector3 firstCenter = {};  // the first ball's (unscaled cases alone)
  };
  const Case cases[] = {
      {0.5f, 0.25f, {1, 0, 0}, {1, 1, 1}, {0, 0, 0}, false},
      {0.3f, 0.7f, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}, true},
      {0.1f, 0.1f, {1, 2, 3}, {1, 1, 1}, {0, 0, 0}, false},
      {1.0f / 3, 0.2f, {-1, 0.5f, 2}, {1, 1, 1}, {0, 0.25f, 0}, true},
      {0.45f, 0.45f, {0, 0, -1}, {2, 1, 1.5f}, {0, 0, 0}, false},
      {0.2f, 0.6f, {-0.3f, -1, 0.1f}, {0.5f, 0.5f, 0.5f}, {0.1f, 0, -0.2f}, true},
      {0.35f, 0.4f, {1, -1, 0.5f}, {1, 1, 1}, {-0.1f, 0.2f, 0}, true, {0.3f, -0.15f, 0.05f}},
  };
  struct Balls {
    Node* first;
    Node* second;
    Vector3 edge;  // the second node's place where the balls just touch, about
  };
  std::vector<Balls> balls;
  int made = 0;
  for (const Case& c : cases) {
    const Vector3 at{static_cast<float>(made) * 10, 1, 0};
    Node* a = ctx.CreateNode(std::to_string(made) + "a");
    a->SetPosition(at);
    a->SetLocalScale(c.scale);
    a->AddComponent<SphereCollider>().SetRadius(c.r0);
    a->GetComponent<SphereCollider>()->SetCenter(c.firstCenter);
    a->AddComponent<Rigidbody>();
    Node* b = ctx.CreateNode(std::to_string(made) + "b");
    auto& s = b->AddComponent<SphereCollider>();
    s.SetRadius(c.r1);
    s.SetCenter(c.center);
    if (c.bothBodies) b->AddComponent<Rigidbody>();
    const float scaled = c.r0 * std::max(c.scale.x, std::max(c.scale.y, c.scale.z));
    const Vector3 edge = at + c.firstCenter + c.dir.normalized() * (scaled + c.r1) - c.center;
    b->SetPosition(edge + Vector3{3, 0, 0});
    for (Node* n : {a, b}) n->AddComponent<Tracer>().out = &trace;
    balls.push_back({a, b, edge});
    ++made;
  }
  // Steps a coordinate by whole bits.
  auto ulps = [](float v, int k) {
    for (; k > 0; --k) v = std::nextafter(v, mathf::kInfinity);
    for (; k < 0; ++k) v = std::nextafter(v, -mathf::kInfinity);
    return v;
  };
  for (int frame = 0; frame < 82; ++frame) {
    for (const Balls& p : balls) {
      Vector3 to = p.edge;
      if (frame < 60) {
        // In by bits along each axis in turn, then out again.
        const int k = frame % 20 < 10 ? 5 - frame % 10 : frame % 10 - 5;
        const int axis = frame / 20;
        to.x = ulps(to.x, axis == 0 ? k : 0);
        to.y = ulps(to.y, axis == 1 ? k : 0);
        to.z = ulps(to.z, axis == 2 ? k : 0);
      } else if (frame < 68) {
        // Far, then on the first ball's centre or a bit or two off it (under Bullet's epsilon at
        // y = 1), each entered anew.
        const int v = (frame - 61) / 2;
        if (frame % 2 == 0) {
          to = p.edge + Vector3{3, 0, 0};
        } else {
          to = p.first->position() + p.first->GetComponent<Collider>()->center() -
               p.second->GetComponent<Collider>()->center();
          if (v == 1) to.y = ulps(to.y, -1);
          if (v == 2) to.y = ulps(to.y, 1);
          if (v == 3) to.x = ulps(to.x, -3);
        }
      } else if (frame < 76) {
        to = p.edge + Vector3{0.01f * static_cast<float>(frame - 72), 0, 0};
      } else if (frame < 78) {
        // Touching, then off to a NaN place: they part as for any move away.
        to = frame == 76 ? p.edge : Vector3{std::nanf(""), p.edge.y, p.edge.z};
      } else {
        to = p.edge + Vector3{3, 0, 0};
      }
      p.second->SetPosition(to);
    }
    ctx.Step(ctx.time().fixedDeltaTime);
    trace.push_back("step " + std::to_string(frame));
  }
  return trace;
}

// The two traces line by line, and at least `least` enters and as many parts in them.
void ExpectSameEvents(const Trace& bullet, const Trace& own, size_t least) {
  ASSERT_EQ(bullet.size(), own.size());
  size_t hits = 0, parts = 0;
  for (size_t i = 0; i < bullet.size(); ++i) {
    ASSERT_EQ(bullet[i], own[i]) << "line " << i;
    hits += bullet[i].find(" hit ") != std::string::npos;
    parts += bullet[i].find(" part ") != std::string::npos;
  }
  EXPECT_GE(hits, least) << hits;
  EXPECT_GE(parts, least) << parts;
}

// Two solid balls are measured without Bullet's narrow phase: they must touch where it says they
// do, to the last bit of their places, and enter with the point it would give.
TEST(PhysicsPairPass, BallsTouchWhereBulletSaysTheyDo) {
  // Each pair entered on its centre four times, sliding in once and at the edge at least once
  // (both sides hear it).
  ExpectSameEvents(BallEdges(true), BallEdges(false), 7u * 2 * 6);
}

// Balls brought near boxes (on a face, an edge, a corner; turned, scaled, thin enough that the
// margin shrinks) a few thousandths at a time while sliding along them, so the manifold holds a
// point before they touch, then off past the breaking distance, far, back into it, and from touching
// straight out to where a pair without points would be skipped; returns each step's events.
Trace BoxBallEdges(bool plain) {
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  Context::Scope scope(ctx);
  PhysicsWorld& world = ctx.Service<PhysicsWorld>();
  world.SetPlainPairPasses(plain);
  Trace trace;
  struct Case {
    Vector3 size, scale, euler;
    float radius;
    Vector3 dir;    // from the box's centre, in its frame: a face, an edge or a corner
    Vector3 slide;  // in the box's frame, per step
    bool ballFirst, ballBody, boxBody;
  };
  const Case cases[] = {
      {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 0.5f, {1, 0, 0}, {0, 0.004f, 0.003f}, true, true, false},
      {{2, 0.5f, 1}, {1, 1, 1}, {0, 35, 0}, 0.25f, {0, 1, 0}, {0.005f, 0, -0.002f}, false, true, false},
      {{1, 1, 1}, {1.5f, 1, 2}, {10, 20, 30}, 0.3f, {1, 1, 0}, {0, 0, 0.004f}, true, false, true},
      {{0.6f, 0.6f, 0.6f}, {1, 1, 1}, {0, 45, 0}, 0.2f, {1, 1, 1}, {0, 0, 0}, false, true, true},
      // Thin: the margin is a quarter of the thickness.
      {{1, 0.008f, 1}, {1, 1, 1}, {0, 0, 0}, 0.5f, {0, -1, 0}, {0.003f, 0, 0.003f}, true, true, false},
      {{3, 1, 0.4f}, {0.5f, 0.5f, 0.5f}, {0, -60, 0}, 0.1f, {0, 0, -1}, {-0.002f, 0.001f, 0}, false, false, true},
  };
  struct Pair {
    Node* box;
    Node* ball;
    Quaternion rot;
    Vector3 near;  // in the box's frame: its point nearest the ball
    Vector3 out;   // unit, the way the ball lies from it
    Vector3 slide;
  };
  std::vector<Pair> pairs;
  int made = 0;
  for (const Case& c : cases) {
    const Vector3 at{static_cast<float>(made) * 10, 1, 0};
    Node* nodes[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
      const bool ball = (k == 0) == c.ballFirst;
      Node* n = ctx.CreateNode(std::to_string(made) + (ball ? "ball" : "box"));
      if (ball) {
        n->AddComponent<SphereCollider>().SetRadius(c.radius);
        if (c.ballBody) n->AddComponent<Rigidbody>();
        nodes[1] = n;
      } else {
        n->SetPosition(at);
        n->SetRotation(Quaternion::Euler(c.euler));
        n->SetLocalScale(c.scale);
        n->AddComponent<BoxCollider>().SetSize(c.size);
        if (c.boxBody) n->AddComponent<Rigidbody>();
        nodes[0] = n;
      }
      n->AddComponent<Tracer>().out = &trace;
    }
    const Vector3 half = Vector3::Scale(c.size, c.scale) * 0.5f;
    const Vector3 near{c.dir.x * half.x, c.dir.y * half.y, c.dir.z * half.z};
    pairs.push_back({nodes[0], nodes[1], Quaternion::Euler(c.euler), near, c.dir.normalized(), c.slide});
    ++made;
  }
  // The gap between the ball and the box's sharp corner, edge or face at each step (the margin
  // rounds an edge or corner in by a few thousandths): in to -0.02, out by the breaking distance,
  // far, back, and from touching straight past where the narrow phase is skipped while the pair
  // holds its point.
  std::vector<float> gaps;
  for (int k = 0; k <= 40; ++k) gaps.push_back(0.08f - 0.0025f * static_cast<float>(k));
  for (float g : {-0.015f, -0.015f, 0.01f, 0.019f, 0.021f, 0.04f, 0.08f, 1.0f, 1.0f, 0.025f, 0.0301f, 0.015f, 0.004f,
                  -0.012f, 0.05f, 0.05f, -0.012f, 0.03f, 0.06f, 0.012f, 0.0005f, -0.012f, 2.0f})
    gaps.push_back(g);
  int frame = 0;
  for (float gap : gaps) {
    for (const Pair& p : pairs) {
      const float r = p.ball->GetComponent<SphereCollider>()->radius();
      const Vector3 local = p.near + p.out * (r + gap) + p.slide * static_cast<float>(frame);
      p.ball->SetPosition(p.box->position() + p.rot * local);
    }
    ctx.Step(ctx.time().fixedDeltaTime);
    trace.push_back("step " + std::to_string(frame++));
  }
  return trace;
}

// A ball and a box far apart with an empty manifold skip Bullet's narrow phase: the enters, their
// points to the bit, and the parts must be those of running it on every pair.
TEST(PhysicsPairPass, BallsMeetBoxesWhereBulletSaysTheyDo) {
  // Every pair entered and parted four times (both sides hear it).
  ExpectSameEvents(BoxBallEdges(true), BoxBallEdges(false), 6u * 2 * 4);
}

// Steps in which nothing moves or changes keep the last pass's contacts without measuring a pair:
// the stays, and the events of the steps with one change among them, must be those of measuring.
TEST(PhysicsPairPass, StepsWithoutChangeKeepWhatMeasuringFinds) {
  for (unsigned seed : {4u, 29u}) {
    const Trace whole = Walk(true, seed, false, false, true);
    const Trace kept = Walk(false, seed, false, false, true);
    ASSERT_EQ(whole.size(), kept.size()) << "seed " << seed;
    size_t stays = 0;
    bool rest = false;
    for (size_t i = 0; i < whole.size(); ++i) {
      ASSERT_EQ(whole[i], kept[i]) << "seed " << seed << " line " << i;
      // Stays raised in a resting step (the lines before its "rest" line).
      if (whole[i].rfind("rest ", 0) == 0 || whole[i].rfind("step ", 0) == 0) rest = whole[i].rfind("rest ", 0) == 0;
      stays += rest && whole[i].find(" stay ") != std::string::npos;
    }
    EXPECT_GT(stays, 50u) << "seed " << seed;
  }
}

// Boxes reaching ahead of their movers keep pairs the narrow phase finds apart: the events and
// contact points must be those of boxes that do not reach ahead at all, or reach twice as far.
TEST(PhysicsPairPass, MovingBoxesReachingAheadChangeNoEvent) {
  auto split = [](const Trace& t, size_t& pairs) {
    Trace events;
    pairs = 0;
    for (const std::string& line : t) {
      if (line.rfind("step ", 0) == 0)
        pairs += static_cast<size_t>(std::count(line.begin(), line.end(), '-'));
      else
        events.push_back(line);
    }
    return events;
  };
  for (unsigned seed : {3u, 17u}) {
    size_t tightPairs = 0, pairs = 0, farPairs = 0;
    const Trace tight = split(Walk(false, seed, false, false, false, 0), tightPairs);
    const Trace usual = split(Walk(false, seed), pairs);
    const Trace far = split(Walk(false, seed, false, false, false, 3), farPairs);
    ASSERT_EQ(tight.size(), usual.size()) << "seed " << seed;
    ASSERT_EQ(tight.size(), far.size()) << "seed " << seed;
    for (size_t i = 0; i < tight.size(); ++i) {
      ASSERT_EQ(tight[i], usual[i]) << "seed " << seed << " line " << i;
      ASSERT_EQ(tight[i], far[i]) << "seed " << seed << " line " << i;
    }
    // The longer boxes do meet more.
    EXPECT_LT(tightPairs, pairs) << "seed " << seed;
    EXPECT_LT(pairs, farPairs) << "seed " << seed;
  }
}

}  // namespace
}  // namespace engine
