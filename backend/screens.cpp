/*
 * Builds the login scene and the rank board node by node, and makes both known to the engine.
 * RegisterBackendScreens ties the two scene builders to the configured paths and adds the row
 * template; RegisterBackendComponents puts the component types under string names. Each builder
 * first creates the nodes of its scene file, then a canvas with its widgets, then the component
 * that runs the screen, and activates the canvas last. The builders keep no state of their own:
 * widgets reach Login and Rank as plain pointers, and button clicks reach them through handlers
 * subscribed here.
 */
#include "backend/screens.h"


#include "backend/agent.h"
#include "backend/login/login.h"
#include "backend/matching.h"
#include "backend/rank/rank.h"
#include "engine/core/loader.h"
#include "engine/core/scene.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/layout.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_builder.h"
#include "foundation/config/app_config.h"

namespace backend {

namespace {

const engine::Color kBackground{0.10f, 0.13f, 0.20f, 1};
const engine::Color kPanel{0.16f, 0.20f, 0.29f, 0.95f};
const engine::Color kTextLight{0.96f, 0.96f, 0.96f, 1};

using Ui = engine::UiBuilder;

// The canvas keeps the whole reference area on a screen of any shape, and the HUD's device
// scaler fits it to the screen's size in inches; the backend comes before the HUD and takes the
// scaler by its registered name (none where no game registered it).
void AdaptToDevice(engine::Context& ctx, engine::Node* canvas) {
  if (auto* scaler = canvas->GetComponent<engine::CanvasScaler>())
    scaler->screenMatchMode = engine::CanvasScaler::ScreenMatchMode::Expand;
  if (auto device = ctx.componentTypes().Create("DeviceCanvasScaler")) canvas->AddComponent(std::move(device));
}

void BuildLogin(engine::Context& ctx, engine::Scene& scene) {
  // The scene file holds the persistent roots of the first scene.
  ctx.scenes().BuildSceneFileNodes(scene.path());
  // The agent follows the roots of the scene file, unless the file already holds one.
  if (!Agent::Instance(&ctx)) ctx.CreateNode("Agent")->AddComponent<Agent>();

  Ui ui{ctx};
  // The names given to the canvas, the panel and the widgets form the paths in screen_names, such
  // as "LoginCanvas/Panel/StartButton". Renaming a node or moving it to another parent means
  // changing the constant too.
  engine::Node* canvas = ui.Canvas(screen_names::kLoginCanvas);
  AdaptToDevice(ctx, canvas);
  ui.Stretch(canvas, "Background").node().AddComponent<engine::Image>().color = kBackground;
  ui.Label(canvas, "Title", {0, 250}, {800, 80}, "欢迎来到对决", 48, kTextLight);
  engine::Node* panel = &ui.Image(canvas, "Panel", {0, -10}, {640, 400}, kPanel).node();
  ui.Label(panel, "UsernameLabel", {-230, 130}, {120, 50}, "用户名", 24, kTextLight, engine::TextAnchor::MiddleRight);
  engine::InputField& name = ui.Input(panel, "UsernameInput", {20, 130}, {340, 50}, "请输入用户名");
  engine::Button& random = ui.Button(panel, "RandomButton", {245, 130}, {90, 50}, "随机");
  ui.Label(panel, "PasswordLabel", {-230, 60}, {120, 50}, "密码", 24, kTextLight, engine::TextAnchor::MiddleRight);
  engine::InputField& password = ui.Input(panel, "PasswordInput", {20, 60}, {340, 50}, "请输入密码");
  // The field starts out masked; the ShowPassword toggle changes that later through
  // SetPasswordVisible.
  password.SetContentType(engine::InputField::ContentType::Password);
  engine::Toggle& showPassword = ui.Toggle(panel, "ShowPassword", {-110, 0}, "显示密码");
  engine::Toggle& localTest = ui.Toggle(panel, "LocalTest", {130, 0}, "本地测试");
  engine::Button& start = ui.Button(panel, "StartButton", {0, -80}, {340, 60}, "进入游戏");
  engine::Button& reg = ui.Button(panel, "RegisterButton", {0, -155}, {340, 50}, "注册新账号", engine::Color{0.30f, 0.62f, 0.42f, 1});
  engine::Text& tip = ui.Label(canvas, "Tip", {0, -265}, {1000, 50}, "", 26, {1, 0.85f, 0.3f, 1});

  auto& login = canvas->AddComponent<Login>();
  // These pointers own nothing. They point at widgets under the same canvas as Login itself.
  login.usernameInput = &name;
  login.passwordInput = &password;
  login.tipText = &tip;
  login.randomButton = &random;
  // The handlers run after this function has returned, so they capture the component's pointer by
  // value.
  Login* l = &login;
  start.onClick.Subscribe(l, [l] { l->StartByDevice(); });
  reg.onClick.Subscribe(l, [l] { l->Register(); });
  random.onClick.Subscribe(l, [l] { l->RandomUsername(); });
  showPassword.onValueChanged.Subscribe(l, [l](bool on) { l->SetPasswordVisible(on); });
  // The stored choice is shown before the handler is subscribed, and without notifying, so
  // building the screen does not itself call SetIsLocalTest.
  localTest.SetIsOnWithoutNotify(l->IsLocalTest());
  localTest.onValueChanged.Subscribe(l, [l](bool on) { l->SetIsLocalTest(on); });
  // Comes after the fields and handlers are set, so activation finds Login fully wired.
  canvas->SetActive(true);
}

// Makes one row for three uses: the column titles, the player's own line and the list's template.
// The root must come without a RectTransform, an Image or a RankListItem, as all three are added
// here. Texts stay empty and the position is left to the caller or the layout; `header` changes
// only the colour.
void BuildRankRow(engine::Node& root, bool header) {
  engine::Context& ctx = root.context();
  Ui ui{ctx};
  auto& rt = root.AddComponent<engine::RectTransform>();
  rt.SetSizeDelta({900, 40});
  auto& bg = root.AddComponent<engine::Image>();
  bg.color = header ? engine::Color{0.25f, 0.30f, 0.42f, 1} : engine::Color{0.18f, 0.22f, 0.31f, 1};
  bg.raycastTarget = false;
  auto& item = root.AddComponent<RankListItem>();
  const engine::Color c = kTextLight;
  item.usernameText = &ui.Label(&root, "Username", {-270, 0}, {340, 40}, "", 22, c, engine::TextAnchor::MiddleLeft);
  // The number columns are 160 wide and 170 apart (20, 190, 360), which leaves gaps of 10. The
  // titles line up with the values because they use this same code.
  item.totalCountText = &ui.Label(&root, "Total", {20, 0}, {160, 40}, "", 22, c);
  item.winCountText = &ui.Label(&root, "Win", {190, 0}, {160, 40}, "", 22, c);
  item.killCountText = &ui.Label(&root, "Kill", {360, 0}, {160, 40}, "", 22, c);
}

void BuildRank(engine::Context& ctx, engine::Scene& scene) {
  ctx.scenes().BuildSceneFileNodes(scene.path());
  Ui ui{ctx};
  engine::Node* canvas = ui.Canvas(screen_names::kRankCanvas);
  AdaptToDevice(ctx, canvas);
  ui.Stretch(canvas, "Background").node().AddComponent<engine::Image>().color = kBackground;
  ui.Label(canvas, "Title", {0, 315}, {600, 60}, "排行榜", 40, kTextLight);
  engine::Button& win = ui.Button(canvas, "WinButton", {-120, 250}, {200, 56}, "胜场榜");
  engine::Button& kill = ui.Button(canvas, "KillButton", {120, 250}, {200, 56}, "击杀榜");
  engine::Button& back = ui.Button(canvas, "BackButton", {-540, 315}, {160, 56}, "返回");

  engine::Node* header = ctx.CreateNode("Header", canvas);
  BuildRankRow(*header, true);
  // The RectTransform exists only once BuildRankRow has run, so the position must be set after it.
  header->GetComponent<engine::RectTransform>()->SetAnchoredPosition({0, 190});
  auto* headerItem = header->GetComponent<RankListItem>();
  headerItem->usernameText->text = "玩家";
  headerItem->totalCountText->text = "场次";
  headerItem->winCountText->text = "胜场";
  headerItem->killCountText->text = "击杀";

  engine::Node* mine = ctx.CreateNode("MyStats", canvas);
  BuildRankRow(*mine, false);
  mine->GetComponent<engine::RectTransform>()->SetAnchoredPosition({0, 145});
  // Replaces the colour that BuildRankRow has just set, to make the player's own line stand out.
  mine->GetComponent<engine::Image>()->color = {0.35f, 0.30f, 0.15f, 1};

  engine::Node* list = &ui.Rect(canvas, "List", {0, -90}, {900, 420}).node();
  engine::RectTransform& rows = ui.Stretch(list, "Rows");
  auto& layout = rows.node().AddComponent<engine::VerticalLayoutGroup>();
  layout.spacing = 2;
  layout.childForceExpandHeight = false;
  // Rows keep their own height of 40, and with the spacing of 2 each starts 42 below the one
  // before. Ten rows take 10 * 40 + 9 * 2 = 418, just within the list's 420.
  layout.childControlHeight = false;
  layout.childControlWidth = true;
  layout.childAlignment = engine::TextAnchor::UpperCenter;
  auto& rankList = list->AddComponent<RankList>();
  rankList.root = &rows.node();

  auto& rank = canvas->AddComponent<Rank>();
  rank.rankList = &rankList;
  // The cast is unchecked: it relies on ui.Button giving its buttons an Image as target graphic.
  rank.winButtonBackgourImage = static_cast<engine::Image*>(win.targetGraphic());
  rank.killButtonBackgourImage = static_cast<engine::Image*>(kill.targetGraphic());
  rank.myStats = mine->GetComponent<RankListItem>();
  Rank* r = &rank;
  win.onClick.Subscribe(r, [r] { r->GetRanklistWin(); });
  kill.onClick.Subscribe(r, [r] { r->GetRanklistKill(); });
  back.onClick.Subscribe(r, [r] { r->ReturnToMainUI(); });
  canvas->SetActive(true);
}

}  // namespace

void RegisterBackendComponents(engine::ComponentRegistry& registry) {
  registry.Register<Agent>("Agent");
  registry.Register<Matching>("Matching");
  registry.Register<Login>("Login");
  registry.Register<Rank>("Rank");
  registry.Register<RankList>("RankList");
  registry.Register<RankListItem>("RankListItem");
}

void RegisterBackendScreens(engine::Context& ctx, const foundation::AppConfig& config) {
  // An empty path leaves that scene unregistered.
  if (!config.sceneLogin.empty()) ctx.scenes().Register(config.sceneLogin, BuildLogin);
  if (!config.sceneRank.empty()) ctx.scenes().Register(config.sceneRank, BuildRank);
  // Added even when the rank scene has no path. The lambda captures nothing, so it depends on
  // neither `ctx` nor `config` later.
  ctx.templates().Add("RankListItem", [](engine::Node& root) { BuildRankRow(root, false); });
}

}  // namespace backend
