#include "hud/feed/message_list.h"

#include <algorithm>

#include "engine/core/context.h"
#include "engine/core/format.h"

namespace hud {

MessageList* MessageList::Instance() { return engine::InstanceOf<MessageList>(); }

void MessageList::ShowInfo(std::string_view text, float time) {
  if (auto* m = engine::Provided<foundation::IMessageList>()) m->Info(text, time);
}

void MessageList::ShowWarning(std::string_view text, float time) {
  if (auto* m = engine::Provided<foundation::IMessageList>()) m->Warning(text, time);
}

void MessageList::Info(std::string_view text, float time) { Add(text, time, infoColor); }
void MessageList::Warning(std::string_view text, float time) { Add(text, time, warningColor); }

float MessageList::DisplayTime(std::string_view text, float time) {
  return time != 0 ? time : 0.2f * static_cast<float>(engine::Utf16Length(text)) + 1;
}

void MessageList::Add(std::string_view text, float time, engine::Color color) {
  lines_.push_back({std::string(text), color, context().time().time + DisplayTime(text, time)});
}

void MessageList::Awake() {
  if (engine::ClaimInstance(this)) engine::Provide<foundation::IMessageList>(context(), this, this);
}

void MessageList::Update() {
  double now = context().time().time;
  lines_.erase(std::remove_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.hideTime <= now; }),
               lines_.end());
}

void MessageList::OnDestroy() {
  engine::Unprovide<foundation::IMessageList>(context(), this);
  engine::ReleaseInstance(this);
}

}  // namespace hud
