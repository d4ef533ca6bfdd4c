#include "hud/screens/screens.h"

#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/core/scene.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_builder.h"
#include "foundation/config/app_config.h"
#include "foundation/config/config_asset.h"
#include "foundation/settings/game_states.h"
#include "hud/binding/hud_switches.h"
#include "hud/camera/camera_controller.h"
#include "hud/minimap/minimap.h"
#include "hud/minimap/minimap_range.h"
#include "hud/presentation/presentation_helpers.h"
#include "hud/presentation/screen_adaptation.h"
#include "hud/screens/bindables.h"
#include "hud/screens/end_screen.h"
#include "hud/screens/loading_animation.h"
#include "hud/screens/mainui.h"
#include "hud/screens/match_buttons.h"
#include "hud/screens/menu_widgets.h"
#include "hud/screens/select_skin.h"
#include "hud/screens/tutorial.h"
#include "hud/tips/tips_board.h"
#include "match/game/game_manager.h"
#include "match/skin/role_skin_config.h"

namespace hud {

namespace {

using Ui = engine::UiBuilder;
using engine::Color;
using engine::Node;

const Color kBackground{0.10f, 0.13f, 0.20f, 1};
const Color kPanel{0.16f, 0.20f, 0.29f, 0.95f};
const Color kTextLight{0.96f, 0.96f, 0.96f, 1};
const Color kGold{1, 0.82f, 0.25f, 1};
const Color kGreen{0.30f, 0.62f, 0.42f, 1};
const Color kGrey{0.45f, 0.45f, 0.5f, 1};
// The sprite the map levels' snapshot cameras offer their picture under.
constexpr const char* kMinimapPictureSprite = "minimap/map";
// Skin slots are drawn as a body of their colour (the skeletal skin's name picks it).
Color SkinColor(const std::string& skeletalSkin, size_t slot) {
  if (skeletalSkin == "blue") return {0.25f, 0.50f, 0.95f, 1};
  if (skeletalSkin == "red") return {0.92f, 0.28f, 0.25f, 1};
  if (skeletalSkin == "green") return {0.25f, 0.80f, 0.35f, 1};
  const Color palette[] = {{0.8f, 0.6f, 0.2f, 1}, {0.6f, 0.3f, 0.8f, 1}, {0.2f, 0.7f, 0.7f, 1}};
  return palette[slot % 3];
}

Node* Screen(engine::Context& ctx, engine::Scene& scene, const char* canvasName, const std::string& title, Ui& ui) {
  ctx.scenes().BuildSceneFileNodes(scene.path());
  Node* canvas = ui.Canvas(canvasName);
  AdaptToDevice(canvas);
  ui.Stretch(canvas, "Background").node().AddComponent<engine::Image>().color = kBackground;
  ui.Label(canvas, "Title", {0, 300}, {800, 70}, title, 44, kTextLight);
  return canvas;
}

engine::Button& BackButton(Ui& ui, Node* canvas) { return ui.Button(canvas, "BackButton", {-540, 315}, {160, 56}, "返回", kGrey); }

void BuildMainUI(engine::Context& ctx, engine::Scene& scene) {
  Ui ui{ctx};
  Node* canvas = Screen(ctx, scene, screen_names::kMainCanvas, "对决", ui);
  engine::Text& user = ui.Label(canvas, "Username", {480, 315}, {300, 50}, "", 24, kGold, engine::TextAnchor::MiddleRight);
  engine::Text& version = ui.Label(canvas, "Version", {520, -330}, {220, 40}, "", 18, kTextLight, engine::TextAnchor::MiddleRight);
  auto& menu = canvas->AddComponent<MainUI>();
  menu.usernameText = &user;
  canvas->AddComponent<VersionText>().text = &version;
  MainUI* m = &menu;
  auto button = [&](const char* name, engine::Vector2 pos, engine::Vector2 size, const char* text, Color color, void (MainUI::*op)()) {
    engine::Button& b = ui.Button(canvas, name, pos, size, text, color);
    b.onClick.Subscribe(m, [m, op] { (m->*op)(); });
    return &b;
  };
  // The way into a match breathes, so the eye finds it first.
  button("OnlineButton", {0, 120}, {360, 80}, "在线匹配", ui.style.button, &MainUI::LoadOnlineMode)->node().AddComponent<ScaleAnimation>();
  button("OfflineButton", {0, 20}, {360, 80}, "单机游戏", kGreen, &MainUI::LoadOfflineMode);
  engine::Button* skin = button("SkinButton", {-330, -130}, {200, 70}, "皮肤", ui.style.button, &MainUI::LoadSelectSkin);
  button("TeamIdButton", {-110, -130}, {200, 70}, "好友组队", ui.style.button, &MainUI::LoadSelectTeamId);
  button("ManualButton", {110, -130}, {200, 70}, "手册", ui.style.button, &MainUI::LoadManual);
  button("SettingsButton", {330, -130}, {200, 70}, "设置", ui.style.button, &MainUI::LoadSetting);
  button("RankButton", {-110, -230}, {200, 70}, "排行榜", ui.style.button, &MainUI::LoadRank);
  button("LogoutButton", {110, -230}, {200, 70}, "退出登录", kGrey, &MainUI::Logout);
  // The matches still to play before team mode opens; the notice goes once it is open.
  Node* teamTip = &ui.Rect(canvas, "TeamModeOpenTip", {0, -300}, {460, 40}).node();
  ui.Label(teamTip, "Caption", {0, 0}, {460, 40}, "再进行      场比赛开启组队模式", 22, kTextLight);
  teamTip->AddComponent<TeamModeOpenTip>().text =
      engine::Ref<engine::Text>(&ui.Label(teamTip, "Count", {-62, 0}, {50, 40}, "", 24, kGold));
  // The skin button carries the picture of the stored skin.
  auto& skinButton = skin->node().AddComponent<SelectSkinButton>();
  skinButton.buttonImage = static_cast<engine::Image*>(skin->targetGraphic());
  canvas->SetActive(true);
}

void BuildSelectSkin(engine::Context& ctx, engine::Scene& scene) {
  Ui ui{ctx};
  Node* canvas = Screen(ctx, scene, screen_names::kSkinCanvas, "选择皮肤", ui);
  canvas->AddComponent<SelectSkin>();
  SelectSkin* screen = canvas->GetComponent<SelectSkin>();
  BackButton(ui, canvas).onClick.Subscribe(screen, [screen] { screen->ReturnToMainUI(); });
  Node* items = &ui.Rect(canvas, "Items", {0, -20}, {1200, 460}).node();
  auto* gs = foundation::GameStates::Instance(&ctx);
  const match::RoleSkinConfig* skins = gs ? &gs->skinConfig() : nullptr;
  const size_t count = skins ? skins->slots.size() : 0;
  // One toggle group: picking a skin switches the others off.
  auto& group = items->AddComponent<engine::ToggleGroup>();
  group.allowSwitchOff = true;
  for (size_t i = 0; i < count; ++i) {
    const auto& slot = skins->slots[i];
    const float x = (static_cast<float>(i) - (static_cast<float>(count) - 1) / 2) * 300;
    Node* item = &ui.Rect(items, "Item" + std::to_string(i), {x, 0}, {260, 420}).node();
    auto& frame = item->AddComponent<engine::Image>();
    frame.color = kPanel;
    auto& toggle = item->AddComponent<engine::Toggle>();
    toggle.SetTargetGraphic(&frame);
    // Body and head of the figure, the selection frame behind them.
    engine::Image& selected = ui.Image(item, "Selected", {0, 0}, {260, 420}, kGold);
    selected.raycastTarget = false;
    engine::Image& inner = ui.Image(&selected.node(), "Inner", {0, 0}, {244, 404}, kPanel);
    inner.raycastTarget = false;
    toggle.SetGraphic(&selected);
    const Color body = SkinColor(slot.skeletalSkinName, i);
    engine::Image& image = ui.Image(item, "Body", {0, 30}, {140, 170}, body);
    image.raycastTarget = false;
    ui.Image(item, "Head", {0, 155}, {90, 80}, body).raycastTarget = false;
    ui.Label(item, "Title", {0, -95}, {240, 50}, slot.title, 30, kTextLight);
    engine::Text& condition = ui.Label(item, "Condition", {0, -160}, {240, 60}, "", 20, kGold);
    Node* locker = &ui.Image(item, "Locker", {0, 60}, {260, 360}, {0, 0, 0, 0.6f}).node();
    ui.Label(locker, "Lock", {0, 0}, {200, 60}, "未解锁", 30, kTextLight);
    toggle.SetGroup(&group);
    auto& it = item->AddComponent<SelectSkinItem>();
    it.toggle = &toggle;
    it.conditionText = &condition;
    it.toggleImage = &image;
    it.toggleSelectImage = &image;
    it.locker = locker;
    it.selectSound = "event:/UI/SelectSkin";
  }
  canvas->AddComponent<SelectSkinManager>().itemsRootNode = items;
  canvas->SetActive(true);
}

void BuildSelectTeamId(engine::Context& ctx, engine::Scene& scene) {
  Ui ui{ctx};
  Node* canvas = Screen(ctx, scene, screen_names::kTeamIdCanvas, "好友组队", ui);
  auto& screen = canvas->AddComponent<SelectTeamId>();
  SelectTeamId* s = &screen;
  BackButton(ui, canvas).onClick.Subscribe(s, [s] { s->RetrunToMainUI(); });
  ui.Label(canvas, "Hint", {0, 200}, {900, 50}, "选择同一个队伍号的好友会被分到一队", 24, kTextLight);
  Node* slots = &ui.Rect(canvas, "Slots", {0, 0}, {1000, 300}).node();
  auto& group = slots->AddComponent<GroupSelector>();
  for (int id = 0; id <= 5; ++id) {
    engine::Vector2 pos{-300.0f + static_cast<float>(id % 3) * 300, id < 3 ? 60.0f : -60.0f};
    engine::Toggle& t = ui.Toggle(slots, "Team" + std::to_string(id), pos, id == 0 ? "没有队伍" : "队伍" + std::to_string(id));
    group.slots.push_back({&t, id});
  }
  engine::Text& current = ui.Label(canvas, "Current", {0, -200}, {400, 50}, "", 28, kGold);
  current.node().AddComponent<BindableText>().textType = BindableText::TextType::FrinedTeamId;
  screen.teamIdGroup = &group;
  canvas->SetActive(true);
}

void BuildManual(engine::Context& ctx, engine::Scene& scene) {
  Ui ui{ctx};
  Node* canvas = Screen(ctx, scene, screen_names::kManualCanvas, "手册", ui);
  auto& manual = canvas->AddComponent<Manual>();
  Manual* m = &manual;
  BackButton(ui, canvas).onClick.Subscribe(m, [m] { m->ReturnToMainUI(); });
  engine::Button& items = ui.Button(canvas, "ItemsButton", {-120, 230}, {200, 56}, "道具");
  engine::Button& weapons = ui.Button(canvas, "WeaponsButton", {120, 230}, {200, 56}, "武器");
  // The active tab is white: its label is dark on both tabs, readable on white and on grey.
  for (engine::Button* tab : {&items, &weapons})
    if (auto* label = tab->node().GetComponentInChildren<engine::Text>(true)) label->color = ui.style.textDark;
  items.onClick.Subscribe(m, [m] { m->ShowItemsManual(); });
  weapons.onClick.Subscribe(m, [m] { m->ShowWeaponsManual(); });
  Node* itemsPage = &ui.Image(canvas, "ItemsManual", {0, -60}, {1000, 460}, kPanel).node();
  ui.Label(itemsPage, "Text", {0, 0}, {940, 420}, "宝箱: 打开获得道具\n陷阱: 踩中会受伤\n加速垫: 短时间加速\n胶囊: 部署后可以建造", 26, kTextLight);
  Node* weaponsPage = &ui.Image(canvas, "WeaponsManual", {0, -60}, {1000, 460}, kPanel).node();
  ui.Label(weaponsPage, "Text", {0, 0}, {940, 420}, "步枪: 连续射击\n霰弹枪: 近距离威力大\n导弹: 范围爆炸", 26, kTextLight);
  manual.itemsManual = itemsPage;
  manual.weaponsManual = weaponsPage;
  manual.itemButtonBackGround = static_cast<engine::Image*>(items.targetGraphic());
  manual.weaponButtonBackGround = static_cast<engine::Image*>(weapons.targetGraphic());
  canvas->SetActive(true);
}

// The scripted tutorial plays in its scene file's own match; this canvas lies over that HUD with
// only the way out and the key that finishes it, so the HUD beneath stays in reach.
void BuildTutorial(engine::Context& ctx, engine::Scene& scene) {
  ctx.scenes().BuildSceneFileNodes(scene.path());
  Ui ui{ctx};
  Node* canvas = ui.Canvas(screen_names::kTutorialCanvas, nullptr, 20);
  AdaptToDevice(canvas);
  // The scene file holds the tutorial's component; without it the canvas carries one.
  Node* holder = ctx.FindNode("Tutorial");
  Tutorial* t = holder ? holder->GetComponent<Tutorial>() : nullptr;
  if (!t) t = &canvas->AddComponent<Tutorial>();
  BackButton(ui, canvas).onClick.Subscribe(t, [t] { t->RetrunToMainUI(); });
  // Down in the corner under the move stick: the top is the lesson's message feed.
  ui.Label(canvas, "Hint", {-460, -335}, {300, 30}, "按空格键完成教程", 22, kGold).raycastTarget = false;
  canvas->SetActive(true);
}

void BuildSettings(engine::Context& ctx, engine::Scene& scene) {
  Ui ui{ctx};
  Node* canvas = Screen(ctx, scene, screen_names::kSettingsCanvas, "设置", ui);
  auto& settings = canvas->AddComponent<Settings>();
  Settings* s = &settings;
  BackButton(ui, canvas).onClick.Subscribe(s, [s] { s->ReturnToMainUI(); });
  Node* panel = &ui.Image(canvas, "Panel", {250, -40}, {620, 520}, kPanel).node();
  settings.isRandomToggle = &ui.Toggle(panel, "Random", {-150, 210}, "随机地图");
  // The level toggles are one group, so the map slot stored is the one toggle on.
  auto& group = panel->AddComponent<engine::ToggleGroup>();
  group.allowSwitchOff = true;
  for (int i = 0; i < 5; ++i) {
    engine::Toggle& t = ui.Toggle(panel, "Level" + std::to_string(i), {-150, 150.0f - static_cast<float>(i) * 50}, "地图" + std::to_string(i));
    t.SetGroup(&group);
    settings.levelToggles.emplace_back(&t);
  }
  struct Volume {
    const char* name;
    const char* label;
    foundation::GameValue::Type type;
  };
  const Volume volumes[] = {{"Music", "音乐", foundation::GameValue::Type::F_VcaMUSVolume},
                            {"Sound", "音效", foundation::GameValue::Type::F_VcaSFXVolume},
                            {"Voice", "语音", foundation::GameValue::Type::F_VcaVOVolume}};
  float y = -130;
  for (const Volume& v : volumes) {
    ui.Label(panel, std::string(v.name) + "Label", {-220, y}, {120, 40}, v.label, 22, kTextLight);
    Node* slider = &ui.Image(panel, v.name, {60, y}, {360, 16}, {0.3f, 0.3f, 0.35f, 1}).node();
    Node* fill = &ui.Stretch(slider, "Fill").node();
    fill->AddComponent<engine::Image>().color = ui.style.button;
    slider->AddComponent<engine::Slider>();
    slider->AddComponent<BindableSlider>().value.type = v.type;
    y -= 50;
  }
  const std::pair<const char*, BindableToggle::ConditionType> flags[] = {
      {"组队模式", BindableToggle::ConditionType::IsTeamMode},
      {"固定摇杆", BindableToggle::ConditionType::IsFixedJoyStick},
      {"跳过教程", BindableToggle::ConditionType::IsDisableMatchTutorial},
      {"开发模式", BindableToggle::ConditionType::IsDevelopMode}};
  float fy = 210;
  for (const auto& [label, type] : flags) {
    engine::Toggle& t = ui.Toggle(panel, std::string("Flag") + std::to_string(static_cast<int>(type)), {150, fy}, label);
    t.node().AddComponent<BindableToggle>().conditionType = type;
    fy -= 50;
  }
  canvas->SetActive(true);
}

// The match scene's own screens over the coordinator's nodes of its file.
void BuildWaitingRoom(engine::Context& ctx, engine::Scene& scene) {
  ctx.scenes().BuildSceneFileNodes(scene.path());
  Ui ui{ctx};
  Node* canvas = ui.Canvas(screen_names::kMatchCanvas, nullptr, 10);
  AdaptToDevice(canvas);
  if (!Minimap::Instance()) {
    // The three views of the map, drawn as framed squares; the corner map sits under the leave
    // button, which gives way to the large map.
    Node* minimap = &ui.Stretch(canvas, "Minimap").node();
    std::vector<engine::Ref<MinimapRange>> ranges;
    // The corner and the large map are ranges: each shows an icon for every tracked object.
    auto view = [&](const char* name, engine::Vector2 pos, float side, Color ground, float itemScale) {
      Node* frame = &ui.Image(minimap, name, pos, {side + 8, side + 8}, {0.85f, 0.85f, 0.9f, 1}).node();
      engine::Image& image = ui.Image(frame, "Ground", {0, 0}, {side, side}, ground);
      image.raycastTarget = false;
      if (itemScale > 0) {
        // The map's picture, once the map level's snapshot camera took it.
        auto& picture = image.node().AddComponent<MinimapPicture>();
        picture.sprite = kMinimapPictureSprite;
        picture.ground = ground;
        picture.image = engine::Ref<engine::Image>(&image);
      }
      // Icons reach past the edge (a circle larger than the map): the frame shows only the map.
      image.node().AddComponent<engine::RectMask2D>();
      if (itemScale > 0) {
        auto& range = image.node().AddComponent<MinimapRange>();
        range.bindRT = image.node().GetComponent<engine::RectTransform>();
        range.itemScale = itemScale;
        ranges.emplace_back(&range);
      }
      return frame;
    };
    auto& map = minimap->AddComponent<Minimap>();
    map.rightup = view("Rightup", {520, 160}, 200, {0.22f, 0.38f, 0.24f, 1}, 1);
    map.center = view("Center", {0, 0}, 600, {0.22f, 0.38f, 0.24f, 1}, 1.5f);
    map.center->SetActive(false);
    map.radar = view("Radar", {-520, 160}, 200, {0.10f, 0.25f, 0.15f, 1}, 0);
    minimap->AddComponent<MinimapRangeManager>().ranges = std::move(ranges);
  }
  canvas->AddComponent<WaitingRoom>();

  engine::Button& ready = ui.Button(canvas, "ReadyButton", {0, -280}, {240, 64}, "准备");
  ready.node().AddComponent<BindableButton>().type = BindableButton::Type::WaitReady;
  BindableButton* r = ready.node().GetComponent<BindableButton>();
  ready.onClick.Subscribe(r, [r] { r->Click(); });
  engine::Text& count = ui.Label(canvas, "ReadyCount", {200, -280}, {140, 40}, "", 24, kTextLight);
  count.node().AddComponent<BindableText>().textType = BindableText::TextType::PlayerReadyCount;
  // Readiness only means something while the room waits.
  ready.node().AddComponent<HideWhileGameLoadingStarted>();
  count.node().AddComponent<HideWhileGameLoadingStarted>();

  engine::Button& leave = ui.Button(canvas, "LeaveButton", {560, 322}, {140, 44}, "退出", kGrey);
  auto& leaveButton = leave.node().AddComponent<LeaveButton>();
  LeaveButton* l = &leaveButton;
  leave.onClick.Subscribe(l, [l] { l->Leave(); });

  auto* gm = match::GameManager::Instance(&ctx);
  engine::Button& pause = ui.Button(canvas, "PauseButton", {400, 322}, {140, 44}, "暂停", kGrey);
  pause.node().AddComponent<PauseButton>().gameManager = gm;
  pause.onClick.Subscribe(&pause, [&ctx] {
    if (auto* g = match::GameManager::Instance(&ctx)) g->Pause();
  });
  Node* pauseScreen = &ui.Stretch(canvas, "PauseScreen").node();
  pauseScreen->AddComponent<engine::Image>().color = {0, 0, 0, 0.6f};
  ui.Label(pauseScreen, "Text", {0, 60}, {600, 80}, "游戏暂停", 48, kTextLight);
  engine::Button& resume = ui.Button(pauseScreen, "ResumeButton", {0, -60}, {240, 64}, "继续");
  resume.onClick.Subscribe(&resume, [&ctx] {
    if (auto* g = match::GameManager::Instance(&ctx)) g->Resume();
  });
  pauseScreen->AddComponent<PauseGameScreen>();

  engine::Button& changeView = ui.Button(canvas, "ChangeViewButton", {-540, -315}, {180, 56}, "切换视角");
  auto& changeViewButton = canvas->AddComponent<ChangeViewButton>();
  changeViewButton.view = &changeView.node();
  // The camera controller sits on the match HUD of the scene file built above.
  for (Node* root : scene.GetRootNodes())
    if (auto* controller = root->GetComponentInChildren<CameraController>(true)) {
      changeViewButton.cameraController = controller;
      break;
    }
  ChangeViewButton* cv = &changeViewButton;
  changeView.onClick.Subscribe(cv, [cv] { cv->ChangeView(); });

  // The end screen: the rank picture (a medal of shapes with its caption), then the kills.
  Node* end = &ui.Stretch(canvas, "EndScreen").node();
  auto& endScreen = end->AddComponent<EndScreen>();
  Node* graphic = &ui.Rect(end, "Graphic", {0, 60}, {600, 360}).node();
  // Shown with the picture: the match behind it darkened, so the rank's caption reads on any ground.
  ui.Image(graphic, "Backdrop", {0, -60}, {4000, 4000}, {0, 0, 0, 0.55f}).raycastTarget = false;
  ui.Image(graphic, "Ribbon", {0, 20}, {560, 140}, {0.75f, 0.15f, 0.15f, 1});
  ui.Image(graphic, "Medal", {0, 20}, {180, 180}, engine::Color::white()).sprite = "ui/medal";
  ui.Label(graphic, "Caption", {0, -130}, {560, 90}, "", 64, kGold);
  engine::Text& kills = ui.Label(end, "KillCount", {0, -215}, {400, 50}, "", 40, kTextLight);
  // The way back once the match has ended (the leave button is put away then): shown with the
  // picture, it leaves the room as the unattended run does, and the menu follows.
  engine::Button& back = ui.Button(graphic, "BackButton", {0, -360}, {240, 64}, "返回", kGrey);
  back.onClick.Subscribe(&back, [&ctx] {
    if (auto* g = match::GameManager::Instance(&ctx)) g->LeaveRoom();
  });
  endScreen.endGraphic = graphic;
  endScreen.killCountText = &kills;
  endScreen.winSound = "event:/UI/Win";

  // The loading panel over everything of the match; its tip is drawn once per panel.
  Node* loading = &ui.Stretch(canvas, "Loading").node();
  Node* panel = &ui.Stretch(loading, "Panel").node();
  panel->AddComponent<engine::Image>().color = kBackground;
  // White: the map's loading picture shows in its own colours.
  // The map's picture keeps its 16:9 in a frame that follows the screen's shape (640 x 360 at
  // the reference resolution).
  engine::RectTransform& frame = ui.Stretch(panel, "ThumbnailFrame");
  frame.SetAnchors({0.25f, 1.0f / 3}, {0.75f, 5.0f / 6});
  engine::Image& thumb = ui.Image(&frame.node(), "Thumbnail", {0, 0}, {640, 360}, engine::Color::white());
  thumb.node().AddComponent<AutoScaleRectTransform>();
  engine::Text& mapName = ui.Label(panel, "MapName", {0, 280}, {800, 70}, "", 44, kTextLight);
  ui.Image(panel, "ProgressBack", {0, -200}, {800, 24}, {0.3f, 0.3f, 0.35f, 1});
  engine::Image& progress = ui.Image(panel, "Progress", {0, -200}, {800, 24}, kGold);
  progress.type = engine::Image::Type::Filled;
  progress.fillMethod = engine::Image::FillMethod::Horizontal;
  progress.SetFillAmount(0);
  engine::Text& tip = ui.Label(panel, "Tip", {0, -260}, {1100, 50}, "", 24, kTextLight);
  auto& tips = tip.node().AddComponent<LoadingTips>();
  tips.text = &tip;
  tips.config = ctx.Service<foundation::ConfigAssets>().Find<LoadingTipConfig>("config/LoadingTipConfig");
  auto& anim = loading->AddComponent<LoadingAnimation>();
  anim.rectTransform = panel->GetComponent<engine::RectTransform>();
  anim.selfRectTransform = loading->GetComponent<engine::RectTransform>();
  anim.loadingThumbnail = &thumb;
  anim.mapName = &mapName;
  anim.loadingPercentImage = &progress;
  canvas->SetActive(true);
}

}  // namespace

void RegisterHudScreens(engine::Context& ctx, const foundation::AppConfig& config) {
  auto add = [&](const std::string& path, engine::SceneManager::Builder b) {
    if (!path.empty()) ctx.scenes().Register(path, std::move(b));
  };
  add(config.sceneMainUI, BuildMainUI);
  add(config.sceneSelectSkin, BuildSelectSkin);
  add(config.sceneSelectTeamId, BuildSelectTeamId);
  add(config.sceneManual, BuildManual);
  add(config.sceneSettings, BuildSettings);
  add(config.sceneWaitingRoom, BuildWaitingRoom);
  add(config.sceneTutorial, BuildTutorial);
  // The skin screen returns to the scene of this name, whatever the config calls the menu.
  if (config.sceneMainUI != "MainUI") ctx.scenes().Register("MainUI", BuildMainUI);
}

}  // namespace hud
