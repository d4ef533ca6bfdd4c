#pragma once
// Numbers and refusal texts that pop up over a role when its health or armour changes, one at a
// time at least popupInterval apart in the order of the changes; each glides up and goes.
#include <deque>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/smooth_damp.h"
#include "engine/math/vector.h"

namespace engine {
class Text;
}
namespace match {
class Role;
}

namespace hud {

class HeadNumber : public engine::Component {
 public:
  engine::Vector3 endOffset{0, 1.5f, 0};
  float popupTime = 0.5f;
  engine::Ref<engine::Text> text;
  // Set by the ejector that built it: at the end of its glide it is switched off, to be shown
  // again by Restart, instead of destroyed.
  bool recycled = false;

  engine::Color Color() const;
  void SetColor(engine::Color c);
  std::string Text() const;
  void SetText(std::string_view s);
  // Glides again from where its node stood when it woke.
  void Restart();

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Vector3 endPos_;
  engine::Vector3 velocity_;
  float age_ = 0;
  engine::Vector3 startLocal_;
  engine::SmoothDampKept damp_;  // the glide's time and the frame's step are nearly always as they were
};

class HeadNumberEjector2 : public engine::Component {
 public:
  struct Record {
    engine::Color color;
    std::string text;
  };
  engine::Ref<match::Role> role;
  // A template name (made once per number, then shown again); empty: a plain text node built here.
  std::string numberTemplate;
  float popupInterval = 0.3f;
  engine::Color hpAddNumberColor{0.3f, 1, 0.3f, 1};
  engine::Color hpSubNumberColor{1, 0.25f, 0.25f, 1};
  engine::Color energyAddNumberColor{0.4f, 0.8f, 1, 1};
  engine::Color energySubNumberColor{0.2f, 0.5f, 1, 1};
  engine::Color stateTextColor{1, 1, 0.4f, 1};

  // Pops up at once when the last pop-up is older than popupInterval, else queues.
  void TryPopup(engine::Color color, std::string text);
  size_t waiting() const { return records_.size(); }
  // The number of pop-ups made so far.
  int popped() const { return popped_; }

  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Popup(const Record& r);
  HeadNumber* SpareNumber();
  std::deque<Record> records_;
  std::vector<engine::Ref<HeadNumber>> built_;  // the numbers made here, shown again once done
  double lastPopupTime_ = -1e9;
  int popped_ = 0;
  engine::ScopedConnection hp_, bp_, ignored_, stateIgnored_;
};

}  // namespace hud
