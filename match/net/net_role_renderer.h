#pragma once
// The room variant of a role's renderer: it wraps the role's real renderer; the owner's
// visibility, highlight and shield flags reach every client, while whether the local player sees
// the role is decided by each client for itself.
#include "engine/net/room_view.h"
#include "match/role/role_renderer.h"

namespace match {

class NetRoleRenderer final : public RoleRenderer, public engine::room::RpcTarget {
 public:
  // The wrapped renderer (a RoleRenderer on a child node when unset).
  engine::Ref<RoleRenderer> animator;
  engine::Ref<engine::room::RoomView> view;

  bool IsVisible() const override;
  void SetIsVisible(bool v) override;
  bool IsRenderVisible() const override;
  void SetIsRenderVisible(bool v) override;
  bool IsHighlight() const override;
  void SetIsHighlight(bool v) override;
  bool IsShieldActive() const override;
  void SetIsShieldActive(bool v) override;
  void SetFrameFlags(bool visible, bool renderVisible, bool shieldActive, bool highlight) override;
  void OutputState();

  void RpcSetIsVisible(bool v);
  void RpcSetIsHighlight(bool v);
  void RpcSetIsShieldActive(bool v);

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;

 private:
  bool IsOwner() const;
  void ApplyRenderVisible(RoleRenderer* a, bool v);
};

}  // namespace match
