/*
 * Stands between a role and its real renderer and splits the flags into shared and local ones. A
 * setter for visibility, highlight or shield compares the wanted value with the current one and,
 * on the owner, sends an RPC; the flag itself changes in the handler, which writes to the wrapped
 * renderer. Render visibility needs no RPC and is applied directly. The getters read the same
 * wrapped renderer, with the base class's own flags serving when there is none, so Awake should
 * have chosen animator before flags are set.
 */
#include "match/net/net_role_renderer.h"

#include <vector>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"

namespace match {

using engine::room::SenderRule;
using engine::room::Target;

// The owner rule matches the setters, which send from the owning client alone. Render visibility
// has no entry because it is never sent.
void NetRoleRenderer::DeclareRpcs(engine::room::RpcTable& rpcs) {
  rpcs.Add("RpcSetIsVisible", &NetRoleRenderer::RpcSetIsVisible, SenderRule::Owner);
  rpcs.Add("RpcSetIsHighlight", &NetRoleRenderer::RpcSetIsHighlight, SenderRule::Owner);
  rpcs.Add("RpcSetIsShieldActive", &NetRoleRenderer::RpcSetIsShieldActive, SenderRule::Owner);
}

void NetRoleRenderer::Awake() {
  if (!view) view = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
  if (!animator) {
    std::vector<RoleRenderer*> all;
    node().GetComponentsInChildren<RoleRenderer>(all, true);
    // The first match is taken. Another NetRoleRenderer is passed over because its setters send
    // RPCs of their own instead of storing the flag.
    for (RoleRenderer* r : all)
      if (r != this && !dynamic_cast<NetRoleRenderer*>(r)) {
        animator = engine::Ref<RoleRenderer>(r);
        break;
      }
  }
}

bool NetRoleRenderer::IsOwner() const {
  auto* v = view.get();
  return v && v->isMine();
}

// The role sets the flags every frame, nearly always to what they are: one handle read each.
bool NetRoleRenderer::IsVisible() const {
  const RoleRenderer* a = animator.get();
  return a ? a->IsVisible() : RoleRenderer::IsVisible();
}
bool NetRoleRenderer::IsRenderVisible() const {
  const RoleRenderer* a = animator.get();
  return a ? a->IsRenderVisible() : RoleRenderer::IsRenderVisible();
}
bool NetRoleRenderer::IsHighlight() const {
  const RoleRenderer* a = animator.get();
  return a ? a->IsHighlight() : RoleRenderer::IsHighlight();
}
bool NetRoleRenderer::IsShieldActive() const {
  const RoleRenderer* a = animator.get();
  return a ? a->IsShieldActive() : RoleRenderer::IsShieldActive();
}

void NetRoleRenderer::SetIsVisible(bool v) {
  // IsOwner() is false without a view, so view is set whenever the send is reached.
  if (v != IsVisible() && IsOwner()) view->Rpc("RpcSetIsVisible", Target::All, v);
}
void NetRoleRenderer::SetIsHighlight(bool v) {
  if (v != IsHighlight() && IsOwner()) view->Rpc("RpcSetIsHighlight", Target::All, v);
}
void NetRoleRenderer::SetIsShieldActive(bool v) {
  if (v != IsShieldActive() && IsOwner()) view->Rpc("RpcSetIsShieldActive", Target::All, v);
}
void NetRoleRenderer::SetIsRenderVisible(bool v) { ApplyRenderVisible(animator.get(), v); }

void NetRoleRenderer::ApplyRenderVisible(RoleRenderer* a, bool v) {
  if (a) {
    if (v != a->IsRenderVisible()) a->SetIsRenderVisible(v);
  } else if (v != RoleRenderer::IsRenderVisible()) {
    RoleRenderer::SetIsRenderVisible(v);
  }
}

// As the four setters, with the wrapped renderer and the ownership read once (destruction waits
// for the frame's end): on a copy this client does not own only the render visibility can change.
void NetRoleRenderer::SetFrameFlags(bool visible, bool renderVisible, bool shieldActive, bool highlight) {
  RoleRenderer* a = animator.get();
  engine::room::RoomView* v = view.get();
  const bool owner = v && v->isMine();
  // Example on the owner: with visible, render visible, shield and highlight at true, true, false,
  // false, a call with false, true, false, false sends one RpcSetIsVisible and changes nothing
  // else.
  if (owner && visible != (a ? a->IsVisible() : RoleRenderer::IsVisible())) v->Rpc("RpcSetIsVisible", Target::All, visible);
  ApplyRenderVisible(a, renderVisible);
  if (!owner) return;
  if (shieldActive != (a ? a->IsShieldActive() : RoleRenderer::IsShieldActive()))
    v->Rpc("RpcSetIsShieldActive", Target::All, shieldActive);
  if (highlight != (a ? a->IsHighlight() : RoleRenderer::IsHighlight())) v->Rpc("RpcSetIsHighlight", Target::All, highlight);
}

void NetRoleRenderer::RpcSetIsVisible(bool v) {
  // The base is called by its qualified name; this class's own setter would compare and send again
  // instead of storing the value.
  if (auto* a = animator.get())
    a->SetIsVisible(v);
  else
    RoleRenderer::SetIsVisible(v);
}
void NetRoleRenderer::RpcSetIsHighlight(bool v) {
  if (auto* a = animator.get())
    a->SetIsHighlight(v);
  else
    RoleRenderer::SetIsHighlight(v);
}
void NetRoleRenderer::RpcSetIsShieldActive(bool v) {
  if (auto* a = animator.get())
    a->SetIsShieldActive(v);
  else
    RoleRenderer::SetIsShieldActive(v);
}

void NetRoleRenderer::OutputState() {
  auto& log = context().logger();
  log.Info(engine::Format("IsHighlight {0}", IsHighlight()));
  log.Info(engine::Format("IsRenderVisible {0}", IsRenderVisible()));
  log.Info(engine::Format("IsShieldActive {0}", IsShieldActive()));
  log.Info(engine::Format("IsVisible {0}", IsVisible()));
}

}  // namespace match
