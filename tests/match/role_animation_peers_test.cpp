// The animator command stream on the whole-match harness: the owner's animation reaches the
// other clients' figures through its own observed stream, blocks of at most ten commands, and
// malformed blocks are dropped whole.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "match/net/net_role_animator.h"
#include "match/role/skeletal_role_animator.h"
#include "role_world.h"

namespace {

using matchtest::RoleWorld;
using match::NetRoleAnimator;
using T = match::RoleAnimator::Type;
using engine::room::Value;

// The animators are looked up in the role's children, and a null role gives null, so a role
// missing on a client ends in a failed check rather than a crash where the caller tests the
// result.
NetRoleAnimator* NetAnimator(match::Role* r) { return r ? r->node().GetComponentInChildren<NetRoleAnimator>() : nullptr; }
match::SkeletalRoleAnimator* Figure(match::Role* r) {
  return r ? r->node().GetComponentInChildren<match::SkeletalRoleAnimator>() : nullptr;
}

// What a client shows of the role's animation.
std::string Shown(match::Role* r) {
  // Everything a client shows goes into one string, so two clients can be compared with a single
  // ==, and a failure message prints the whole state. Without a figure the text is "none", and a
  // missing track or skeleton leaves its part empty.
  auto* a = Figure(r);
  if (!a) return "none";
  auto* fig = a->skeletonAnimation.get();
  auto* e = fig && fig->state() ? fig->state()->GetCurrent(0) : nullptr;
  return engine::Format("speed {0} state {1} weapon {2} shield {3} track {4} skin {5} kind {6}", a->Speed(),
                        static_cast<int>(a->CurrentState()), a->weaponAttachment(), a->isEnergyShieldActived(),
                        e ? e->animationName() : "", fig && fig->skeleton() ? fig->skeleton()->skinName() : "",
                        a->GetInt(T::Animation));
}

// Three clients share a room and client 0 creates the role, so client 0 is the owner whose calls
// count. On(i) finds client i's own copy of that role by the shared view id.
class AnimationPeers : public ::testing::Test {
 protected:
  AnimationPeers() : w(3) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    role = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "P1", 1));
    ASSERT_TRUE(role);
    id = role->view()->viewId();
    // The owner's controller would write the standing role's speed back every frame.
    role->animationController()->SetEnabled(false);
    // Time for the new role to reach the other clients before a test asks for On(1) or On(2).
    w.Step(0.5f);
  }
  match::Role* On(int i) { return w.RoleOf(i, id); }
  RoleWorld w;
  match::Role* role = nullptr;
  int id = 0;
};

TEST_F(AnimationPeers, OwnerAndOthersEndInTheSameAnimatorState) {
  // Every client applied the skin of the init record itself.
  for (int i = 0; i < 3; ++i) EXPECT_NE(Shown(On(i)).find("skin red"), std::string::npos) << i << ": " << Shown(On(i));
  auto* own = NetAnimator(role);
  ASSERT_TRUE(own);
  {
    // Calls on a client's objects run with that client's context current. The braces end the scope
    // before the harness steps all three clients.
    engine::Context::Scope scope(w.ctx(0));
    own->SetFloat(T::Speed, 1);
    own->ChangeSlot(T::Weapon, "Rifle");
    own->Trigger(T::ChangeWeapon);
    own->SetBool(T::IsEnergyShiledActived, true);
    own->Trigger(T::ActiveEnergyShield);
  }
  // A non-owner's calls do nothing anywhere.
  {
    engine::Context::Scope scope(w.ctx(1));
    NetAnimator(On(1))->Trigger(T::DoExplosition);
    EXPECT_EQ(NetAnimator(On(1))->queuedCommands(), 0u);
  }
  ASSERT_TRUE(w.Until([&] { return Shown(On(1)) == Shown(On(0)) && Shown(On(2)) == Shown(On(0)); }, 3))
      << Shown(On(0)) << " / " << Shown(On(1)) << " / " << Shown(On(2));
  // Equal strings alone do not say which state was reached, so this pins the values the owner set:
  // rifle, shield on, and the rifle's run loop from speed 1.
  EXPECT_NE(Shown(On(2)).find("weapon rifle shield True track run_rifle"), std::string::npos) << Shown(On(2));

  // A play request sent in one block plays the new one-shot on the others.
  {
    engine::Context::Scope scope(w.ctx(0));
    // The trigger goes first, though the animation kind it plays is set two calls later. That
    // works because the four commands fit in one block of ten, so the kind is there when the
    // trigger runs.
    own->Trigger(T::PlayAnimation);
    own->SetFloat(T::AnimationSpeed, 1);
    own->SetInteger(T::Animation, static_cast<int>(match::AnimationType::Jump));
    // Speed 0 makes the loop after the jump idle_rifle instead of run_rifle.
    own->SetFloat(T::Speed, 0);
  }
  ASSERT_TRUE(w.Until([&] { return Shown(On(1)).find("track jump") != std::string::npos; }, 2)) << Shown(On(1));
  // Once it completed, everyone is back on the idle loop of the rifle.
  ASSERT_TRUE(w.Until([&] {
    return Shown(On(0)).find("track idle_rifle") != std::string::npos && Shown(On(1)) == Shown(On(0)) && Shown(On(2)) == Shown(On(0));
  }, 3)) << Shown(On(0)) << " / " << Shown(On(1)) << " / " << Shown(On(2));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.Errors(i), 0) << i << ": " << w.ctx(i).logger().Last();
}

// The streams are made by hand and the world is never stepped here, so only these direct calls
// drain the queue.
TEST_F(AnimationPeers, TwelveCommandsTravelAsTenThenTwo) {
  auto* own = NetAnimator(role);
  engine::Context::Scope scope(w.ctx(0));
  // Equal triggers are not merged: each call takes its own place in the queue.
  for (int i = 0; i < 12; ++i) own->Trigger(T::DoExplosition);
  EXPECT_EQ(own->queuedCommands(), 12u);
  std::vector<Value> values;
  engine::room::RoomStream out(true, values, id + 1);
  own->OnRoomSerializeView(out, {});
  EXPECT_EQ(std::get<uint8_t>(values[0]), 10);
  // One count byte, then a type and a key for each trigger, which carries no value: 1 + 10 * 2 =
  // 21.
  EXPECT_EQ(values.size(), 1u + 10 * 2);
  EXPECT_EQ(own->queuedCommands(), 2u);
  values.clear();
  engine::room::RoomStream out2(true, values, id + 1);
  own->OnRoomSerializeView(out2, {});
  EXPECT_EQ(std::get<uint8_t>(values[0]), 2);
  values.clear();
  engine::room::RoomStream out3(true, values, id + 1);
  own->OnRoomSerializeView(out3, {});
  EXPECT_TRUE(values.empty()) << "an empty queue writes nothing";
}

// The counterpart of the twelve queued commands above: with nobody to receive them, 50 triggers
// leave the queue at 0.
TEST(AnimationAlone, AnOwnerAloneInItsRoomQueuesNothing) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  match::Role* role = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "P1", 1));
  ASSERT_TRUE(role);
  auto* own = NetAnimator(role);
  engine::Context::Scope scope(w.ctx(0));
  for (int i = 0; i < 50; ++i) own->Trigger(T::DoExplosition);
  EXPECT_EQ(own->queuedCommands(), 0u);
}

// Blocks are fed straight into client 1's copy, which does not own the role and so reads the
// stream.
TEST_F(AnimationPeers, MalformedBlocksAreDroppedWhole) {
  auto* theirs = NetAnimator(On(1));
  auto* figure = Figure(On(1));
  ASSERT_TRUE(theirs && figure);
  engine::Context::Scope scope(w.ctx(1));
  const std::string before = Shown(On(1));
  struct Case {
    const char* name;
    std::vector<Value> block;
  };
  const uint8_t kBool = NetRoleAnimator::SetBool_, kFloat = NetRoleAnimator::SetFloat_;
  const uint8_t speed = static_cast<uint8_t>(T::Speed), shield = static_cast<uint8_t>(T::IsEnergyShiledActived);
  // A block is a count byte, then for each command a type byte, a key byte and, for the Set
  // commands, a value. Most cases carry a speed of 1, which would show if it were applied. In "a
  // good command then a broken one" the shield flag is valid but the float lacks its value, so
  // applying commands while still reading would change the figure.
  const std::vector<Case> cases = {
      {"count 0", {uint8_t{0}}},
      {"count 11", {uint8_t{11}, kFloat, speed, 1.0f}},
      {"count beyond the data", {uint8_t{2}, kFloat, speed, 1.0f}},
      {"an unknown type ahead of a good command", {uint8_t{2}, uint8_t{9}, kFloat, speed, 1.0f}},
      {"an unknown key", {uint8_t{1}, kFloat, uint8_t{42}, 1.0f}},
      {"a value of the wrong type", {uint8_t{1}, kFloat, speed, true}},
      {"a value that is no number", {uint8_t{1}, kFloat, speed, std::numeric_limits<float>::quiet_NaN()}},
      {"a good command then a broken one", {uint8_t{2}, kBool, shield, true, kFloat, speed}},
      {"values past the block", {uint8_t{1}, kFloat, speed, 1.0f, int32_t{7}}},
      {"a count that is no byte", {int32_t{1}, kFloat, speed, 1.0f}},
  };
  int dropped = theirs->droppedBlocks();
  for (const Case& c : cases) {
    std::vector<Value> values = c.block;
    engine::room::RoomStream in(false, values, id + 1);
    theirs->OnRoomSerializeView(in, {});
    // The counter must rise by exactly one for each case, so a block neither slips through nor
    // counts twice.
    EXPECT_EQ(theirs->droppedBlocks(), ++dropped) << c.name;
    // A frame's time lets a wrongly applied command show before the figure is compared.
    w.Step(0.1f);
    EXPECT_EQ(Shown(On(1)), before) << c.name;
  }
  // A good block still applies afterwards.
  std::vector<Value> good = {uint8_t{2}, kBool, shield, true, NetRoleAnimator::Trigger_, static_cast<uint8_t>(T::ActiveEnergyShield)};
  engine::room::RoomStream in(false, good, id + 1);
  theirs->OnRoomSerializeView(in, {});
  w.Step(0.1f);
  EXPECT_TRUE(figure->isEnergyShieldActived());
  // Still the total after the last bad block, so the good one was not counted as dropped.
  EXPECT_EQ(theirs->droppedBlocks(), dropped);
}

}  // namespace
