#pragma once
// The scripted tutorial's tree holder, the local room its scene plays in, and the straight-line
// mover its script drives. The holder starts the script tree once a local role exists, with the
// tree variable "role" set to it and the scene nodes that the scene file names bound into the
// tree's variables, so the tree file itself stays free of scene paths. A node variable "self",
// when the tree declares one, holds the role's node.
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/math/vector.h"

namespace match {
class Role;
}

namespace ai {

class GameTeacherAI : public engine::Component {
 public:
  // A variable of the tree and the path of the scene node it holds ("variable", "node" in
  // data), found when the script first starts; a role variable takes the role on that node.
  struct Binding {
    std::string variable;
    std::string path;
  };

  engine::Ref<AIItem> ai;
  std::vector<Binding> bindings;

  // Used by the role manager's notice, and at start for a role made before the holder.
  void OnSelfMaked(match::Role* role, bool isSelf);

  void Awake() override;
  void Start() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  void Bind(BehaviorTree& tree, const Binding& b);
  bool bound_ = false;
  bool reported_ = false;
};

// The tutorial's own room: the room service goes offline and enters a local room, so the
// scene's roles are made and run as in a match; when the scene ends the offline room closes, and
// the next match meets the room server as usual.
class TutorialRoom : public engine::Component {
 public:
  std::string roomName = "Tutorial";
  void Start() override;
  void OnDestroy() override;
  // "roomName".
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  engine::Routine Enter();
};

// Moves its node in a straight line to a point at a constant speed, then stops there.
class GodMovement : public engine::Component {
 public:
  engine::Vector3 startPos;
  engine::Vector3 endPos;

  float Speed() const { return speed_; }
  void SetSpeed(float v);
  bool IsStopped() const { return isStopped_; }
  void SetIsStopped(bool v);
  engine::Vector3 Velocity() const { return velocity_; }

  // From where the node stands now; a move under way restarts from here.
  void MoveTo(engine::Vector3 position);

  void Awake() override;
  void Update() override;
  // "speed".
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  void UpdateVelocity();
  float speed_ = 0;
  bool isStopped_ = true;
  engine::Vector3 velocity_;
};

}  // namespace ai
