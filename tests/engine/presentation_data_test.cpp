// Presentation components authored in JSON: fields land where they belong, references between
// nodes resolve, bad values are reported by field.
#include <gtest/gtest.h>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/particle_effect.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/layout.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "engine/ui/ui_system.h"

namespace engine {
namespace {

// Keeps the errors that the broken document provokes on purpose out of the console; the test reads
// their number from the LoadScope.
Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

// Builds three trees in one context, each with its own LoadScope, so errors are counted per
// document: none for the HUD, none for the world, eight for the broken one.
TEST(PresentationDataTest, HudAndWorldFromJson) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  ctx.device().SetScreenSize(1920, 1080);
  // Node references are paths from the root of the tree, not from the node that holds them: the
  // toggle on T1 names its own child as "T1/Mark". Targets may be siblings, as "Group" is, or
  // children of the referring node.
  Json hud = Json::parse(R"({ "name": "HUD", "components": [
      { "type": "Canvas", "sortingOrder": 3 },
      { "type": "CanvasScaler", "uiScaleMode": "ScaleWithScreenSize", "referenceResolution": [960, 540],
        "matchWidthOrHeight": 1 } ],
    "children": [
      { "name": "Bar", "components": [
          { "type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 0], "pivot": [0.5, 0],
            "sizeDelta": [0, 40], "anchoredPosition": [0, 10] },
          { "type": "Image", "color": "#ff000080", "imageType": "Filled", "fillAmount": 0.5, "raycastTarget": false },
          { "type": "HorizontalLayoutGroup", "spacing": 4, "padding": [2, 2, 1, 1], "childAlignment": "MiddleCenter" } ] },
      { "name": "Group", "components": [ { "type": "ToggleGroup", "allowSwitchOff": true } ] },
      { "name": "T1", "components": [ { "type": "RectTransform" }, { "type": "Image" },
          { "type": "Toggle", "isOn": true, "group": "Group", "graphic": "T1/Mark" } ],
        "children": [ { "name": "Mark", "components": [ { "type": "Image" } ] } ] },
      { "name": "Volume", "components": [ { "type": "RectTransform", "sizeDelta": [200, 20] },
          { "type": "Slider", "minValue": 0, "maxValue": 10, "value": 4, "wholeNumbers": true, "fillRect": "Volume/Fill" } ],
        "children": [ { "name": "Fill", "components": [ { "type": "RectTransform" }, { "type": "Image" } ] } ] },
      { "name": "Name", "components": [ { "type": "RectTransform" }, { "type": "Image" },
          { "type": "InputField", "contentType": "Password", "characterLimit": 4, "text": "secret",
            "textComponent": "Name/Label" } ],
        "children": [ { "name": "Label", "components": [ { "type": "RectTransform" },
            { "type": "Text", "fontSize": 22, "alignment": "MiddleLeft", "color": "yellow" } ] } ] } ] })");
  LoadScope ls(ctx, "hud.json");
  Node* root = ctx.InstantiateTree(hud, ls, nullptr);
  ASSERT_TRUE(root);
  EXPECT_EQ(ls.errorCount(), 0);
  // No frame is stepped in this test, so the layout is run by hand before the scale factor and the
  // bar's rect are read.
  ctx.Service<UISystem>().UpdateLayout();
  // 1920 / 960 and 1080 / 540 are both 2, so width and height agree whatever the match setting.
  EXPECT_FLOAT_EQ(root->GetComponent<Canvas>()->scaleFactor(), 2.0f);
  EXPECT_EQ(root->GetComponent<Canvas>()->sortingOrder, 3);
  auto* bar = root->Find("Bar")->GetComponent<RectTransform>();
  // At scale 2 the 1920 pixels are 960 canvas units; anchors from 0 to 1 take them all and a
  // sizeDelta x of 0 adds nothing.
  EXPECT_EQ(bar->rect().width, 960);  // stretched across the canvas
  EXPECT_EQ(bar->anchoredPosition(), Vector2(0, 10));
  auto* img = root->Find("Bar")->GetComponent<Image>();
  // The last two hex digits are alpha: 0x80 is 128, hence 128 / 255 and not exactly one half.
  EXPECT_EQ(img->color, Color(1, 0, 0, 128.0f / 255));
  EXPECT_FALSE(img->raycastTarget);
  EXPECT_FLOAT_EQ(img->fillAmount(), 0.5f);
  EXPECT_EQ(img->type, Image::Type::Filled);
  auto* h = root->Find("Bar")->GetComponent<HorizontalLayoutGroup>();
  EXPECT_EQ(h->padding.left, 2);
  EXPECT_EQ(h->childAlignment, TextAnchor::MiddleCenter);
  auto* t1 = root->Find("T1")->GetComponent<Toggle>();
  EXPECT_TRUE(t1->isOn());
  // Pointers are compared: a node path must resolve to the very component on that node, picked by
  // the type the field needs, here ToggleGroup and below Image.
  EXPECT_EQ(t1->group(), root->Find("Group")->GetComponent<ToggleGroup>());
  EXPECT_EQ(t1->graphic(), root->Find("T1/Mark")->GetComponent<Image>());
  EXPECT_TRUE(t1->group()->allowSwitchOff);
  auto* slider = root->Find("Volume")->GetComponent<Slider>();
  EXPECT_EQ(slider->value(), 4);
  // The value 4 in a range of 0 to 10 is 0.4 of the track, written to the right anchor of the node
  // that fillRect names.
  EXPECT_NEAR(slider->fillRect()->anchorMax().x, 0.4f, 1e-5f);
  auto* field = root->Find("Name")->GetComponent<InputField>();
  EXPECT_EQ(field->text(), "secr");  // cut to the limit
  // The field keeps its plain text, while the label shows one star for each of the four characters
  // left after the cut.
  EXPECT_EQ(root->Find("Name/Label")->GetComponent<Text>()->text, "****");
  EXPECT_EQ(root->Find("Name/Label")->GetComponent<Text>()->color, Color(1, 1, 0, 1));

  Json world = Json::parse(R"({ "name": "World", "children": [
      { "name": "Cam", "position": [0, 10, -10], "rotation": [45, 0, 0],
        "components": [ { "type": "Camera", "orthographicSize": 8, "rect": [0, 0, 0.5, 1],
                          "backgroundColor": "#102030", "targetTexture": [128, 64], "cullingMask": ["Default", "Role"] } ] },
      { "name": "Sprite", "components": [ { "type": "SpriteRenderer", "sprite": "wall", "size": [2, 3], "flipX": true,
                                            "sortingOrder": 4, "materialColor": [1, 0, 0] } ] },
      { "name": "Line", "components": [ { "type": "LineRenderer", "positions": [[0, 0, 0], [1, 0, 0], [1, 0, 1]],
                                          "startWidth": 0.2, "endColor": "#00ff00", "useWorldSpace": false, "loop": true } ] },
      { "name": "Wall", "components": [ { "type": "ShapeRenderer", "shape": "Box", "size": [1, 2, 1] } ] },
      { "name": "Fx", "components": [ { "type": "ParticleEffect", "duration": 2, "loop": true, "playOnAwake": false } ] } ] })");
  LoadScope lw(ctx, "world.json");
  Node* w = ctx.InstantiateTree(world, lw, nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(lw.errorCount(), 0);
  auto* cam = w->Find("Cam")->GetComponent<Camera>();
  EXPECT_FLOAT_EQ(cam->orthographicSize, 8);
  EXPECT_EQ(cam->rect, Rect(0, 0, 0.5f, 1));
  // The JSON gives only a size, so loading has to create the texture; the assert protects the
  // dereference that follows.
  ASSERT_TRUE(cam->targetTexture());
  EXPECT_EQ(cam->targetTexture()->width(), 128);
  EXPECT_EQ(cam->cullingMask, ctx.layers().GetMask({"Default", "Role"}));
  auto* sr = w->Find("Sprite")->GetComponent<SpriteRenderer>();
  EXPECT_EQ(sr->sprite, "wall");
  EXPECT_EQ(sr->size, Vector2(2, 3));
  EXPECT_TRUE(sr->flipX);
  EXPECT_EQ(sr->sortingOrder, 4);
  EXPECT_EQ(sr->materialColor(), Color::red());
  auto* line = w->Find("Line")->GetComponent<LineRenderer>();
  EXPECT_EQ(line->positionCount(), 3);
  EXPECT_EQ(line->GetPosition(2), Vector3(1, 0, 1));
  EXPECT_TRUE(line->loop);
  EXPECT_FALSE(line->useWorldSpace);
  EXPECT_EQ(w->Find("Wall")->GetComponent<ShapeRenderer>()->shape, ShapeRenderer::Shape::Box);
  auto* fx = w->Find("Fx")->GetComponent<ParticleEffect>();
  // An effect with default settings plays once enabled, so this fails if playOnAwake is ignored or
  // comes too late.
  EXPECT_FALSE(fx->isPlaying());
  EXPECT_FLOAT_EQ(fx->duration, 2);

  // Wrong values: each reported by file, node and field; the node is still built.
  Json bad = Json::parse(R"({ "name": "Bad", "components": [
      { "type": "Canvas", "renderMode": "Sideways" },
      { "type": "Text", "fontSize": 0, "alignment": "Somewhere" },
      { "type": "Camera", "orthographicSize": -1, "targetTexture": [0, 10] },
      { "type": "Toggle", "group": "Nowhere" },
      { "type": "ShapeRenderer", "shape": "Star" },
      { "type": "InputField", "contentType": "Secret" } ] })");
  LoadScope lb(ctx, "bad.json");
  Node* b = ctx.InstantiateTree(bad, lb, nullptr);
  ASSERT_TRUE(b);
  // One for the canvas, two for the text, two for the camera and one each for the toggle, the
  // shape and the input field: an unresolved reference counts like a bad value, and one bad field
  // does not hide the next.
  EXPECT_EQ(lb.errorCount(), 8);
  // A refused value leaves the field as it was: 14 instead of the authored 0, and 5 instead of -1
  // for the camera.
  EXPECT_EQ(b->GetComponent<Text>()->fontSize, 14);
  EXPECT_FLOAT_EQ(b->GetComponent<Camera>()->orthographicSize, 5);
}

}  // namespace
}  // namespace engine
