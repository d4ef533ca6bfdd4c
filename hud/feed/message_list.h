#pragma once
// The HUD's feed of info and warning lines: at most maxChildCount lines, each its own child node
// made from the line template and removed after its display time; a text equal to a shown line
// moves that line to the newest place with a fresh time.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "foundation/contracts/hud_services.h"

namespace engine {
class Text;
}

namespace hud {

// One line of the feed.
class MessageItem : public engine::Component {
 public:
  engine::Ref<engine::Text> text;
  std::string Text() const;
  void SetText(std::string_view s);
  void SetColor(engine::Color c);
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class MessageList : public engine::Component {
 public:
  enum class MessageType : int { Info = 0, Warning = 1 };
  struct Line {
    std::string text;
    engine::Color color;
    double hideTime;  // game time
    engine::Ref<engine::Node> node;
  };
  // Data: "messageTemplate" (a template name; empty: a plain text line), "maxChildCount",
  // "infoColor", "warningColor".
  std::string messageTemplate;
  int maxChildCount = 4;
  engine::Color infoColor = engine::Color::white();
  engine::Color warningColor = engine::Color::yellow();

  static MessageList* Instance();
  // A line in the current context's feed: nothing when no feed exists (the line is not kept);
  // a time of 0 is the text's own display time.
  static void ShowText(MessageType type, std::string_view text, float time);
  static void Info(std::string_view text, float time = 0) { ShowText(MessageType::Info, text, time); }
  static void Warning(std::string_view text, float time = 0) { ShowText(MessageType::Warning, text, time); }

  // 0 means 0.2 s per UTF-16 unit of the whole text (mark-up included) plus 1 s.
  static float DisplayTime(std::string_view text, float time);
  void Show(MessageType type, std::string_view text, float time);
  // Removes the oldest line showing exactly this text; whether one was removed.
  bool RemoveDuplicateMessage(std::string_view text);
  // Oldest first.
  const std::vector<Line>& lines() const { return lines_; }

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // The feed as the earlier modules reach it (foundation::IMessageList), kept apart so that the
  // static Info and Warning keep their names.
  struct Feed : foundation::IMessageList {
    MessageList* list = nullptr;
    void Info(std::string_view text, float time) override {
      list->Show(MessageType::Info, text, DisplayTime(text, time));
    }
    void Warning(std::string_view text, float time) override {
      list->Show(MessageType::Warning, text, DisplayTime(text, time));
    }
  };
  void RemoveAt(size_t i);
  engine::Node* MakeLine();
  Feed feed_;
  std::vector<Line> lines_;
};

}  // namespace hud
