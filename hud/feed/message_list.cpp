/*
 * Keeps lines_, the record of shown messages, in step with the child nodes that display them. Show
 * drops an equal text or makes room, builds a node and appends a record with its hide time; Update
 * removes what has expired. Updating is idle while lines_ is empty, so adding and removing lines
 * also switch it on and off. ShowText is the static way in and does nothing without an instance.
 */
#include "hud/feed/message_list.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

namespace hud {

std::string MessageItem::Text() const {
  auto* t = text.get();
  return t ? t->text : std::string();
}

void MessageItem::SetText(std::string_view s) {
  if (auto* t = text.get()) t->text = std::string(s);
}

void MessageItem::SetColor(engine::Color c) {
  if (auto* t = text.get()) t->color = c;
}

void MessageItem::Awake() {
  if (!text) text = engine::Ref<engine::Text>(node().GetComponentInChildren<engine::Text>(true));
}

void MessageItem::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadComponentRef(f, "text", text); }

MessageList* MessageList::Instance() { return engine::InstanceOf<MessageList>(); }

void MessageList::ShowText(MessageType type, std::string_view text, float time) {
  if (MessageList* m = Instance()) m->Show(type, text, DisplayTime(text, time));
}

// Zero means a time by length: 0.2 s per UTF-16 unit plus 1 s, so ten units stay 3 s. Show itself
// takes its time as given, and a 0 passed there expires at the next Update.
float MessageList::DisplayTime(std::string_view text, float time) {
  return time != 0 ? time : 0.2f * static_cast<float>(engine::Utf16Length(text)) + 1;
}

// Stopping at the first match is enough, because Show removes an equal text before adding one and
// so lines_ holds no text twice.
bool MessageList::RemoveDuplicateMessage(std::string_view text) {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].text == text) {
      RemoveAt(i);
      return true;
    }
  return false;
}

// The node may already be gone; then only the record is erased.
void MessageList::RemoveAt(size_t i) {
  if (engine::Node* n = lines_[i].node.get()) {
    n->SetParent(nullptr);  // detached at once, so the children are the shown lines
    context().Destroy(n);
  }
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
  if (lines_.empty()) SetUpdateIdle(true);  // until a line is shown
}

engine::Node* MessageList::MakeLine() {
  if (!messageTemplate.empty()) return context().Instantiate(messageTemplate, {}, {}, &node());
  engine::Node* n = context().CreateNode("Message", &node());
  n->AddComponent<engine::RectTransform>().SetSizeDelta({600, 32});
  auto& t = n->AddComponent<engine::Text>();
  t.fontSize = 24;
  // Added after the Text, which MessageItem's Awake looks up when no reference is set.
  n->AddComponent<MessageItem>();
  return n;
}

void MessageList::Show(MessageType type, std::string_view text, float time) {
  // A repeated text frees its own place, so nothing else is evicted and it moves to the end with a
  // new time. With a limit of 5 and five lines, a new text gives 6 > 5 and the oldest goes. The
  // empty test protects RemoveAt(0) when the limit is 0.
  if (!RemoveDuplicateMessage(text) && static_cast<int>(lines_.size()) + 1 > maxChildCount && !lines_.empty())
    RemoveAt(0);
  engine::Node* n = MakeLine();
  MessageItem* item = n ? n->GetComponent<MessageItem>() : nullptr;
  if (item) item->SetText(text);
  // The line's own colour is the default; only Info and Warning replace it.
  engine::Color color = item && item->text ? item->text->color : engine::Color::white();
  switch (type) {
    case MessageType::Info:
      color = infoColor;
      engine::log::Info(engine::Format("Info: {0}", text));
      break;
    case MessageType::Warning:
      color = warningColor;
      engine::log::Info(engine::Format("Warning: {0}", text));
      break;
  }
  if (item && (type == MessageType::Info || type == MessageType::Warning)) item->SetColor(color);
  // Must follow the removals above: RemoveAt turns updating off when it empties the list, and the
  // new line would then never expire.
  SetUpdateIdle(false);
  lines_.push_back({std::string(text), color, context().time().time + time, engine::Ref<engine::Node>(n)});
}

void MessageList::Awake() {
  // The placeholder lines laid out in the scene go.
  for (size_t i = 0; i < node().childCount(); ++i) context().Destroy(node().child(i));
  feed_.list = this;
  if (lines_.empty()) SetUpdateIdle(true);
  // Only the list that wins the claim is published, after feed_ points to it.
  if (engine::ClaimInstance(this)) engine::Provide<foundation::IMessageList>(context(), &feed_, this);
}

void MessageList::Update() {
  double now = context().time().time;
  // Backwards, because RemoveAt erases from lines_ and would shift later entries under a rising
  // index. All lines are checked, since display times differ and the oldest need not expire first.
  for (size_t i = lines_.size(); i-- > 0;)
    if (lines_[i].hideTime <= now || !lines_[i].node) RemoveAt(i);
}

void MessageList::OnDestroy() {
  engine::Unprovide<foundation::IMessageList>(context(), &feed_);
  engine::ReleaseInstance(this);
}

void MessageList::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "messageTemplate", messageTemplate);
  scope.Read(f, "maxChildCount", maxChildCount);
  scope.Read(f, "infoColor", infoColor);
  scope.Read(f, "warningColor", warningColor);
}

}  // namespace hud
