// The cached world pose against the pose walked up the ancestors from the local values, after
// every kind of change to a node, its ancestors or its place in the tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/random.h"
#include "tests/support/quiet.h"

using namespace engine;

namespace {

using testsupport::Quiet;

// The world pose from the local values alone, no cache involved.
Vector3 WalkedPosition(const Node& n) {
  Vector3 p = n.localPosition();
  for (const Node* a = n.parent(); a; a = a->parent()) p = a->localRotation() * Vector3::Scale(a->localScale(), p) + a->localPosition();
  return p;
}
Quaternion WalkedRotation(const Node& n) {
  Quaternion q = n.localRotation();
  for (const Node* a = n.parent(); a; a = a->parent()) q = a->localRotation() * q;
  return q;
}
Vector3 WalkedScale(const Node& n) {
  Vector3 s = n.localScale();
  for (const Node* a = n.parent(); a; a = a->parent()) s = Vector3::Scale(s, a->localScale());
  return s;
}

// To the bit, except that any NaN matches any NaN: which NaN an invalid operation gives (its
// sign) follows the order the optimiser puts the operands in, not the code under test.
bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || SameBits(a, b); }
bool SameValues(Vector3 a, Vector3 b) { return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z); }
bool SameValues(Quaternion a, Quaternion b) {
  return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z) && SameFloat(a.w, b.w);
}

bool Near(Vector3 a, Vector3 b) { return (a - b).magnitude() <= 1e-3f * (1 + b.magnitude()); }

void ExpectWalked(const Node& n, const std::string& when) {
  EXPECT_TRUE(Near(n.position(), WalkedPosition(n))) << n.path() << " position " << when;
  EXPECT_GT(Quaternion::Dot(n.rotation(), WalkedRotation(n)) * Quaternion::Dot(n.rotation(), WalkedRotation(n)), 0.9999f)
      << n.path() << " rotation " << when;
  EXPECT_TRUE(Near(n.lossyScale(), WalkedScale(n))) << n.path() << " scale " << when;
  const Vector3 v(0.3f, -1.2f, 2.0f);
  EXPECT_TRUE(Near(n.TransformPoint(v), n.parent() ? n.parent()->TransformPoint(n.localRotation() * Vector3::Scale(n.localScale(), v) + n.localPosition())
                                                    : n.localRotation() * Vector3::Scale(n.localScale(), v) + n.localPosition()))
      << n.path() << " point " << when;
}

}  // namespace

TEST(TransformCache, ChildReadAfterEachChangeAboveIt) {
  Context ctx(Quiet());
  Node* a = ctx.CreateNode("a");
  Node* b = ctx.CreateNode("b", a);
  Node* c = ctx.CreateNode("c", b);
  Node* other = ctx.CreateNode("other");
  other->SetPosition({0, 0, 100});
  c->SetLocalPosition({0, 0, 1});
  EXPECT_EQ(c->position(), Vector3(0, 0, 1));  // warms every cache on the chain

  a->SetLocalPosition({5, 0, 0});
  EXPECT_EQ(c->position(), Vector3(5, 0, 1));  // grandparent moved
  a->SetLocalRotation(Quaternion::Euler(0, 90, 0));
  EXPECT_EQ(c->position(), Vector3(6, 0, 0));  // grandparent turned
  b->SetLocalScale({2, 2, 2});
  EXPECT_EQ(c->position(), Vector3(7, 0, 0));  // parent scaled
  EXPECT_EQ(c->lossyScale(), Vector3(2, 2, 2));

  // Re-parented with its local pose: it follows the new parent, and so does its own child.
  Node* d = ctx.CreateNode("d", c);
  d->SetLocalPosition({0, 1, 0});
  EXPECT_EQ(d->position(), Vector3(7, 2, 0));
  c->SetParent(other, false);
  EXPECT_EQ(c->position(), Vector3(0, 0, 101));
  EXPECT_EQ(d->position(), Vector3(0, 1, 101));
  EXPECT_EQ(c->lossyScale(), Vector3(1, 1, 1));
  // Moving the old parent no longer moves it; moving the new one does.
  a->SetLocalPosition({50, 0, 0});
  EXPECT_EQ(d->position(), Vector3(0, 1, 101));
  other->Translate({1, 0, 0});
  EXPECT_EQ(d->position(), Vector3(1, 1, 101));

  // Deactivation and a destroyed sibling leave the pose as it is.
  other->SetActive(false);
  EXPECT_EQ(d->position(), Vector3(1, 1, 101));
  other->SetActive(true);
  ctx.Destroy(b);
  EXPECT_EQ(d->position(), Vector3(1, 1, 101));
  c->SetParent(nullptr, true);
  other->SetPosition({-100, 0, 0});
  EXPECT_EQ(d->position(), Vector3(1, 1, 101));
  EXPECT_EQ(d->localToWorldMatrix().MultiplyPoint3x4(Vector3(0, 0, 1)), Vector3(1, 1, 102));
}

// A setter given the value the node already holds marks nothing: the stamp stays, so the
// colliders and renderers below it rest. Any other value, a zero of the other sign included, marks.
TEST(TransformCache, SettingTheSameValueKeepsTheSubtreesStamps) {
  Context ctx(Quiet());
  Node* a = ctx.CreateNode("a");
  Node* b = ctx.CreateNode("b", a);
  const Quaternion turn = Quaternion::Euler(0, 30, 0), tilt = Quaternion::Euler(10, 0, 0);
  a->SetPosition({1, 2, 3});
  a->SetRotation(turn);
  a->SetLocalScale({2, 2, 2});
  b->SetLocalPosition({0, 0, 1});
  b->SetRotation(tilt);
  const Vector3 at = b->position();
  const uint32_t sa = a->poseStamp(), sb = b->poseStamp();
  a->SetPosition(a->position());
  a->SetLocalPosition({1, 2, 3});
  a->SetRotation(turn);
  a->SetLocalRotation(turn);
  a->SetLocalScale({2, 2, 2});
  b->SetLocalPosition({0, 0, 1});
  b->SetRotation(tilt);
  EXPECT_TRUE(a->PoseUnchangedSince(sa));
  EXPECT_TRUE(b->PoseUnchangedSince(sb));
  EXPECT_EQ(b->position(), at);

  a->SetLocalPosition({1, 2, 3.5f});
  EXPECT_FALSE(b->PoseUnchangedSince(sb));
  EXPECT_EQ(b->position(), WalkedPosition(*b));
  const uint32_t s2 = b->poseStamp();
  b->position();
  b->SetLocalPosition({-0.0f, 0, 1});
  EXPECT_FALSE(b->PoseUnchangedSince(s2));
  b->position();
  const uint32_t s3 = b->poseStamp();
  b->SetRotation(Quaternion::Euler(0, 45, 0));
  EXPECT_FALSE(b->PoseUnchangedSince(s3));
  EXPECT_EQ(b->rotation(), WalkedRotation(*b));
}

TEST(TransformCache, RandomEditsMatchTheWalkedPose) {
  Context ctx(Quiet());
  Random rng(7);
  std::vector<Ref<Node>> nodes;
  for (int i = 0; i < 12; ++i) {
    Node* parent = i == 0 ? nullptr : nodes[static_cast<size_t>(rng.Range(0, i))].get();
    nodes.push_back(Ref<Node>(ctx.CreateNode(std::string("n").append(std::to_string(i)), parent)));
  }
  auto pick = [&]() -> Node* {
    for (int tries = 0; tries < 32; ++tries)
      if (Node* n = nodes[static_cast<size_t>(rng.Range(0, static_cast<int>(nodes.size())))].get()) return n;
    return nullptr;
  };
  auto vec = [&](float r) { return Vector3(rng.Range(-r, r), rng.Range(-r, r), rng.Range(-r, r)); };
  for (int step = 0; step < 600; ++step) {
    Node* n = pick();
    if (!n) break;
    switch (rng.Range(0, 10)) {
      case 0: n->SetLocalPosition(vec(5)); break;
      case 1: n->SetLocalRotation(Quaternion::Euler(vec(180))); break;
      case 2: n->SetLocalScale({rng.Range(0.5f, 2.0f), rng.Range(0.5f, 2.0f), rng.Range(0.5f, 2.0f)}); break;
      case 3: n->SetPosition(vec(10)); break;
      case 4: n->SetRotation(Quaternion::Euler(vec(180))); break;
      case 5: n->Rotate(vec(30), rng.Range(0, 2) == 1); break;
      case 6: n->Translate(vec(1), rng.Range(0, 2) == 1); break;
      case 7: {
        Node* to = rng.Range(0, 4) == 0 ? nullptr : pick();
        if (to && (to == n || to->IsChildOf(n))) break;
        const Vector3 before = n->position();
        const bool stays = rng.Range(0, 2) == 1;
        n->SetParent(to, stays);
        if (stays) {
          EXPECT_TRUE(Near(n->position(), before)) << "step " << step;
        }
        break;
      }
      case 8: n->SetActive(!n->activeSelf()); break;
      case 9: {
        size_t live = 0;
        for (auto& r : nodes) live += r ? 1 : 0;
        if (live > 6 && rng.Range(0, 3) == 0)
          ctx.Destroy(n);  // its subtree goes with it
        else
          nodes.push_back(Ref<Node>(ctx.CreateNode(std::string("m").append(std::to_string(step)), n)));
        break;
      }
    }
    // A few reads after each change, so stale caches would be read back.
    for (int r = 0; r < 3; ++r)
      if (Node* m = pick()) ExpectWalked(*m, "after step " + std::to_string(step));
    if (HasFailure()) return;
  }
  for (auto& r : nodes)
    if (Node* m = r.get()) ExpectWalked(*m, "at the end");
}

namespace {

// The world pose worked out afresh from the root down, as the cache works it out from its parent's
// (uniform scales only), so that a read can be compared to the bit.
struct Fresh {
  Vector3 position;
  Quaternion rotation;
  Vector3 scale;
};
Fresh FreshPose(const Node& n) {
  if (!n.parent()) return {n.localPosition(), n.localRotation(), n.localScale()};
  const Fresh p = FreshPose(*n.parent());
  return {p.rotation * Vector3::Scale(p.scale, n.localPosition()) + p.position, p.rotation * n.localRotation(),
          Vector3::Scale(p.scale, n.localScale())};
}

}  // namespace

// A mark passes over the children when none of them was read since the last mark reached them.
// Reads of a few nodes at a time leave some children read and their siblings marked; every read,
// and every stamp a node showed when read, must still see each later change above it.
TEST(TransformCache, MarksReachEveryChildReadSinceTheLastMark) {
  Context ctx(Quiet());
  Random rng(23);
  std::vector<Ref<Node>> nodes;
  // Wide and deep: a root with many children, some with children of their own.
  for (int i = 0; i < 24; ++i) {
    Node* parent = i == 0 ? nullptr : nodes[static_cast<size_t>(rng.Range(0, i < 6 ? 1 : i))].get();
    nodes.push_back(Ref<Node>(ctx.CreateNode(std::string("n").append(std::to_string(i)), parent)));
  }
  struct Seen {
    Ref<Node> node;
    uint32_t stamp;
    Vector3 position;
  };
  std::vector<Seen> seen;  // nodes read and the stamp they showed
  auto pick = [&]() -> Node* {
    for (int tries = 0; tries < 32; ++tries)
      if (Node* n = nodes[static_cast<size_t>(rng.Range(0, static_cast<int>(nodes.size())))].get()) return n;
    return nullptr;
  };
  auto vec = [&](float r) { return Vector3(rng.Range(-r, r), rng.Range(-r, r), rng.Range(-r, r)); };
  auto read = [&](Node& n, int step) {
    const Fresh want = FreshPose(n);
    EXPECT_TRUE(SameValues(n.position(), want.position)) << n.path() << " position, step " << step;
    EXPECT_TRUE(SameValues(n.rotation(), want.rotation)) << n.path() << " rotation, step " << step;
    EXPECT_TRUE(SameValues(n.lossyScale(), want.scale)) << n.path() << " scale, step " << step;
    seen.push_back({Ref<Node>(&n), n.poseStamp(), n.position()});
  };
  for (int step = 0; step < 1500; ++step) {
    Node* n = pick();
    if (!n) break;
    switch (rng.Range(0, 9)) {
      case 0:
      case 1: n->SetLocalPosition(vec(5)); break;
      case 2: n->SetLocalRotation(Quaternion::Euler(vec(180))); break;
      case 3: {
        const float k = rng.Range(0.5f, 2.0f);
        n->SetLocalScale({k, k, k});
        break;
      }
      case 4: n->SetPosition(vec(10)); break;
      case 5: {
        // Re-parented with its local pose, so scales stay uniform.
        Node* to = rng.Range(0, 5) == 0 ? nullptr : pick();
        if (to && (to == n || to->IsChildOf(n))) break;
        n->SetParent(to, false);
        break;
      }
      case 6:
        if (rng.Range(0, 4) == 0 && n->parent())
          ctx.Destroy(n);
        else
          nodes.push_back(Ref<Node>(ctx.CreateNode(std::string("m").append(std::to_string(step)), n)));
        break;
      default: break;  // reads only
    }
    // A stamp shown with a pose holds only while the pose does.
    for (auto& s : seen)
      if (Node* m = s.node.get(); m && m->PoseUnchangedSince(s.stamp)) {
        EXPECT_TRUE(SameValues(FreshPose(*m).position, s.position)) << m->path() << " kept its stamp through a move, step " << step;
      }
    seen.clear();
    for (int r = rng.Range(0, 4); r > 0; --r)
      if (Node* m = pick()) read(*m, step);
    if (HasFailure()) return;
  }
  for (auto& r : nodes)
    if (Node* m = r.get()) read(*m, -1);
}

namespace {

// The parent-relative point as the chain's own rotations and scales give it, from the root down,
// with no shortcut for any of them.
Vector3 PlainInversePoint(const Node& n, Vector3 world) {
  Vector3 p = n.parent() ? PlainInversePoint(*n.parent(), world) : world;
  p = Quaternion::Inverse(n.localRotation()) * (p - n.localPosition());
  auto inv = [](float v, float s) { return s != 0 ? v / s : 0.0f; };
  return {inv(p.x, n.localScale().x), inv(p.y, n.localScale().y), inv(p.z, n.localScale().z)};
}

std::string Bits(Vector3 v) {
  uint32_t b[3];
  std::memcpy(b, &v, sizeof b);
  return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + " [" + std::to_string(b[0]) + " " +
         std::to_string(b[1]) + " " + std::to_string(b[2]) + "]";
}

}  // namespace

// Chains of identity rotations (their zeros of either sign) and unit scales are worked out by a
// shorter path; it has to give what the full one does to the bit, for -0, denormals, huge values,
// infinities and NaNs in the point and in the chain's positions, and hand mixed chains back.
TEST(TransformCache, InversePointOnPlainChainsMatchesTheFullPathToTheBit) {
  Context ctx(Quiet());
  Random rng(11);
  const float inf = std::numeric_limits<float>::infinity();
  const float awkward[] = {0.0f,  -0.0f, 1.0f,  -1.0f, 1e-40f, -1e-40f, std::numeric_limits<float>::denorm_min(),
                           3e38f, -3e38f, inf,  -inf,  std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                           0.25f, 1e-7f, 7.5e6f};
  auto zero = [&]() { return rng.Range(0, 2) == 0 ? 0.0f : -0.0f; };
  // Zeros often: which of their signs come out hangs on the signs of the others.
  auto value = [&]() {
    switch (rng.Range(0, 4)) {
      case 0: return rng.Range(-100.0f, 100.0f);
      case 1: return zero();
      default: return awkward[static_cast<size_t>(rng.Range(0, static_cast<int>(std::size(awkward))))];
    }
  };
  auto finite = [&]() {
    float v;
    do v = value();
    while (!std::isfinite(v));
    return v;
  };
  // Mostly plain nodes, as UI holders and role roots are, with now and then a turn, a scale or an
  // awkward position among them.
  auto pose = [&](Node& n) {
    n.SetLocalPosition(rng.Range(0, 4) == 0 ? Vector3(value(), value(), value()) : Vector3(finite(), finite(), finite()));
    // A small enough turn keeps w at 1 to the bit.
    const float turn = rng.Range(0, 2) == 0 ? rng.Range(-180.0f, 180.0f) : rng.Range(-0.01f, 0.01f);
    switch (rng.Range(0, 8)) {
      case 0: n.SetLocalRotation(Quaternion::Euler(turn, rng.Range(-180.0f, 180.0f), 0)); break;
      case 2: n.SetLocalRotation(Quaternion::Euler(turn, 0, 0)); break;  // one part of the vector off zero
      case 3: n.SetLocalRotation(Quaternion::Euler(0, turn, 0)); break;
      case 4: n.SetLocalRotation(Quaternion::Euler(0, 0, turn)); break;
      case 1: n.SetLocalRotation({zero(), zero(), zero(), -1}); break;  // the same turn, not w 1
      default: n.SetLocalRotation({zero(), zero(), zero(), 1}); break;
    }
    switch (rng.Range(0, 6)) {
      case 0: n.SetLocalScale({2, 1, 1}); break;
      case 1: n.SetLocalScale({1, 0, 1}); break;
      case 2: n.SetLocalScale({1, 1, -1}); break;
      default: n.SetLocalScale(Vector3::one()); break;
    }
  };
  for (int chain = 0; chain < 3000; ++chain) {
    std::vector<Node*> nodes;
    const int depth = rng.Range(1, 6);
    for (int i = 0; i < depth; ++i) {
      nodes.push_back(ctx.CreateNode("c", i ? nodes.back() : nullptr));
      pose(*nodes.back());
    }
    Node* leaf = ctx.CreateNode("leaf", nodes.back());
    for (int k = 0; k < 8; ++k) {
      const Vector3 world(value(), value(), value());
      const Vector3 want = PlainInversePoint(*nodes.back(), world);
      const Vector3 got = nodes.back()->InverseTransformPoint(world);
      EXPECT_TRUE(SameValues(got, want)) << "chain " << chain << " point " << Bits(world) << ": " << Bits(got) << " want " << Bits(want);
      leaf->SetPosition(world);
      EXPECT_TRUE(SameValues(leaf->localPosition(), want)) << "chain " << chain << " set " << Bits(world);
    }
    if (HasFailure()) return;
    ctx.Destroy(nodes.front());
  }
  // Every sign of every zero, on a root and on a node under a plain parent (which hands on +0s
  // only): a zero's sign out of the last node is what a wrong shortcut shows first.
  const float few[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, inf, std::numeric_limits<float>::quiet_NaN()};
  Node* top = ctx.CreateNode("top");
  Node* nodes[] = {ctx.CreateNode("alone"), ctx.CreateNode("under", top)};
  for (int signs = 0; signs < 512; ++signs) {
    auto z = [&](int bit) { return signs & (1 << bit) ? -0.0f : 0.0f; };
    top->SetLocalPosition(signs & 256 ? Vector3(0, -0.0f, 1) : Vector3());
    for (Node* n : nodes) {
      n->SetLocalRotation({z(0), z(1), z(2), signs & 8 ? -1.0f : 1.0f});
      n->SetLocalPosition({z(4), z(5), z(6)});
      n->SetLocalScale(signs & 128 ? Vector3(1, -1, 1) : Vector3::one());
      for (float x : few)
        for (float y : few)
          for (float w : few) {
            const Vector3 world(x, y, w);
            const Vector3 want = PlainInversePoint(*n, world);
            EXPECT_TRUE(SameValues(n->InverseTransformPoint(world), want)) << n->name() << " signs " << signs << " point " << Bits(world);
          }
    }
    if (HasFailure()) return;
  }
}

// A refresh turns its parent's pose into its own, and the inverse takes a turned node of unit scale
// (a role's root) without dividing: both to the bit of the plain math, on chains short and long of
// turned, unit, uniform and non-uniform nodes moved, turned, scaled and re-parented between the
// reads, set points (some of them -0, denormal, huge, infinite or NaN) and local points mixed.
TEST(TransformCache, TurnedChainsInverseAndRefreshMatchThePlainMathToTheBit) {
  Context ctx(Quiet());
  Random rng(31);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float awkward[] = {0.0f, -0.0f, 1e-40f, std::numeric_limits<float>::infinity(), nan, 3e38f};
  auto vec = [&](float r) { return Vector3(rng.Range(-r, r), rng.Range(-r, r), rng.Range(-r, r)); };
  auto point = [&]() {
    Vector3 v = vec(50);
    if (rng.Range(0, 6) == 0) v.y = awkward[static_cast<size_t>(rng.Range(0, static_cast<int>(std::size(awkward))))];
    return v;
  };
  bool uniformChain = true;
  auto pose = [&](Node& n) {
    n.SetLocalPosition(vec(5));
    switch (rng.Range(0, 4)) {
      case 0: n.SetLocalRotation(Quaternion::identity()); break;
      case 1: n.SetLocalRotation(Quaternion::Euler(0, rng.Range(-180.0f, 180.0f), 0)); break;  // a role's turn
      default: n.SetLocalRotation(Quaternion::Euler(vec(180))); break;
    }
    switch (rng.Range(0, 5)) {
      case 0: {
        const float k = rng.Range(0.5f, 2.0f);
        n.SetLocalScale({k, k, k});
        break;
      }
      case 1:
        n.SetLocalScale({1, rng.Range(0.5f, 2.0f), 1});
        uniformChain = false;
        break;
      default: n.SetLocalScale(Vector3::one()); break;
    }
  };
  const int lengths[] = {1, 2, 3, 5, 8, 17, 40};
  for (int length : lengths)
    for (int round = 0; round < 12; ++round) {
      uniformChain = true;
      std::vector<Node*> nodes;
      for (int i = 0; i < length; ++i) {
        std::string name = "c";
        name += std::to_string(i);  // "c" + to_string trips a false -Wrestrict in gcc 12 at -O2
        nodes.push_back(ctx.CreateNode(name, i ? nodes.back() : nullptr));
        pose(*nodes.back());
      }
      Node* leaf = ctx.CreateNode("leaf", nodes.back());
      for (int step = 0; step < 24; ++step) {
        Node* n = nodes[static_cast<size_t>(rng.Range(0, length))];
        switch (rng.Range(0, 6)) {
          case 0: pose(*n); break;
          case 1: n->SetPosition(point()); break;
          case 2: n->SetLocalPosition(vec(5)); break;
          case 3: n->Rotate(vec(30), rng.Range(0, 2) == 1); break;
          case 4:
            // The leaf under another node of the chain, its local pose kept.
            leaf->SetParent(nodes[static_cast<size_t>(rng.Range(0, length))], false);
            break;
          default: break;  // reads only
        }
        const Vector3 world = point();
        const Node& parent = *leaf->parent();
        const Vector3 want = PlainInversePoint(parent, world);
        EXPECT_TRUE(SameValues(parent.InverseTransformPoint(world), want))
            << "length " << length << " round " << round << " step " << step << " point " << Bits(world);
        leaf->SetPosition(world);
        EXPECT_TRUE(SameValues(leaf->localPosition(), want)) << "length " << length << " round " << round << " step " << step << " set";
        if (uniformChain) {
          const Fresh f = FreshPose(*leaf);
          EXPECT_TRUE(SameValues(leaf->position(), f.position)) << "length " << length << " step " << step << " position";
          EXPECT_TRUE(SameValues(leaf->rotation(), f.rotation)) << "length " << length << " step " << step << " rotation";
          EXPECT_TRUE(SameValues(leaf->lossyScale(), f.scale)) << "length " << length << " step " << step << " scale";
        }
        if (HasFailure()) return;
      }
      ctx.Destroy(nodes.front());
    }
}
