#pragma once
// The contract between the HUD and the local role: every HUD part that acts on the local role
// derives from LocalRoleBindable and is handed the role's node by this client's
// LocalRoleController when RoleManager makes a role local, and told to let go when it stops
// being local. UIHider is the HUD root that hides its listed nodes while no role is bound.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/node.h"
#include "engine/core/object.h"

namespace match {
class Role;
}

namespace hud {

class LocalRoleBindable : public engine::Component {
 public:
  // obj is the local role's node; IsBind is already true.
  virtual void Bind(engine::Node* obj) = 0;
  // Also called without a prior Bind (a bindable made while a role was bound).
  virtual void UnBind() = 0;
  bool IsBind() const;

  // Registers; a subclass overriding these calls the base first.
  void Awake() override;
  void OnDestroy() override;

 protected:
  // Keeps a subscription made in Bind; DropBound ends every kept one (UnBind, destruction), so an
  // UnBind without Bind and a second UnBind are harmless.
  void Hold(engine::Connection c) { bound_.emplace_back(c); }
  void DropBound() { bound_.clear(); }

 private:
  std::vector<engine::ScopedConnection> bound_;
};

// Per client: the bound local role node and the bindables in registration order.
class LocalRoleController {
 public:
  explicit LocalRoleController(engine::Context& ctx);
  static LocalRoleController& Of(engine::Context& ctx) { return ctx.Service<LocalRoleController>(); }
  static LocalRoleController& Current() { return Of(engine::Context::Require()); }

  void Add(LocalRoleBindable* b);
  void Remove(LocalRoleBindable* b);
  bool IsBind() const { return binder_ != nullptr; }
  engine::Node* binder() const { return binder_.get(); }
  // A Bind while bound is logged and unbinds every bindable first, so none holds two sets of
  // subscriptions; an Unbind while unbound is logged and unbinds them all the same.
  void Bind(engine::Node* obj);
  void Unbind();
  int count() const { return static_cast<int>(bindables_.size()); }

 private:
  void OnSelfMaked(match::Role* role, bool isSelf);
  void UnbindAll();
  std::vector<engine::Ref<LocalRoleBindable>> bindables_;
  std::vector<engine::Ref<LocalRoleBindable>> scratch_;
  engine::Ref<engine::Node> binder_;
  engine::ScopedConnection selfMaked_;
};

// The HUD root: hidden while loading and after the match; its listed nodes show only while a
// local role is bound.
class UIHider : public LocalRoleBindable {
 public:
  std::vector<engine::Ref<engine::Node>> objectsToHideWhileRoleDead;

  bool RoleUIActive() const { return uiActive_; }
  void SetRoleUIActive(bool value);
  void Bind(engine::Node*) override { SetRoleUIActive(true); }
  void UnBind() override { SetRoleUIActive(false); }
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool uiActive_ = true;
  engine::ScopedConnection loading_, started_, ended_;
};

}  // namespace hud
