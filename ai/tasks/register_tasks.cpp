/*
 * Binds the bots' tree task classes to the text names under which the context's tree registry
 * knows them. Control enters through one function, which first hands the context to the tutorial
 * tasks' own registration and then adds the remaining tasks to the registry service of that same
 * context. Nothing is kept here afterwards: the registry holds the result, and the context passed
 * in decides which registry that is.
 */
#include "ai/tasks/register_tasks.h"

#include "ai/tasks/combat_tasks.h"
#include "ai/tasks/item_tasks.h"
#include "ai/tasks/movement_tasks.h"
#include "ai/tasks/state_tasks.h"
#include "ai/tasks/tutorial_tasks.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"

namespace ai {

void RegisterTreeTasks(engine::Context& ctx) {
  RegisterTutorialTasks(ctx);
  // One reference serves all the calls below, so these tasks all land in the registry of the
  // context that was passed in.
  auto& r = ctx.Service<engine::bt::Registry>();
  // The type argument and the string are independent of each other. The compiler checks the type,
  // but a mistyped string still builds and only shows when a tree asks for the proper name.
  r.RegisterTask<AILevelCondition>("AILevelCondition");
  r.RegisterTask<Shoot>("Shoot");
  r.RegisterTask<Dig>("Dig");
  r.RegisterTask<ChangeWeapon>("ChangeWeapon");
  r.RegisterTask<WaitWeaponCast>("WaitWeaponCast");
  r.RegisterTask<WaitCastReading>("WaitCastReading");
  r.RegisterTask<CanShoot>("CanShoot");
  r.RegisterTask<CanStartAttackRole>("CanStartAttackRole");
  r.RegisterTask<CanStartAttackSceneObject>("CanStartAttackSceneObject");
  r.RegisterTask<CanDoLineShootToTarget>("CanDoLineShootToTarget");
  r.RegisterTask<HasTarget>("HasTarget");
  r.RegisterTask<HasWeapon>("HasWeapon");
  r.RegisterTask<IsEquipedWeapon>("IsEquipedWeapon");
  r.RegisterTask<NeedEscape>("NeedEscape");
  r.RegisterTask<IsAttacked>("IsAttacked");
  r.RegisterTask<MoveToPosition>("MoveToPosition");
  r.RegisterTask<DigToPosition>("DigToPosition");
  r.RegisterTask<DigToPosition2>("DigToPosition2");
  r.RegisterTask<StopMove>("StopMove");
  r.RegisterTask<Idle>("Idle");
  // The string is the key, letter for letter as spelled here. Renaming a class leaves tree data
  // valid as long as its string stays, while changing the string cuts off data that uses the old
  // one.
  r.RegisterTask<HpConditon>("HpConditon");
  r.RegisterTask<ShieldCondition>("ShieldCondition");
  r.RegisterTask<DefenseConditon>("DefenseConditon");
  r.RegisterTask<EnergyShieldCondition>("EnergyShieldCondition");
  r.RegisterTask<DistanceConditon>("DistanceConditon");
  r.RegisterTask<HasPoisonCircle>("HasPoisonCircle");
  r.RegisterTask<NeedRunawayFromPC>("NeedRunawayFromPC");
  r.RegisterTask<IsDead>("IsDead");
  r.RegisterTask<IsRoleAlive>("IsRoleAlive");
  r.RegisterTask<IsTeamMode>("IsTeamMode");
  r.RegisterTask<HasState>("HasState");
  r.RegisterTask<HasSeenSceneObject>("HasSeenSceneObject");
  r.RegisterTask<SendPlayerMessage>("SendPlayerMessage");
  r.RegisterTask<NeedMoveToAlly>("NeedMoveToAlly");
  r.RegisterTask<NeedNotifyAllyThereAreItems>("NeedNotifyAllyThereAreItems");
  r.RegisterTask<UseItem>("UseItem");
  r.RegisterTask<DropUselessItem>("DropUselessItem");
  r.RegisterTask<OpenChest>("OpenChest");
  r.RegisterTask<PickCapsule>("PickCapsule");
  r.RegisterTask<BuildCapsule>("BuildCapsule");
  r.RegisterTask<CustomizeCapsule>("CustomizeCapsule");
  r.RegisterTask<CanCustomizeCapsule>("CanCustomizeCapsule");
  r.RegisterTask<CapsuleCondition>("CapsuleCondition");
  r.RegisterTask<HasBuildCapsule>("HasBuildCapsule");
  r.RegisterTask<BuildResConditon>("BuildResConditon");
  r.RegisterTask<CanPickBigChest>("CanPickBigChest");
  r.RegisterTask<HasItems>("HasItems");
  r.RegisterTask<InventoryCondition>("InventoryCondition");
}

}  // namespace ai
