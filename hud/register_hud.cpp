/*
 * Enters the HUD's component classes into the engine's registry, each under a text name equal to
 * its C++ class name without the namespace. One function makes all the calls, and no call uses the
 * result of another. The long include list exists because each class named as a template argument
 * has to be declared here. A new component that scenes should name needs both its header above and
 * a line in the function.
 */
#include "hud/register_hud.h"

#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "hud/binding/hud_switches.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/binding/ui_controller.h"
#include "hud/camera/camera_companions.h"
#include "hud/camera/camera_controller.h"
#include "hud/camera/camera_manager.h"
#include "hud/controls/move_joystick.h"
#include "hud/controls/my_joystick.h"
#include "hud/controls/skill_joystick.h"
#include "hud/controls/weapon_controls.h"
#include "hud/controls/weapon_joystick.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/dialogs/full_screen_message.h"
#include "hud/feed/battle_notifiyer.h"
#include "hud/feed/kill_tip_list.h"
#include "hud/feed/message_list.h"
#include "hud/feed/network_slow_notifier.h"
#include "hud/indicators/edge_indicators.h"
#include "hud/inventory/build_controls.h"
#include "hud/inventory/drag_builder.h"
#include "hud/inventory/inventory_view_base.h"
#include "hud/minimap/minimap.h"
#include "hud/nearby/item_notifiyer.h"
#include "hud/nearby/pickable_items_view.h"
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
#include "hud/tips/match_tips.h"
#include "hud/tips/tips_board.h"
#include "hud/world_ui/head_number.h"
#include "hud/world_ui/hurt_effect.h"
#include "hud/world_ui/role_ui.h"
#include "hud/world_ui/scene_item_head_ui.h"

namespace hud {

// The compiler checks the type in the angle brackets but not the string, so a typing error in the
// string still builds and only shows when data asks for the name. Renaming a class leaves existing
// data working as long as its string stays; changing the string means changing the scenes and
// templates that use it.
void RegisterHudComponents(engine::ComponentRegistry& registry) {
  // Each name occurs once in the list. Related classes are not always neighbours, as MessageList
  // here and MessageItem much further down show, so search the whole function before adding a
  // line.
  registry.Register<CameraManager>("CameraManager");
  registry.Register<ConfirmDialog>("ConfirmDialog");
  registry.Register<FullScreenMessage>("FullScreenMessage");
  registry.Register<MessageList>("MessageList");
  registry.Register<Minimap>("Minimap");
  registry.Register<MinimapBinder>("MinimapBinder");
  registry.Register<MinimapRange>("MinimapRange");
  registry.Register<MinimapRangeManager>("MinimapRangeManager");
  registry.Register<MinimapRangeItem>("MinimapRangeItem");
  registry.Register<RoleMinimapRangeItem>("RoleMinimapRangeItem");
  registry.Register<CameraMinimapBinder>("CameraMinimapBinder");
  registry.Register<CameraMinimapRangeItem>("CameraMinimapRangeItem");
  registry.Register<PoisonCircleMinimapRangeItem>("PoisonCircleMinimapRangeItem");
  registry.Register<GeneratePositionMinimapRangeItem>("GeneratePositionMinimapRangeItem");
  registry.Register<MainUI>("MainUI");
  registry.Register<LoadingAnimation>("LoadingAnimation");
  registry.Register<LoadingTips>("LoadingTips");
  registry.Register<EndScreen>("EndScreen");
  registry.Register<PauseButton>("PauseButton");
  registry.Register<PauseGameScreen>("PauseGameScreen");
  registry.Register<LeaveButton>("LeaveButton");
  registry.Register<ChangeViewButton>("ChangeViewButton");
  registry.Register<WaitingRoom>("WaitingRoom");
  registry.Register<SelectSkin>("SelectSkin");
  registry.Register<SelectSkinManager>("SelectSkinManager");
  registry.Register<SelectSkinItem>("SelectSkinItem");
  registry.Register<SelectSkinButton>("SelectSkinButton");
  registry.Register<GroupSelector>("GroupSelector");
  registry.Register<SelectTeamId>("SelectTeamId");
  registry.Register<Manual>("Manual");
  registry.Register<Tutorial>("Tutorial");
  registry.Register<VersionText>("VersionText");
  registry.Register<Settings>("Settings");
  // BindableButton gets its button through the "button" field, so the two may sit on different
  // nodes. The slider, text and toggle versions below look only on their own node, and a template
  // has to put the matching control there.
  registry.Register<BindableButton>("BindableButton");
  registry.Register<BindableSlider>("BindableSlider");
  registry.Register<BindableText>("BindableText");
  registry.Register<BindableToggle>("BindableToggle");
  registry.Register<CameraController>("CameraController");
  registry.Register<UIHider>("UIHider");
  registry.Register<DragBuilder>("DragBuilder");
  registry.Register<InventoryView>("InventoryView");
  registry.Register<BuildableInventoryView>("BuildableInventoryView");
  // The spelling is the same in the class and in the string, and data has to use it exactly as it
  // stands. The same goes for the names ending in Notifiyer and for PickalbeItemListToggle below.
  registry.Register<InventorySelectIndicatior>("InventorySelectIndicatior");
  registry.Register<InventoryToggle>("InventoryToggle");
  registry.Register<DragBuildButton>("DragBuildButton");
  registry.Register<LocalCapsuleBuilder>("LocalCapsuleBuilder");
  registry.Register<ResCountText>("ResCountText");
  registry.Register<CapsuleBuildButton>("CapsuleBuildButton");
  registry.Register<MyJoystick>("MyJoystick");
  registry.Register<MoveJoystick>("MoveJoystick");
  registry.Register<RoleMovePoint>("RoleMovePoint");
  registry.Register<SkillJoystick>("SkillJoystick");
  registry.Register<WeaponJoystick>("WeaponJoystick");
  registry.Register<MessageItem>("MessageItem");
  registry.Register<NetworkSlowNotifier>("NetworkSlowNotifier");
  registry.Register<HeadNumber>("HeadNumber");
  registry.Register<HeadNumberEjector2>("HeadNumberEjector2");
  registry.Register<RoleUI>("RoleUI");
  registry.Register<SkillReadingBar>("SkillReadingBar");
  registry.Register<StopSprintButton>("StopSprintButton");
  registry.Register<CDIndicator>("CDIndicator");
  registry.Register<KillTipItem>("KillTipItem");
  registry.Register<KillTipList>("KillTipList");
  registry.Register<HurtEffect>("HurtEffect");
  registry.Register<OverlayCamera>("OverlayCamera");
  registry.Register<MinimapCamera>("MinimapCamera");
  registry.Register<CameraFixer>("CameraFixer");
  registry.Register<FaceToCamera>("FaceToCamera");
  registry.Register<DisableForCondition>("DisableForCondition");
  registry.Register<DisableForGameMode>("DisableForGameMode");
  registry.Register<DisableForOfflineMode>("DisableForOfflineMode");
  registry.Register<EnableWhileGameStarted>("EnableWhileGameStarted");
  registry.Register<HideWhileGameLoadingStarted>("HideWhileGameLoadingStarted");
  registry.Register<JoinRoomTip>("JoinRoomTip");
  registry.Register<UIController>("UIController");
  registry.Register<OperationIndicator>("OperationIndicator");
  registry.Register<ItemView>("ItemView");
  registry.Register<WeaponSelectIndicator>("WeaponSelectIndicator");
  // Wants a CanvasScaler on the same node. AdaptToDevice adds this component from code, for
  // canvases that are not described in data.
  registry.Register<DeviceCanvasScaler>("DeviceCanvasScaler");
  // Wants a UI rectangle on its node and another on the parent; with either absent it logs an
  // error and leaves sizes alone.
  registry.Register<AutoScaleRectTransform>("AutoScaleRectTransform");
  registry.Register<ScaleOnMobile>("ScaleOnMobile");
  // ScaleAnimation remembers the node's scale in Awake and keeps pulsing around it, while
  // ScaleOnMobile multiplies the scale in Start. To have both effects, put them on separate nodes,
  // for instance the pulse on a child of the enlarged node.
  registry.Register<ScaleAnimation>("ScaleAnimation");
  // The event defaults to None, so data has to give an "eventType" as well as "ani" before
  // anything plays by itself.
  registry.Register<SetAnimationOnEvent>("SetAnimationOnEvent");
  // Finds its figure on its own node only, whereas SetAnimationOnEvent can be pointed at another
  // node.
  registry.Register<SimpleSkeletalAnimationController>("SimpleSkeletalAnimationController");
  // Needs a LineRenderer on the same node. The "rect" field is optional, and leaving it out draws
  // the full ring.
  registry.Register<DrawUICircle>("DrawUICircle");
  registry.Register<AllyDistanceNotifiyer>("AllyDistanceNotifiyer");
  registry.Register<AllyInBattleNotifiyer>("AllyInBattleNotifiyer");
  registry.Register<ClearSight>("ClearSight");
  registry.Register<AutoTransparent>("AutoTransparent");
  registry.Register<SnapshotCamera>("SnapshotCamera");
  registry.Register<SceneItemHeadUI>("SceneItemHeadUI");
  registry.Register<SceneItemHeadUIManager>("SceneItemHeadUIManager");
  registry.Register<LineIndicator>("LineIndicator");
  registry.Register<PickableItemsView>("PickableItemsView");
  // Differs from the name on the line above by a single letter; they are two classes, and data
  // naming the wrong one still finds a registered component.
  registry.Register<PickableItemView>("PickableItemView");
  registry.Register<PickalbeItemListToggle>("PickalbeItemListToggle");
  registry.Register<ItemNotifiyer>("ItemNotifiyer");
  registry.Register<PickableItemIndicator>("PickableItemIndicator");
  // Match status tips and edge-of-screen indicators.
  registry.Register<GameStartTip>("GameStartTip");
  registry.Register<GameTips>("GameTips");
  registry.Register<PoisonCircleTip>("PoisonCircleTip");
  registry.Register<RespawnTip>("RespawnTip");
  registry.Register<StateBuffTipBar>("StateBuffTipBar");
  registry.Register<TeamModeOpenTip>("TeamModeOpenTip");
  registry.Register<TipsBoard>("TipsBoard");
  registry.Register<AllyPositionTip>("AllyPositionTip");
  registry.Register<OutScreenObjectIndicator>("OutScreenObjectIndicator");
  registry.Register<ObjectGeneratorTip>("ObjectGeneratorTip");
}

}  // namespace hud
