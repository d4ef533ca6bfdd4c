/*
 * Slides a loading panel through its host rectangle in step with the match events, and hands out
 * loading tips. The loading event fills in the map's picture and title and begins the slide in;
 * the start event begins the slide out. Both handlers just set end points, start time and state,
 * while Update moves the panel through Move and finally destroys the node. Tips are drawn from a
 * pool of indexes kept in the config asset.
 */
#include "hud/screens/loading_animation.h"

#include <algorithm>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/config/loading_config.h"
#include "foundation/contracts/match.h"
#include "foundation/settings/game_states.h"
#include "world/map/map_manager.h"

namespace hud {

// Turns fractions of the host rectangle into an offset: for 800 by 600, (0, 1) gives (0, 600) and
// (0, -1) gives (0, -600), one full height to either side of the resting place.
engine::Vector2 LoadingAnimation::GetPos(float widthPercent, float heightPercent) const {
  engine::RectTransform* self = selfRectTransform.get();
  if (!self) return {};
  engine::Rect r = self->rect();
  return {r.width * widthPercent, r.height * heightPercent};
}

void LoadingAnimation::Awake() {
  if (engine::RectTransform* panel = rectTransform.get()) panel->node().SetActive(false);
  LoadingAnimation* self = this;
  auto& events = context().Service<foundation::GameManagerEvents>();
  events.GameLoadingStarted.Subscribe(self, [self](foundation::IGameManager*) { self->OnLoadingStarted(); });
  events.GameStarted.Subscribe(self, [self](foundation::IGameManager*) { self->OnStarted(); });
}

void LoadingAnimation::OnDestroy() {}

void LoadingAnimation::OnLoadingStarted() {
  engine::Context& ctx = context();
  // The slot is checked against the catalogue before use: a stored slot from an older catalogue
  // reads as slot 0 (logged by the config) rather than past its end.
  if (foundation::GameStates* gs = foundation::GameStates::Instance(&ctx)) {
    const foundation::LoadingConfig& maps = gs->loadingConfig();
    // With an empty catalogue the thumbnail and title keep what they already show.
    if (maps.SceneCount() > 0) {
      const int slot = maps.CheckSceneId(gs->LoadSceneId());
      if (engine::Image* thumb = loadingThumbnail.get()) thumb->sprite = maps.GetSceneThumbnail(slot);
      if (engine::Text* title = mapName.get()) title->text = maps.GetSceneTitle(slot);
    }
  }
  startPosition = GetPos(0, 1);
  targetPosition = GetPos(0, 0);
  engine::RectTransform* panel = rectTransform.get();
  // The panel is placed at its start before it is switched on below, so it is not seen at its
  // former position first.
  if (panel) panel->SetAnchoredPosition(startPosition);
  state = State::UpToCenter;
  moveStartTime = static_cast<float>(ctx.time().time);
  if (panel) panel->node().SetActive(true);
}

void LoadingAnimation::OnStarted() {
  // From where it is, so a slide-in still under way is cut short.
  if (engine::RectTransform* panel = rectTransform.get()) startPosition = panel->anchoredPosition();
  // The slide out takes the full moveTime whatever the distance: interrupted half a height above
  // the centre, the panel covers one and a half heights in that time.
  targetPosition = GetPos(0, -1);
  state = State::CenterToDown;
  moveStartTime = static_cast<float>(context().time().time);
}

bool LoadingAnimation::Move() {
  // With moveTime 0.4, a frame 0.1 seconds after the start gives t = 0.25. A moveTime of zero or
  // less counts as finished, which also avoids dividing by zero.
  float t = moveTime > 0 ? (static_cast<float>(context().time().time) - moveStartTime) / moveTime : 1;
  // A late frame would give t above 1 and carry the panel past its target.
  t = std::min(t, 1.0f);
  if (engine::RectTransform* panel = rectTransform.get())
    panel->SetAnchoredPosition(startPosition + (targetPosition - startPosition) * t);
  return t >= 1;
}

// Up and Center have no exit here: they last until OnLoadingStarted or OnStarted sets the next
// state. The other steps advance by themselves.
void LoadingAnimation::Update() {
  switch (state) {
    case State::Up:
      break;
    case State::UpToCenter:
      if (Move()) state = State::Center;
      break;
    case State::Center:
      if (engine::Image* bar = loadingPercentImage.get()) {
        world::MapManager* map = world::MapManager::Instance(&context());
        bar->SetFillAmount(map ? map->LoadingProgress : 0);
      }
      break;
    case State::CenterToDown:
      if (Move()) state = State::Down;
      break;
    case State::Down:
      // Reached on the update after the slide out ends; it destroys this component's own node, not
      // just the panel.
      context().Destroy(&node());
      break;
    default:
      engine::log::Error(std::to_string(static_cast<int>(state)));
      break;
  }
}

void LoadingAnimation::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "rectTransform", rectTransform);
  scope.ReadComponentRef(fields, "selfRectTransform", selfRectTransform);
  scope.ReadComponentRef(fields, "loadingThumbnail", loadingThumbnail);
  scope.ReadComponentRef(fields, "mapName", mapName);
  scope.ReadComponentRef(fields, "loadingPercentImage", loadingPercentImage);
  scope.Read(fields, "moveTime", moveTime);
}

// Draws without repeating until the pool is used up. With three tips the pool is 0, 1, 2; drawing
// p = 1 returns tip 1 and leaves 0, 2. The refill after the third draw may give the same tip again
// at once.
std::string LoadingTipConfig::GenTip(engine::Random& random) const {
  if (tips.empty()) return {};
  if (tipIds.empty())
    for (int i = 0; i < static_cast<int>(tips.size()); ++i) tipIds.push_back(i);
  const int p = random.Range(0, static_cast<int>(tipIds.size()));
  // p indexes the pool and id indexes tips; the two differ as soon as an entry has been erased.
  const int id = tipIds[static_cast<size_t>(p)];
  tipIds.erase(tipIds.begin() + p);
  return tips[static_cast<size_t>(id)];
}

void LoadingTipConfig::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "tips", tips); }

void LoadingTips::Awake() {
  engine::Text* t = text.get();
  if (t && config) t->text = config->GenTip(context().random());
}

void LoadingTips::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "text", text);
  std::string path;
  // Awake reads config, so this must have run first; without a path the text keeps its own
  // content.
  if (scope.Read(fields, "config", path) && !path.empty())
    config = scope.context().Service<foundation::ConfigAssets>().Find<LoadingTipConfig>(path);
}

}  // namespace hud
