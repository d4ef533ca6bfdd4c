/*
 * Runs the scene of a scripted tutorial: one component starts the script tree for the local role,
 * one keeps the room service in an offline room while the scene lives, and one moves its node
 * along a straight line. Two roads lead to the tree's start, the role manager's event and a check
 * in Start, so role and holder may appear in either order. Entering the room is a coroutine,
 * because leaving a server can take several frames. The mover's velocity is derived from its end
 * points, speed and stopped flag, and is recomputed whenever a setter changes the speed or the
 * flag.
 */
#include "ai/tutorial/game_teacher_ai.h"

#include "engine/bt/behaviour_tree.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/net/room_client.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"

namespace ai {

// ---------------------------------------------------------------- GameTeacherAI

void GameTeacherAI::Awake() {
  // Subscribing this early catches a role made before Start runs; one made earlier still is found
  // by Start.
  match::RoleManager::Of(context()).SelfMaked.Subscribe(this, [this](match::Role* r, bool s) { OnSelfMaked(r, s); });
}

// The check for an existing role waits for Start, so that the tree's component has woken and
// read its tree first.
void GameTeacherAI::Start() {
  match::Role* self = match::RoleManager::Of(context()).Self();
  if (self && !foundation::SceneNodeExtension::IsDestroyed(self)) OnSelfMaked(self, true);
}

void GameTeacherAI::OnSelfMaked(match::Role* role, bool isSelf) {
  AIItem* item = ai.get();
  BehaviorTree* tree = item ? item->behaviorTree.get() : nullptr;
  if (!tree) {
    if (!reported_) context().logger().Error(engine::Format("GameTeacherAI {0}: no tree to run", node().name()));
    reported_ = true;
    return;
  }
  // A notice that is not about the local role, or brings none, stops the tree. A later one for a
  // local role starts it again.
  if (!isSelf || !role) {
    item->SetIsRunning(false);
    return;
  }
  if (!bound_) {
    // Once, when the script first starts: the scene's roles exist by then.
    bound_ = true;
    // Later roles reuse these bindings; only "role" and "self" below are set anew on each start.
    for (const Binding& b : bindings) Bind(*tree, b);
  }
  tree->SetVariable<engine::Ref<match::Role>>("role", engine::Ref<match::Role>(role));
  // The tasks that act on a node (inventories, the capsule region) reach the role through it.
  if (tree->FindVariable("self")) tree->SetVariable<engine::Ref<engine::Node>>("self", engine::Ref<engine::Node>(&role->node()));
  // This comes last because tasks read the variables when they start, so all of them have to be
  // filled by then.
  item->SetIsRunning(true);
}

void GameTeacherAI::Bind(BehaviorTree& tree, const Binding& b) {
  engine::Node* n = b.path.empty() ? nullptr : context().FindNode(b.path);
  // Logged, but not the end: the variable is still set, to null, and the task that needs it then
  // fails with its own report.
  if (!n) context().logger().Error(engine::Format("GameTeacherAI: tree variable '{0}' names no node at '{1}'", b.variable, b.path));
  // The declared type of the variable decides what is stored, the Role on the node or the node
  // itself. A name the tree does not declare fails this cast too and takes the node path below.
  if (dynamic_cast<engine::bt::TypedVariable<engine::Ref<match::Role>>*>(tree.FindVariable(b.variable))) {
    match::Role* r = n ? n->GetComponent<match::Role>() : nullptr;
    if (n && !r) context().logger().Error(engine::Format("GameTeacherAI: '{0}' at '{1}' is not a role", b.variable, b.path));
    tree.SetVariable<engine::Ref<match::Role>>(b.variable, engine::Ref<match::Role>(r));
    return;
  }
  tree.SetVariable<engine::Ref<engine::Node>>(b.variable, engine::Ref<engine::Node>(n));
}

void GameTeacherAI::Load(const engine::Json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "ai", ai);
  auto it = f.find("bindings");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("bindings", "expected a list of {\"variable\", \"node\"}");
    return;
  }
  bindings.clear();
  for (const engine::Json& b : *it) {
    // The order matters: a const Json may be indexed only by a key it has, so each contains stands
    // before its lookup.
    if (!b.is_object() || !b.contains("variable") || !b["variable"].is_string() || !b.contains("node") || !b["node"].is_string()) {
      scope.Error("bindings", "expected {\"variable\": name, \"node\": path}");
      continue;
    }
    bindings.push_back({b["variable"].get<std::string>(), b["node"].get<std::string>()});
  }
}

// ---------------------------------------------------------------- TutorialRoom

void TutorialRoom::Start() { StartRoutine(Enter()); }

// Disconnecting takes effect over later frames, so the loop yields one frame at a time until the
// client is Disconnected, and offline mode is asked for only then. A client that is already
// offline skips both steps.
engine::Routine TutorialRoom::Enter() {
  auto& room = context().Service<engine::room::RoomClient>();
  // A client still connected to the room server (back from a match) leaves it first.
  if (!room.offlineMode() && room.connected()) room.Disconnect();
  while (!room.offlineMode() && room.state() != engine::room::ClientState::Disconnected) co_await engine::WaitEndOfFrame();
  if (!room.SetOfflineMode(true)) {
    context().logger().Error("[session] the tutorial could not open its local room");
    co_return;
  }
  if (!room.inRoom()) room.JoinOrCreateRoom(roomName);
}

void TutorialRoom::OnDestroy() {
  auto& room = context().Service<engine::room::RoomClient>();
  // A scene that ends before Enter went offline has nothing to undo.
  if (room.offlineMode()) room.SetOfflineMode(false);
}

void TutorialRoom::Load(const engine::Json& f, engine::LoadScope& scope) { scope.Read(f, "roomName", roomName); }

// ---------------------------------------------------------------- GodMovement

void GodMovement::Awake() {
  isStopped_ = true;
  velocity_ = {};
}

// Also works in mid-move: the end points stay, so the direction is kept and only the pace changes.
void GodMovement::SetSpeed(float v) {
  speed_ = v;
  UpdateVelocity();
}

void GodMovement::SetIsStopped(bool v) {
  isStopped_ = v;
  UpdateVelocity();
}

// A move whose end is its start has no direction: it stays put (normalized() of a zero vector
// is zero) and ends in its first frame.
void GodMovement::UpdateVelocity() { velocity_ = isStopped_ ? engine::Vector3{} : (endPos - startPos).normalized() * speed_; }

void GodMovement::MoveTo(engine::Vector3 position) {
  startPos = node().position();
  endPos = position;
  // Must follow the two end points, since the velocity is worked out from them in this call.
  SetIsStopped(false);
}

void GodMovement::Update() {
  if (isStopped_) return;
  const engine::Vector3 current = node().position();
  const engine::Vector3 next = current + velocity_ * context().time().deltaTime;
  // A step is taken only if it brings the node nearer. With steps of 1 and 2.4 to go, 1.4 and then
  // 0.4 remain; the next step would land 0.6 beyond the end, which is farther than 0.4, so the
  // node is put exactly on endPos and stops.
  if (engine::Vector3::Distance(current, endPos) > engine::Vector3::Distance(next, endPos)) {
    node().SetPosition(next);
    return;
  }
  node().SetPosition(endPos);
  SetIsStopped(true);
}

void GodMovement::Load(const engine::Json& f, engine::LoadScope& scope) {
  float s = speed_;
  // A missing or refused value leaves the present speed alone.
  if (scope.ReadNonNegative(f, "speed", s)) SetSpeed(s);
}

}  // namespace ai
