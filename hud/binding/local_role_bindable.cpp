/*
 * Passes the local role's node to the HUD parts that registered for it and tells them to let go
 * again. RoleManager's SelfMaked event enters through OnSelfMaked, which picks Bind or Unbind;
 * both walk the registered bindables and call their virtual methods. The controller's binder_ is
 * the state behind IsBind, which a bindable reads through its context. UIHider is one such
 * bindable: binding switches its listed nodes, while the match events switch its own node.
 */
#include "hud/binding/local_role_bindable.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "foundation/contracts/match.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"

namespace hud {

bool LocalRoleBindable::IsBind() const { return LocalRoleController::Of(context()).IsBind(); }

void LocalRoleBindable::Awake() { LocalRoleController::Of(context()).Add(this); }

// Leaves the list first, so no later role change reaches this object, then ends the subscriptions
// kept by Hold, whose callbacks could otherwise run on a destroyed bindable.
void LocalRoleBindable::OnDestroy() {
  LocalRoleController::Of(context()).Remove(this);
  DropBound();
}

LocalRoleController::LocalRoleController(engine::Context& ctx) {
  selfMaked_ = match::RoleManager::Of(ctx).SelfMaked.Subscribe([this](match::Role* r, bool s) { OnSelfMaked(r, s); });
}

void LocalRoleController::Add(LocalRoleBindable* b) { bindables_.emplace_back(b); }

void LocalRoleController::Remove(LocalRoleBindable* b) {
  auto it = std::find_if(bindables_.begin(), bindables_.end(), [b](const auto& r) { return r.get() == b; });
  if (it != bindables_.end()) bindables_.erase(it);
}

// A role that stops being local and a null role take the same path: both unbind.
void LocalRoleController::OnSelfMaked(match::Role* role, bool isSelf) {
  if (isSelf && role)
    Bind(&role->node());
  else
    Unbind();
}

void LocalRoleController::Bind(engine::Node* obj) {
  if (IsBind()) {
    engine::log::Assert(false, "LocalRoleController.Bind while a role is bound");
    binder_.reset();
    UnbindAll();
  }
  binder_ = engine::Ref<engine::Node>(obj);
  // A bindable that registers during these calls waits for the next local role.
  scratch_ = bindables_;
  for (auto& b : scratch_)
    if (LocalRoleBindable* p = b.get()) p->Bind(obj);
  scratch_.clear();
}

void LocalRoleController::Unbind() {
  if (!IsBind()) engine::log::Assert(false, "LocalRoleController.Unbind while no role is bound");
  // Cleared before the bindables are told, so IsBind already reads false inside their UnBind.
  binder_.reset();
  UnbindAll();
}

void LocalRoleController::UnbindAll() {
  // Walks a copy, since an UnBind that adds or removes a bindable would invalidate iterators into
  // bindables_.
  std::vector<engine::Ref<LocalRoleBindable>> list = bindables_;
  for (auto& b : list)
    if (LocalRoleBindable* p = b.get()) p->UnBind();
}

void UIHider::SetRoleUIActive(bool value) {
  // uiActive_ starts true, so a first UnBind does hide the nodes, while a repeated Bind or UnBind
  // touches none of them.
  if (value == uiActive_) return;
  for (auto& n : objectsToHideWhileRoleDead)
    if (engine::Node* p = n.get()) p->SetActive(value);
  uiActive_ = value;
}

void UIHider::Start() {
  auto& ev = context().Service<foundation::GameManagerEvents>();
  loading_ = ev.GameLoadingStarted.Subscribe([this](foundation::IGameManager*) { node().SetActive(false); });
  started_ = ev.GameStarted.Subscribe([this](foundation::IGameManager*) { node().SetActive(true); });
  ended_ = ev.GameEnded.Subscribe([this](foundation::IGameManager*) { node().SetActive(false); });
}

void UIHider::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  auto it = f.find("objectsToHideWhileRoleDead");
  if (it == f.end() || !it->is_array()) return;
  objectsToHideWhileRoleDead.resize(it->size());  // fixed before the references are taken
  for (size_t i = 0; i < it->size(); ++i) {
    // ReadNodeRef looks a reference up by key, so the bare array element is wrapped in an object
    // with one key.
    nlohmann::json one = {{"n", (*it)[i]}};
    scope.ReadNodeRef(one, "n", objectsToHideWhileRoleDead[i]);
  }
}

}  // namespace hud
