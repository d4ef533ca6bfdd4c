#pragma once
// The HUD's feed of info and warning lines, each shown for a while.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/shapes.h"
#include "foundation/contracts/hud_services.h"

namespace hud {

class MessageList : public engine::Component, public foundation::IMessageList {
 public:
  struct Line {
    std::string text;
    engine::Color color;
    double hideTime;  // game time
  };
  engine::Color infoColor = engine::Color::white();
  engine::Color warningColor = engine::Color::yellow();

  static MessageList* Instance();
  // MessageList.Info / MessageList.Warning: nothing when no feed exists.
  static void ShowInfo(std::string_view text, float time = 0);
  static void ShowWarning(std::string_view text, float time = 0);

  void Info(std::string_view text, float time) override;
  void Warning(std::string_view text, float time) override;
  // 0 means 0.2 s per character plus 1 s.
  static float DisplayTime(std::string_view text, float time);
  const std::vector<Line>& lines() const { return lines_; }

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void Add(std::string_view text, float time, engine::Color color);
  std::vector<Line> lines_;
};

}  // namespace hud
