// A role takes its siblings when it wakes: whether it searches its node or takes them by the
// places the last role of the same components had, it holds what a search of its node finds,
// over roles of one template, a node of other components, a sibling being destroyed and a
// sibling added before the role wakes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "ai/role_ai_env.h"
#include "app/client_app.h"
#include "combat/buff/buff_manager.h"
#include "combat/skill/skill_area.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/net/room_client.h"
#include "engine/physics/collider.h"
#include "foundation/entity/entity.h"
#include "match/net/net_object.h"
#include "match/role/role.h"
#include "match/role/role_animator.h"
#include "match/role/role_attr.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"
#include "match/role/role_renderer.h"
#include "match/role/role_state.h"
#include "match/role/role_visibility.h"
#include "tests/support/quiet.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory_manager.h"
#include "world/pickables/item_dropper.h"
#include "world/resources/build_res_manager.h"

namespace {

using engine::Node;

// Each sibling the role holds against a search of its node now.
void ExpectSiblingsOfItsNode(const match::Role& r) {
  const Node& n = r.node();
  EXPECT_EQ(r.entity(), n.GetComponent<foundation::Entity>());
  EXPECT_EQ(r.health(), n.GetComponent<match::RoleHealth>());
  EXPECT_EQ(r.visibility(), n.GetComponent<match::RoleVisibility>());
  EXPECT_EQ(r.renderer(), n.GetComponent<match::RoleRenderer>());
  EXPECT_EQ(r.movement(), n.GetComponent<match::RoleMovement>());
  EXPECT_EQ(r.attr(), n.GetComponent<match::RoleAttr>());
  EXPECT_EQ(r.state(), n.GetComponent<match::RoleState>());
  EXPECT_EQ(r.caster(), n.GetComponent<combat::SkillCaster>());
  EXPECT_EQ(r.skillArea(), n.GetComponent<combat::SkillArea>());
  EXPECT_EQ(r.inventoryManager(), n.GetComponent<world::InventoryManager>());
  EXPECT_EQ(r.itemDropper(), n.GetComponent<world::ItemDropper>());
  EXPECT_EQ(r.buildResManager(), n.GetComponent<world::BuildResManager>());
  EXPECT_EQ(r.buffManager(), n.GetComponent<combat::BuffManager>());
  EXPECT_EQ(r.weaponManager(), n.GetComponent<combat::WeaponManager>());
  EXPECT_EQ(r.capsuleManager(), n.GetComponent<world::CapsuleManager>());
  EXPECT_EQ(r.buildRange(), n.GetComponent<world::RoleBuildRange>());
  EXPECT_EQ(r.ai(), n.GetComponent<ai::RoleAI>());
  EXPECT_EQ(r.aiEnv(), n.GetComponent<ai::RoleAIEnv>());
  EXPECT_EQ(r.view(), n.GetComponent<engine::room::RoomView>());
  EXPECT_EQ(r.netObj(), n.GetComponent<match::NetObject>());
  EXPECT_EQ(r.animationController(), n.GetComponent<match::RoleAnimationController>());
  EXPECT_EQ(r.collider(), n.GetComponent<engine::Collider>());
}

TEST(RoleSiblings, ARoleHoldsWhatASearchOfItsNodeFindsHoweverItsNodeWasMade) {
  engine::Context ctx(testsupport::Quiet("roles"));
  engine::Context::Scope scope(ctx);
  app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
  Node* holder = ctx.CreateNode("Holder");
  holder->SetActive(false);

  // Made from the role template under the sleeping holder: `change` runs before the role wakes.
  // As in a frame's call: what is destroyed goes at the end of the call, after the role woke.
  auto wake = [&](const char* what, const std::function<void(Node&)>& change) {
    SCOPED_TRACE(what);
    Node* made = ctx.Instantiate("Role", engine::Vector3{}, engine::Quaternion{}, holder);
    ASSERT_TRUE(made);
    engine::CallGuard call(ctx);
    change(*made);
    holder->SetActive(true);
    auto* r = made->GetComponent<match::Role>();
    ASSERT_TRUE(r);
    ExpectSiblingsOfItsNode(*r);
    EXPECT_EQ(r->health() == nullptr, std::string(what).starts_with("health"));
    holder->SetActive(false);
  };
  auto none = [](Node&) {};
  wake("first of the template", none);
  wake("second of the template", none);
  wake("health going", [&](Node& n) { ctx.Destroy(n.GetComponent<match::RoleHealth>()); });
  wake("after one with a sibling going", none);
  wake("a second collider", [](Node& n) { n.AddComponent<engine::SphereCollider>(); });
  wake("after one with a component more", none);
  // As many components as the template's, one of them of another type.
  wake("health gone, a collider added", [&](Node& n) {
    ctx.DestroyImmediate(n.GetComponent<match::RoleHealth>());
    n.AddComponent<engine::SphereCollider>();
  });
  wake("after one of another component", none);

  // A node of its own components: few, in another order; the template's roles after it.
  Node* own = ctx.CreateNode("own", holder);
  own->AddComponent<match::RoleHealth>();
  own->AddComponent<foundation::Entity>();
  own->AddComponent<match::Role>();
  holder->SetActive(true);
  {
    SCOPED_TRACE("a node of its own");
    ExpectSiblingsOfItsNode(*own->GetComponent<match::Role>());
  }
  holder->SetActive(false);
  wake("the template after another node", none);
  wake("and again", none);
}

}  // namespace
