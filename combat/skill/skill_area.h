#pragma once
// The aim area of a role: while the player aims a skill, the ground shows where it will act (a
// line, a fan, a lob with its blast circle, a circle, a path, or a ghost of an object to place).
// SkillArea decides when to draw and in which colour and skips an unchanged aim; the drawing
// belongs to the skill's area drawer, which calls the primitives of SkillAreaRender on the
// engine's line renderer.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {
class LineRenderer;
class Renderer;
}  // namespace engine

namespace combat {

class Skill;

class SkillAreaRender : public engine::Component {
 public:
  engine::Ref<engine::LineRenderer> lineRender;
  std::string objectTemplate;  // the template whose ghost is shown, or none

  bool Enabled() const;
  // Disabling also returns the ghost to the pool.
  void SetEnabled(bool on);
  engine::Color Color() const { return color_; }
  // The line's end colour; its start colour the same with alpha 0.5.
  void SetColor(engine::Color color);
  // Every active renderer under the node gets its own material's colour.
  static void SetColor(engine::Node* node, engine::Color color);

  void DrawLine(engine::Vector3 from, engine::Vector3 to, float width);
  void DrawFan(engine::Vector3 from, engine::Vector3 to, float angle);
  void DrawBombCircle(engine::Vector3 from, engine::Vector3 to, float height, float flyTime, float radius);
  void DrawBombCircle(engine::Vector3 from, engine::Vector3 to, float radius);
  void DrawSelfCircle(engine::Vector3 pos, float radius);
  void DrawLines(const std::vector<engine::Vector3>& points, float width);
  engine::Node* DrawTemplate(const std::string& templ, engine::Vector3 from, engine::Vector3 to);
  engine::Node* TemplateRendered() const { return ghost_.get(); }
  void SetTemplateRendered(engine::Node* n) { ghost_ = engine::Ref<engine::Node>(n); }

  void Awake() override;

 private:
  void ReturnGhost();
  engine::LineRenderer* Line() const;
  engine::Color color_{1, 1, 1, 1};
  engine::Ref<engine::Node> ghost_;
  std::vector<engine::Vector3> points_;  // kept between draws
};

class SkillArea : public engine::Component {
 public:
  // Data: "render", a component reference; without one, the first SkillAreaRender under the node.
  engine::Ref<SkillAreaRender> render;
  engine::Color skillReadyColor{0, 0, 1, 1};
  engine::Color skillNotReadyColor{1, 0, 0, 1};

  bool IsShowing() const;
  void SetIsShowing(bool on);
  Skill* CurrentSkill() const { return currSkill_.lock().get(); }
  // Draws the skill's area for the aim `dir` in the ready or not-ready colour; an unchanged aim
  // (skill, readiness, direction, position) is not redrawn; a skill without area drawer shows
  // nothing (and hides another skill's area).
  void Show(Skill* skill, bool canCast, engine::Vector3 dir);
  // Show, then hidden in the first frame after `time` has passed.
  void ShowForAWhile(Skill* skill, bool canCast, engine::Vector3 dir, float time);
  void Hide();
  int drawCount() const { return drawCount_; }

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  bool isContinuousShowing_ = false;
  double continuousShowEndTime_ = 0;
  std::weak_ptr<Skill> currSkill_;
  engine::Vector3 lastDir_;
  bool lastCanCast_ = false;
  engine::Vector3 lastPosition_;
  int drawCount_ = 0;
};

}  // namespace combat
