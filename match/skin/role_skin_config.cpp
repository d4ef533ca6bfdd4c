/*
 * Answers questions about the configured skins: their pictures, whether they are unlocked or
 * selected, the unlock hint and random picks. Skins are reached by stored name through GetSlot or
 * by position through At, which logs an index outside the list, so callers only test for null.
 * Load fills the slots and the other methods only read them. The settings store's accessor for
 * this config is defined at the end.
 */
#include "match/skin/role_skin_config.h"

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "foundation/settings/game_states.h"

namespace match {

// The pointer leads into slots, so it is good only until the list is loaded again or changed.
const RoleSkinConfig::Slot* RoleSkinConfig::GetSlot(const std::string& skinName) const {
  for (const Slot& s : slots)
    if (s.skinName == skinName) return &s;
  return nullptr;
}

const RoleSkinConfig::Slot* RoleSkinConfig::At(int id) const {
  if (id < 0 || id >= static_cast<int>(slots.size())) {
    engine::log::ErrorF("No skin slot {0}", id);
    return nullptr;
  }
  return &slots[static_cast<size_t>(id)];
}

std::string RoleSkinConfig::GetSelectButtonSprite(const std::string& skinName) const {
  if (const Slot* s = GetSlot(skinName)) return s->selectButtonSprite;
  engine::log::ErrorF("Can not find skinName {0}", skinName);
  return {};
}

std::string RoleSkinConfig::GetSelectSkinButtonSprite(int id) const {
  const Slot* s = At(id);
  return s ? s->selectSkinButtonSprite : std::string();
}

std::string RoleSkinConfig::GetCapsuleBackgroundSprite(const std::string& skinName) const {
  const Slot* s = GetSlot(skinName);
  return s ? s->capsuleBackgroundSprite : std::string();
}

std::string RoleSkinConfig::GetSkeletalSkinName(const std::string& skinName) const {
  const Slot* s = GetSlot(skinName);
  return s ? s->skeletalSkinName : std::string();
}

bool RoleSkinConfig::CanApplySkin(const std::string& skinName, int, int, int) const {
  if (const Slot* s = GetSlot(skinName)) return s->condition.IsOk();
  engine::log::ErrorF("Can not find skinName {0}", skinName);
  return false;
}

// Goes from the index to the name and back through GetSlot, so slots that share a name are all
// judged by the first one's condition.
bool RoleSkinConfig::IsSkinEnable(int skinId) const {
  const Slot* s = At(skinId);
  return s && CanApplySkin(s->skinName);
}

bool RoleSkinConfig::IsSelect(int skinId) const {
  const Slot* s = At(skinId);
  foundation::GameStates* gs = foundation::GameStates::Instance();
  return s && gs && s->skinName == gs->SkinName();
}

std::string RoleSkinConfig::GetConditionText(int id) const {
  const Slot* s = At(id);
  // compares may be unset as well as empty, so it is tested before it is read.
  if (!s || !s->condition.compares || s->condition.compares->empty()) return {};
  return FormatCondition(s->condition.compares->front());
}

std::string RoleSkinConfig::FormatCondition(const foundation::AppCondition::Compare& cmp) {
  using Stat = foundation::AppCondition::Compare::Value;
  // Stays null for a statistic without a sentence, which is how the code after the switch knows to
  // log it.
  const char* text = nullptr;
  switch (cmp.type) {
    case Stat::TotoalRounds: text = "进行{0}局游戏 ({1}/{0})"; break;
    case Stat::TotaolWinRounds: text = "赢得{0}场比赛 ({1}/{0})"; break;
    case Stat::TotalKillCount: text = "击杀{0}次敌人 ({1}/{0})"; break;
  }
  if (!text) {
    engine::log::ErrorF("Unknown AppCondition value {0}", static_cast<int>(cmp.type));
    return {};
  }
  // The goal shown is one above the compared value: a value of 9 with a Value1() of 4 ends in
  // (4/10).
  return engine::Format(text, cmp.value + 1, cmp.Value1());
}

namespace {
// A draw from the current context's generator; with none (or several and no scope) the first,
// logged.
int DrawIndex(int count) {
  engine::Context* ctx = engine::Context::TryCurrent();
  if (!ctx) {
    engine::log::Error("No context to draw a random skin from; the first is taken");
    return 0;
  }
  // Callers use the result as an index without a check and turn empty lists away first, so count
  // is at least 1 here.
  return ctx->random().Range(0, count);
}
}  // namespace

std::string RoleSkinConfig::RandomSkinName() const {
  if (slots.empty()) {
    engine::log::Error("No skin slots");
    return {};
  }
  int i = DrawIndex(static_cast<int>(slots.size()));
  return slots[static_cast<size_t>(i)].skinName;
}

std::string RoleSkinConfig::RandomOkSkinName() const {
  // The list is a mutable member kept for its capacity, so later draws seldom allocate. This const
  // method writes it, so two calls on one config must not overlap.
  okSkinIds_.clear();
  okSkinIds_.reserve(8);
  for (int i = 0; i < static_cast<int>(slots.size()); ++i)
    if (IsSkinEnable(i)) okSkinIds_.push_back(i);
  if (okSkinIds_.empty()) {
    engine::log::Error("No ok skin found");
    return slots.empty() ? std::string() : slots.front().skinName;
  }
  int pick = DrawIndex(static_cast<int>(okSkinIds_.size()));
  // The draw picks a place in okSkinIds_, not a slot: with slots 1 and 3 unlocked the list is {1,
  // 3}, and a pick of 1 gives slot 3.
  return slots[static_cast<size_t>(okSkinIds_[static_cast<size_t>(pick)])].skinName;
}

void RoleSkinConfig::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& rr, Slot& s) {
    rr.Read(item, "skinName", s.skinName);
    rr.Read(item, "title", s.title);
    rr.Read(item, "selectButtonSprite", s.selectButtonSprite);
    rr.Read(item, "selectSkinButtonSprite", s.selectSkinButtonSprite);
    rr.Read(item, "capsuleBackgroundSprite", s.capsuleBackgroundSprite);
    rr.Read(item, "skeletalSkinName", s.skeletalSkinName);
    rr.ReadObject(item, "condition", [&s](const engine::Json& c, foundation::ConfigReader& cr) { s.condition.Load(c, cr); });
  });
}

}  // namespace match

// Defined here because ConfigAt needs the complete RoleSkinConfig type.
const match::RoleSkinConfig& foundation::GameStates::skinConfig() {
  return ConfigAt<match::RoleSkinConfig>(skinConfigPath, skinConfig_);
}
