/*
 * Passes animator changes on the owning client to the role's real animator at once and records
 * each as a command for the others. When the view serializes, Write sends a count and then the
 * oldest commands, and Read on the receiving side parses a whole block into incoming_ before it
 * touches the animator, so a malformed block changes nothing. Write and Read must agree on the
 * layout: a count, then for each command a type, a key and, except for a trigger, one value.
 */
#include "match/net/net_role_animator.h"

#include <algorithm>
#include <cmath>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/net/room_client.h"

namespace match {

using engine::room::Value;

void NetRoleAnimator::Awake() {
  if (!view) view = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
  if (!animator) {
    engine::Node* root = node().parent() ? node().parent() : &node();
    std::vector<RoleAnimator*> all;
    root->GetComponentsInChildren<RoleAnimator>(all, true);
    // Other NetRoleAnimators are passed over too, so a change is not forwarded to a component that
    // would only forward it again.
    for (RoleAnimator* a : all)
      if (a != this && !dynamic_cast<NetRoleAnimator*>(a)) {
        animator = engine::Ref<RoleAnimator>(a);
        break;
      }
  }
}

void NetRoleAnimator::Start() {
  // An empty skin name is not passed on, and an animator that already has this skin is left alone.
  if (auto* a = animator.get(); a && !skin().empty() && a->skin() != skin()) a->SetSkin(skin());
}

bool NetRoleAnimator::IsOwner() const {
  auto* v = view.get();
  return v && v->isMine();
}

void NetRoleAnimator::Queue(uint8_t type, Type key, Value value) {
  // Alone in the room nobody reads the stream, and the queue would grow for the whole match.
  if (context().Service<engine::room::RoomClient>().playerCount() <= 1) {
    // Commands still waiting from when others were in the room go as well, not just the new one.
    commands_.clear();
    return;
  }
  commands_.push_back(Command{type, static_cast<uint8_t>(key), std::move(value)});
}

void NetRoleAnimator::OnSetBool(Type type, bool value) {
  if (!IsOwner()) return;
  if (auto* a = animator.get()) a->SetBool(type, value);
  Queue(SetBool_, type, value);
}

void NetRoleAnimator::OnSetInteger(Type type, int value) {
  if (!IsOwner()) return;
  if (auto* a = animator.get()) a->SetInteger(type, value);
  // The value is stored as int32_t because Read asks the stream for exactly that type.
  Queue(SetInteger_, type, static_cast<int32_t>(value));
}

void NetRoleAnimator::OnSetFloat(Type type, float value) {
  if (!IsOwner()) return;
  if (auto* a = animator.get()) a->SetFloat(type, value);
  Queue(SetFloat_, type, value);
}

void NetRoleAnimator::Trigger(Type type) {
  if (!IsOwner()) return;
  if (auto* a = animator.get()) a->Trigger(type);
  // The empty value is a filler: Write leaves it out for a trigger.
  Queue(Trigger_, type, Value());
}

void NetRoleAnimator::ChangeSlot(Type key, const std::string& value) {
  if (!IsOwner()) return;
  if (auto* a = animator.get()) a->ChangeSlot(key, value);
  Queue(ChangeSlot_, key, value);
}

void NetRoleAnimator::SetSkin(const std::string& name) {
  // Neither ownership is tested nor a command queued here, unlike in the setters above.
  RoleAnimator::SetSkin(name);
  if (auto* a = animator.get()) a->SetSkin(name);
}

void NetRoleAnimator::OnRoomSerializeView(engine::room::RoomStream& stream, const engine::room::MessageInfo&) {
  if (stream.isWriting())
    Write(stream);
  else
    Read(stream);
}

void NetRoleAnimator::Write(engine::room::RoomStream& s) {
  // An empty queue writes nothing at all, so a count of 0, which Read rejects, is not sent.
  if (commands_.empty()) return;
  // With 13 commands queued, 10 go out now and 3 wait for the next block.
  const int count = std::min<int>(kMaxCommandsPerBlock, static_cast<int>(commands_.size()));
  s.SendNext(static_cast<uint8_t>(count));
  for (int i = 0; i < count; ++i) {
    Command& c = commands_[static_cast<size_t>(i)];
    s.SendNext(c.type);
    if (c.type > Trigger_) {
      engine::log::ErrorF("Unknown animator command type {0}", static_cast<int>(c.type));
    } else {
      s.SendNext(c.param0);
      // Moving the value out is fine because the command is erased below.
      if (c.type != Trigger_) s.SendNext(std::move(c.param1));
    }
  }
  commands_.erase(commands_.begin(), commands_.begin() + count);
}

void NetRoleAnimator::Read(engine::room::RoomStream& s) {
  // Returns void, so each "return drop(...)" counts and logs the block and leaves Read before
  // anything is applied.
  auto drop = [this](const std::string& why) {
    ++droppedBlocks_;
    engine::log::Error("Animator stream of " + node().name() + ": " + why + ", block dropped");
  };
  uint8_t count = 0;
  if (!s.ReceiveNext(count)) return drop("no command count");
  if (count < 1 || count > kMaxCommandsPerBlock) return drop(engine::Format("command count {0} outside 1..10", static_cast<int>(count)));
  // A block dropped halfway leaves its first commands here, so they are cleared before the next
  // one is parsed.
  incoming_.clear();
  size_t consumed = 1;
  for (int i = 0; i < count; ++i) {
    Command c;
    if (!s.ReceiveNext(c.type)) return drop("a command is cut short");
    // The writer sends an unknown type as its byte alone, so nothing after it can be aligned.
    if (c.type > Trigger_) return drop(engine::Format("unknown command type {0}", static_cast<int>(c.type)));
    if (!s.ReceiveNext(c.param0)) return drop("a command is cut short");
    // Checked here because the key is cast to Type without a test when the block is applied.
    if (c.param0 >= kTypeCount) return drop(engine::Format("unknown animator key {0}", static_cast<int>(c.param0)));
    bool ok = true;
    switch (c.type) {
      case ChangeSlot_: {
        std::string v;
        ok = s.ReceiveNext(v);
        c.param1 = std::move(v);
        break;
      }
      case SetBool_: {
        bool v = false;
        ok = s.ReceiveNext(v);
        c.param1 = v;
        break;
      }
      case SetFloat_: {
        float v = 0;
        // A NaN or infinite float makes the whole block unusable, not just this command.
        ok = s.ReceiveNext(v) && std::isfinite(v);
        c.param1 = v;
        break;
      }
      case SetInteger_: {
        int32_t v = 0;
        ok = s.ReceiveNext(v);
        c.param1 = v;
        break;
      }
      default: break;
    }
    if (!ok) return drop("a command value is missing or not usable");
    // Counts the values read: a block with one SetBool_ and one Trigger_ takes 1 + 3 + 2 = 6.
    consumed += c.type == Trigger_ ? 2 : 3;
    incoming_.push_back(std::move(c));
  }
  // Values past the block mean the writer and this reader disagree on its layout.
  if (consumed != s.count()) return drop(engine::Format("{0} values past the last command", s.count() - consumed));
  RoleAnimator* a = animator.get();
  if (!a) return;
  for (Command& c : incoming_) {
    auto key = static_cast<Type>(c.param0);
    switch (c.type) {
      // std::get finds the matching type in each case, since the parsing switch stored param1 by
      // the same command type.
      case ChangeSlot_: a->ChangeSlot(key, std::get<std::string>(c.param1)); break;
      case SetBool_: a->SetBool(key, std::get<bool>(c.param1)); break;
      case SetFloat_: a->SetFloat(key, std::get<float>(c.param1)); break;
      case SetInteger_: a->SetInteger(key, std::get<int32_t>(c.param1)); break;
      case Trigger_: a->Trigger(key); break;
      default: break;
    }
  }
}

}  // namespace match
