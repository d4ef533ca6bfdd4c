/*
 * Carries out the steps of a scripted lesson as behaviour tree tasks, each registered under the
 * name that tree data uses for it. A task works in two phases: Load copies its JSON fields into
 * members while the tree is read, and once the tree reaches the task, it resolves its variables,
 * finds the component or service it needs and acts. Tasks built on OneShotTask turn the bool of
 * Act into their status, while SpawnObject, GodMove and GameConditionsOk work theirs out in
 * OnUpdate. Most run-time failures go through ReportOnce, whose single flag covers a whole task
 * object.
 */
#include "ai/tasks/tutorial_tasks.h"

#include <any>

#include "ai/tutorial/game_teacher_ai.h"
#include "combat/skill/entity_action.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/config_asset.h"
#include "foundation/helpers/scene_node_extension.h"
#include "hud/feed/message_list.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"

namespace ai {

using engine::bt::Status;
using Element = hud::UIController::Element;

namespace {
// The pointer task and ControlUI parse against this same table, so a name added here becomes valid
// in the data of both.
constexpr engine::EnumName<Element> kElements[] = {{"MoveJoyStick", Element::MoveJoyStick},
                                                   {"WeaponJoyStick", Element::WeaponJoyStick},
                                                   {"PotionsInventory", Element::PotionsInventory},
                                                   {"BuildablesInventory", Element::BuildablesInventory},
                                                   {"WeaponsInventory", Element::WeaponsInventory},
                                                   {"CapsuleBuildButton", Element::CapsuleBuildButton},
                                                   {"DragBuildButton", Element::DragBuildButton}};
constexpr engine::EnumName<world::ItemQuality> kQualities[] = {{"Level1", world::ItemQuality::Level1},
                                                              {"Level2", world::ItemQuality::Level2},
                                                              {"Level3", world::ItemQuality::Level3},
                                                              {"Level0", world::ItemQuality::Level0}};
constexpr engine::EnumName<hud::OperationIndicator::Type> kOpTypes[] = {{"Click", hud::OperationIndicator::Type::Click},
                                                                       {"Drag", hud::OperationIndicator::Type::Drag}};
constexpr engine::EnumName<ControlSound::Op> kSoundOps[] = {{"Start", ControlSound::Op::Start}, {"Stop", ControlSound::Op::Stop}};

// Null for a null node and also when GetRole gives something that is no match::Role; a caller that
// wants different messages has to look at the node too, as OneShotRoleTask::Act does.
match::Role* RoleOfNode(engine::Node* n) { return n ? dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(n)) : nullptr; }
bool Live(const engine::Node* n) { return n && !foundation::SceneNodeExtension::IsDestroyed(n); }
Status Result(bool ok) { return ok ? Status::Success : Status::Failure; }
}  // namespace

// ---------------------------------------------------------------- shared

void TutorialTask::ReportOnce(const engine::bt::Task& t, const std::string& message) {
  // The flag looks neither at the text nor at the cause, so after one message a different failure
  // of the same task object stays silent too.
  if (reported_) return;
  reported_ = true;
  t.context().logger().Error(engine::Format("{0}: {1}", t.typeName(), message));
}

engine::Node* TutorialTask::NodeOf(const engine::bt::Task& t, const NodeVar& v, const char* field, bool required) {
  engine::Node* n = t.Get(v).get();
  if (n || !required) return n;
  std::string what = std::string("'") + field + "' holds no node";
  // A bound field is described by the tree variable behind it, which is what has to be filled; an
  // unbound one has no variable, so the field's own name stays in the message.
  if (v.bound()) {
    const engine::bt::TreeAsset* a = t.tree().asset();
    // The slot is an index into the asset's variable list. One at or past the end keeps the field
    // name instead of reading beyond the list.
    if (a && static_cast<size_t>(v.slot) < a->variables().size())
      what = "tree variable '" + a->variables()[static_cast<size_t>(v.slot)]->name() + "' is not set";
  }
  ReportOnce(t, what);
  return nullptr;
}

bool OneShotRoleTask::Act() {
  engine::Node* n = NodeOf(*this, who, "who");
  role_ = RoleOfNode(n);
  match::Role* r = role_.get();
  if (!r) {
    // A null node was already reported by NodeOf, so only a node without a role still needs its
    // message here.
    if (n) ReportOnce(*this, "'who' is not a role");
    return false;
  }
  return ActOn(*r);
}

// ---------------------------------------------------------------- scene, pointer, sound, HUD

bool ChangeScene::Act() {
  foundation::AppManager* app = foundation::AppManager::Instance(&context());
  // With the manager missing, that is what gets reported even if the scene name is empty as well.
  if (!app || scene.empty()) {
    ReportOnce(*this, app ? "no scene given" : "no application manager");
    return false;
  }
  app->LoadScene(scene);
  // Success means that the load was asked for; the task does not wait for the scene.
  return true;
}

void ControlOperationIndicator::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "isShow", isShow);
  ReadTaskEnum(f, "element", element, kElements, loader);
  ReadTaskAssetList(f, "items", items, loader);
  ReadTaskAsset(f, "inventory", inventory, loader);
  ReadTaskEnum(f, "quality", quality, kQualities, loader);
  ReadTaskEnum(f, "opType", opType, kOpTypes, loader);
  loader.Read(f, "text", text);
}

bool ControlOperationIndicator::Act() {
  hud::OperationIndicator* ind = hud::OperationIndicator::Instance(&context());
  if (!ind) {
    ReportOnce(*this, "no hand pointer in the scene");
    return false;
  }
  // Hiding ignores every other field. When showing, the first target that is set wins: the items,
  // then the inventory with its quality, then the HUD element, which has a value from the start
  // and so serves as the fallback. With both items and inventory given, inventory and quality go
  // unused.
  if (!isShow)
    ind->Hide();
  else if (!items.empty())
    ind->Show(opType, items, text);
  else if (inventory)
    ind->Show(opType, inventory, quality, text);
  else
    ind->Show(opType, element, text);
  return true;
}

void ControlSound::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "binder", binder);
  loader.Read(f, "sound", sound);
  ReadTaskEnum(f, "op", op, kSoundOps, loader);
}

bool ControlSound::Act() {
  switch (op) {
    // The binder is optional: with required false, an unset one is handed on as null and nothing
    // is reported.
    case Op::Start: foundation::SceneNodeExtension::Play(sound, NodeOf(*this, binder, "binder", false)); return true;
    case Op::Stop: foundation::SceneNodeExtension::Stop(sound); return true;
  }
  // Only a value outside the two enumerators gets here. It is logged directly, not through
  // ReportOnce, so a task that runs again logs it again.
  context().logger().Error(engine::Format("ControlSound: unknown op {0}", static_cast<int>(op)));
  return true;
}

void ControlUI::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "isShow", isShow);
  auto it = f.find("elements");
  // Without the key the present list stays. The list is cleared only after the type check below,
  // so a value of the wrong type leaves it untouched as well.
  if (it == f.end()) return;
  if (!it->is_array()) {
    loader.Error("elements", "expected a list of HUD elements");
    return;
  }
  elements.clear();
  for (const engine::Json& e : *it) {
    // ReadEnum looks its value up by field name, so each bare list entry is wrapped in an object
    // with one field before it is parsed.
    engine::Json one = {{"element", e}};
    Element v = Element::MoveJoyStick;
    // A number is cast straight to the element; anything else must be read by ReadEnum against
    // kElements, and an entry that fails there is left out while the rest still load. For example,
    // ["WeaponJoyStick", 0] gives that element and the one numbered 0.
    if (one["element"].is_number_integer() || loader.ReadEnum(one, "element", v, kElements)) {
      if (one["element"].is_number_integer()) v = static_cast<Element>(one["element"].get<int>());
      elements.push_back(v);
    }
  }
}

bool ControlUI::Act() {
  hud::UIController* ui = hud::UIController::Instance(&context());
  if (!ui) {
    ReportOnce(*this, "no HUD registry in the scene");
    return false;
  }
  // An empty list changes nothing and still counts as success.
  for (Element e : elements) ui->SetActive(e, isShow);
  return true;
}

void PlaySkeletalAnimation::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "who", who);
  loader.Read(f, "ani", ani);
  loader.Read(f, "nextAni", nextAni);
  loader.Read(f, "loop", loop);
  loader.Read(f, "nextLoop", nextLoop);
}

bool PlaySkeletalAnimation::Act() {
  animation_ = ComponentOf<engine::SkeletonAnimation>(*this, who);
  graphic_ = ComponentOf<engine::SkeletonGraphic>(*this, who);
  // Both kinds of figure are driven through their common SkeletonHost base; a node that carries
  // both uses its SkeletonAnimation.
  engine::SkeletonHost* host = animation_ ? static_cast<engine::SkeletonHost*>(animation_.get())
                                          : graphic_ ? static_cast<engine::SkeletonHost*>(graphic_.get()) : nullptr;
  if (!host) {
    // ComponentOf is silent about an unset field, so NodeOf is called here for its report. Only
    // when the node exists is the missing figure the fault to name.
    if (NodeOf(*this, who, "who")) ReportOnce(*this, "no skeletal figure on 'who'");
    return false;
  }
  host->SetAnimation(0, ani, loop);
  // The follow-up is queued on the same track 0 with the length of the first animation as its
  // delay: if `ani` lasts 1.5 s, the delay is 1.5, whether or not `ani` loops.
  if (!nextAni.empty()) host->AddAnimation(0, nextAni, nextLoop, host->AnimationDuration(ani));
  return true;
}

void ShowMessage::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "text", text);
  loader.ReadNonNegative(f, "time", time);
}

bool ShowMessage::Act() {
  // MessageList::Info takes no context argument, so this task's context has to be the current one
  // during the call.
  engine::Context::Scope scope(context());
  hud::MessageList::Info(text, time);
  return true;
}

// ---------------------------------------------------------------- objects and actions

void SpawnObject::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "template", templateNode);
  loader.Read(f, "position", position);
}

Status SpawnObject::OnUpdate() {
  engine::Node* model = NodeOf(*this, templateNode, "template");
  engine::Node* at = NodeOf(*this, position, "position");
  // Both nodes are looked up before either is tested. If both are missing, the log names the
  // template, as ReportOnce speaks a single time.
  if (!model || !at) return Status::Failure;
  // The node only leads to its template: the copy is made from the template's name, not from the
  // node's present state, so a node without that name is of no use here.
  if (model->templateName().empty()) {
    ReportOnce(*this, engine::Format("'{0}' was not made from a template", model->name()));
    return Status::Failure;
  }
  // Only the position of the second node counts; the copy gets a default rotation. The task ends
  // within this same update, so one run makes one copy.
  lastSpawned = context().Instantiate(model->templateName(), at->position(), engine::Quaternion{});
  return Result(lastSpawned.get() != nullptr);
}

void TriggleAction::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskAsset(f, "action", action, loader);
}

bool TriggleAction::Act() {
  match::Role* r = SharedRoleOf(*this, role);
  foundation::Entity* e = r ? r->entity() : nullptr;
  // The action works on the role's entity, so a role without one fails just like a missing role.
  // If the action is missing too, the message speaks of the action.
  if (!e || !action) {
    ReportOnce(*this, action ? "the role variable holds no live role" : "no action given");
    return false;
  }
  action->Trigger(e, std::any{});
  return true;
}

// ---------------------------------------------------------------- inventory and capsule region

void ClearInventoryItem::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "who", who);
  ReadTaskAsset(f, "inventoryInfo", inventoryInfo, loader);
  ReadTaskAsset(f, "item", item, loader);
  loader.Read(f, "slotId", slotId);
}

bool ClearInventoryItem::Act() {
  mananger_ = ComponentOf<world::InventoryManager>(*this, who);
  world::InventoryManager* m = mananger_.get();
  world::Inventory* inv = m && inventoryInfo ? m->GetInventory(inventoryInfo) : nullptr;
  if (!inv) {
    // An unset `who` is NodeOf's to report. Otherwise `m` tells the two faults apart, and a
    // missing inventoryInfo also reads as no such inventory.
    if (NodeOf(*this, who, "who")) ReportOnce(*this, m ? "no such inventory on 'who'" : "no inventory manager on 'who'");
    return false;
  }
  // A given item takes precedence and slotId is then ignored. Without an item the slot is cleared,
  // which is slot 0 unless the data names another.
  if (item)
    inv->TryClear(item);
  else
    inv->TryClear(slotId);
  return true;
}

void SelectInventoryItem::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "who", who);
  ReadTaskAsset(f, "item", item, loader);
}

bool SelectInventoryItem::ActOn(match::Role& role) {
  world::InventoryManager* m = role.inventoryManager();
  // The item itself picks the inventory. A role without a manager, a missing item and an item that
  // no inventory takes all end in the one report below.
  world::Inventory* inv = m && item ? m->GetInventory(item) : nullptr;
  if (!inv) {
    ReportOnce(*this, "no inventory takes the item");
    return false;
  }
  inv->TrySeleclt(item);
  return true;
}

void AsignCapsuleRegion::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "who", who);
  loader.Read(f, "capsuleRegion", capsuleRegion);
}

bool AsignCapsuleRegion::ActOn(match::Role& role) {
  engine::Node* n = NodeOf(*this, capsuleRegion, "capsuleRegion");
  // A node that was destroyed after its variable was filled is treated as having no region.
  world::CapsuleRegion* region = Live(n) ? n->GetComponent<world::CapsuleRegion>() : nullptr;
  if (!region) {
    if (n) ReportOnce(*this, "no capsule region on 'capsuleRegion'");
    return false;
  }
  match::RoleExtersion::AssginCapsuleRegion(&role, region);
  return true;
}

// ---------------------------------------------------------------- scripted mover

void GodMove::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "who", who);
  loader.Read(f, "targetPos", targetPos);
  loader.Read(f, "needWait", needWait);
  loader.Read(f, "speed", speed);
}

void GodMove::OnStart() {
  movememnt_ = ComponentOf<GodMovement>(*this, who);
  moving_ = false;
  // Only a missing target clears this. A missing mover leaves it true with moving_ false, so a
  // move that does not wait still succeeds and only a waiting one fails in OnUpdate.
  ok_ = true;
  GodMovement* m = movememnt_.get();
  if (!m || foundation::SceneNodeExtension::IsDestroyed(m)) {
    NodeOf(*this, who, "who");  // an unset variable is the likelier fault; said once either way
    return;
  }
  engine::Node* target = NodeOf(*this, targetPos, "targetPos");
  if (!target) {
    ok_ = false;
    return;
  }
  // Zero, the default, keeps the speed the mover already has from its own data or an earlier task.
  if (speed != 0) m->SetSpeed(speed);
  m->MoveTo(target->position());
  moving_ = true;
}

Status GodMove::OnUpdate() {
  if (!ok_) return Status::Failure;
  // Without waiting, the task is over once OnStart has run; the mover carries on in its own
  // Update.
  if (!needWait) return Status::Success;
  if (!moving_) {
    ReportOnce(*this, "no active GodMovement on 'who' to wait for");
    return Status::Failure;
  }
  GodMovement* m = movememnt_.get();
  // A mover that vanished on the way ends the wait with Success, so the tree is not kept Running
  // for ever. Being stopped by other code before arrival ends it in the same way.
  return !m || m->IsStopped() ? Status::Success : Status::Running;
}

// ---------------------------------------------------------------- conditions

void GameConditionsOk::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  auto it = f.find("conditions");
  if (it == f.end()) return;
  if (!it->is_array()) {
    loader.Error("conditions", "expected a list of game conditions");
    return;
  }
  foundation::ConfigReader reader(loader.context(), loader.file());
  conditions.clear();
  for (const engine::Json& c : *it) {
    if (!c.is_object()) {
      loader.Error("conditions", "expected objects {\"op\", \"value1\", \"value2\"}");
      // The bad entry drops out of the check, and those around it still load.
      continue;
    }
    foundation::GameCondition g;
    g.Load(c, reader);
    conditions.push_back(g);
  }
}

Status GameConditionsOk::OnUpdate() {
  // Every condition must hold, so the first that fails ends the check and an empty list succeeds.
  // The answer is Failure, not Running: this task does not wait by itself, and a tree that wants
  // to wait has to run it again.
  for (const foundation::GameCondition& c : conditions)
    if (!c.IsOk()) return Status::Failure;
  return Status::Success;
}

// Tree data refers to tasks by these strings, so changing one breaks the trees that use it, while
// renaming a class does not.
void RegisterTutorialTasks(engine::Context& ctx) {
  auto& r = ctx.Service<engine::bt::Registry>();
  r.RegisterTask<ChangeScene>("ChangeScene");
  r.RegisterTask<ControlOperationIndicator>("ControlOperationIndicator");
  r.RegisterTask<ControlSound>("ControlSound");
  r.RegisterTask<ControlUI>("ControlUI");
  r.RegisterTask<PlaySkeletalAnimation>("PlaySkeletalAnimation");
  r.RegisterTask<ShowMessage>("ShowMessage");
  r.RegisterTask<SpawnObject>("SpawnObject");
  r.RegisterTask<TriggleAction>("TriggleAction");
  r.RegisterTask<ClearInventoryItem>("ClearInventoryItem");
  r.RegisterTask<SelectInventoryItem>("SelectInventoryItem");
  r.RegisterTask<AsignCapsuleRegion>("AsignCapsuleRegion");
  r.RegisterTask<GodMove>("GodMove");
  r.RegisterTask<GameConditionsOk>("GameConditionsOk");
}

}  // namespace ai
