/*
 * Keeps settings as text in the preference store, with a cache in front, and hands out the shared
 * config assets. The typed getters and setters convert to and from text around LoadVar and
 * SaveVar, which map a short key to its full key and pass the password through ProtectedText.
 * Config assets are fetched on first use and then held by pointer. The match config and the next
 * scene id are chosen from these stored values and assets.
 */
#include "foundation/settings/game_states.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/core/format.h"
#include "engine/core/prefs.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/room.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/text_values.h"

namespace foundation {
namespace {

// Short key to full stored key, shared by every store of the context. Hashed: a flag is read
// on every sound played.
struct PrefKeys {
  // is_transparent, together with std::equal_to<>, lets find take a string_view without building a
  // string for each lookup.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> keys;
};

constexpr std::string_view kPasswordKey = "password";

}  // namespace

// An object that can not claim the instance destroys its whole node and skips the rest of the
// setup.
void GameStates::Awake() {
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  // This replaces the record made by the member's initializer, so a reference from
  // EndBattleRecord() must not be held across Awake.
  endBattleRecord_ = std::make_unique<foundation::EndBattleRecord>();
  context().DontDestroyOnLoad(&node());
}

void GameStates::OnDestroy() { engine::ReleaseInstance(this); }

// The paths must be set before a config is first used; the pointer kept from then on ignores a
// later change of path.
void GameStates::Load(const engine::Json& fields, engine::LoadScope& scope) {
  scope.Read(fields, "appConfig", appConfigPath);
  scope.Read(fields, "loadingConfig", loadingConfigPath);
  scope.Read(fields, "sceneObjectConfig", sceneObjectConfigPath);
  scope.Read(fields, "itemConfig", itemConfigPath);
  scope.Read(fields, "aiConfig", aiConfigPath);
  scope.Read(fields, "skinConfig", skinConfigPath);
}

const AppConfig& GameStates::appConfig() {
  if (!appConfig_) appConfig_ = &context().Service<ConfigAssets>().Get<AppConfig>(appConfigPath);
  return *appConfig_;
}

const LoadingConfig& GameStates::loadingConfig() {
  if (!loadingConfig_) loadingConfig_ = &context().Service<ConfigAssets>().Get<LoadingConfig>(loadingConfigPath);
  return *loadingConfig_;
}

const std::string& GameStates::AppDirName() {
  // A separate flag marks the name as read, so an empty name is not looked up again.
  if (!appDirNameSet_) {
    appDirName_ = Helper::GetProjectDirName(context());
    appDirNameSet_ = true;
  }
  return appDirName_;
}

namespace {
// The kept full key (elements of the hashed map stay where they are).
const std::string& FullKeyRef(GameStates& gs, std::string_view key) {
  auto& keys = gs.context().Service<PrefKeys>().keys;
  auto it = keys.find(key);
  if (it != keys.end()) return it->second;
  // With the folder name "Game", the key "skin" becomes "Game.skin".
  return keys.emplace(std::string(key), gs.AppDirName() + "." + std::string(key)).first->second;
}
}  // namespace

std::string GameStates::FullKey(std::string_view key) { return FullKeyRef(*this, key); }

// Looks in the cache, then in the store, then takes the default. As the default is cached too, the
// first caller's default also answers later calls that pass another one, until SaveVar replaces
// it.
std::string GameStates::LoadVar(std::string_view key, std::string_view defalutValue) {
  const std::string& full = FullKeyRef(*this, key);
  auto it = cache_.find(full);
  if (it != cache_.end()) return it->second;
  engine::PreferenceStore& prefs = context().prefs();
  std::string value(defalutValue);
  if (prefs.HasKey(full)) {
    std::string stored = prefs.GetString(full);
    if (key == kPasswordKey) {
      if (!protector_) protector_ = std::make_unique<ProtectedText>(context());
      // The full key goes into both Seal and Open, so the two calls must keep using the same one.
      if (auto clear = protector_->Open(stored, full)) {
        value = std::move(*clear);
      } else {
        // value still holds the caller's default here, which is "" for Password(). It is cached
        // below, so later reads neither try nor log again.
        engine::log::ErrorF("Var [{0}] can not be read back; it reads as empty", key);
      }
    } else {
      value = std::move(stored);
    }
  }
  cache_[full] = value;
  return value;
}

// A refused empty text leaves both cache and store as they were, so SetPassword("") does not
// remove a password.
void GameStates::SaveVar(std::string_view key, std::string_view value, bool canBeEmpty) {
  if (!canBeEmpty && value.empty()) {
    engine::log::ErrorF("Var [{0}] can not be empty", key);
    return;
  }
  const std::string& full = FullKeyRef(*this, key);
  // The cache is set before sealing, so this run reads the new value even when sealing fails.
  cache_[full] = std::string(value);
  if (key == kPasswordKey) {
    if (!protector_) protector_ = std::make_unique<ProtectedText>(context());
    if (auto sealed = protector_->Seal(value, full)) {
      context().prefs().SetString(full, *sealed);
    } else {
      // Never stored in clear: it lives for this run only.
      engine::log::ErrorF("Var [{0}] is kept for this run only", key);
    }
    // Leaves before the log line below, which prints the value.
    return;
  }
  context().prefs().SetString(full, value);
  engine::log::InfoF("SaveVar {0} = {1}", key, value);
}

void GameStates::SetUsername(std::string_view v) {
  SaveVar("username", v, true);
  if (auto* room = engine::Provided<IRoomService>(&context())) room->SetNickName(v);
}

// Only logs. The bad text stays in cache and store, so every read reports it again until a new
// value is saved.
void GameStates::ParseError(std::string_view key, std::string_view text, std::string_view kind, std::string_view defaultText) {
  engine::log::ErrorF("Var [{0}] = {1} is not {2}; the default {3} is used", key, text, kind, defaultText);
}

bool GameStates::Flag(std::string_view key, bool defaultValue) {
  // A text already read is parsed where it is kept, as LoadVar would hand it over.
  std::string loaded;
  // Points into the cache on a hit, which saves a copy, and otherwise into loaded, which is
  // declared outside the branch so that it outlives the view.
  std::string_view text;
  if (auto it = cache_.find(FullKeyRef(*this, key)); it != cache_.end()) {
    text = it->second;
  } else {
    loaded = LoadVar(key, defaultValue ? "true" : "false");
    text = loaded;
  }
  bool v = defaultValue;
  if (!ParseFlag(text, v)) {
    ParseError(key, text, "a flag", engine::ToText(defaultValue));
    return defaultValue;
  }
  return v;
}

void GameStates::SetFlag(std::string_view key, bool v) { SaveVar(key, engine::ToText(v)); }

// The default travels as text through LoadVar and is parsed back, so a stored value and a default
// take the same path.
int GameStates::Int(std::string_view key, int defaultValue) {
  const std::string def = std::to_string(defaultValue);
  const std::string text = LoadVar(key, def);
  int v = defaultValue;
  if (!ParseInt32(text, v)) {
    ParseError(key, text, "a whole number", def);
    return defaultValue;
  }
  return v;
}

void GameStates::SetInt(std::string_view key, int v) { SaveVar(key, std::to_string(v)); }

float GameStates::Float(std::string_view key, float defaultValue) {
  const std::string def = engine::ToText(defaultValue);
  const std::string text = LoadVar(key, def);
  float v = defaultValue;
  if (!ParseFloat(text, v)) {
    ParseError(key, text, "a number", def);
    return defaultValue;
  }
  return v;
}

void GameStates::SetFloat(std::string_view key, float v) { SaveVar(key, engine::ToText(v)); }

// Id 0 means no team; id 3 gives "队伍3".
std::string GameStates::FriendTeamIdString() {
  int id = FriendTeamId();
  return id == 0 ? std::string("没有队伍") : engine::Format("队伍{0}", id);
}

// The mode is read on each call, so a switch of mode takes effect at once. One flag serves both
// modes, so a missing config is logged once in all.
const foundation::GameInfo& GameStates::GameInfo() {
  const AppConfig& app = appConfig();
  const foundation::GameInfo* info = IsTeamMode() ? app.teamModeGaemInfo : app.singleModeGameInfo;
  if (info) return *info;
  if (!gameInfoMissingLogged_) {
    engine::log::ErrorF("{0} names no match config for {1} mode; defaults are used", appConfigPath,
                        IsTeamMode() ? "team" : "single");
    gameInfoMissingLogged_ = true;
  }
  return defaultGameInfo_;
}

int GameStates::CalLoadingSceneId() {
  foundation::LoadingMode mode = LoadingMode();
  switch (mode) {
    case foundation::LoadingMode::Specify:
      return loadingConfig().CheckSceneId(LoadSceneId());
    case foundation::LoadingMode::Random:
      return loadingConfig().GetRandomSceneId(context().random());
  }
  // The mode is cast from a stored whole number without a range check, so a value such as 5
  // matches no case and ends here with scene 0.
  engine::log::ErrorF("Unknown loading mode {0}", static_cast<int>(mode));
  return 0;
}

}  // namespace foundation
