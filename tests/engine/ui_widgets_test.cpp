// Text mark-up, toggles and their groups, sliders, input fields and buttons.
#include <gtest/gtest.h>

#include "engine/ui/rich_text.h"
#include "engine/ui/selectable.h"
#include "tests/engine/ui_fixture.h"

namespace engine {
namespace {

using testing_ui::UiFixture;

TEST(RichTextTest, RunsFromMarkup) {
  const Color base{0.2f, 0.4f, 0.6f, 0.5f};
  const Color yellow{1, 1, 0, 0.5f};  // the tag's colour, faded with the text
  struct Case {
    const char* text;
    std::vector<TextRun> want;
  };
  const Case cases[] = {
      {"plain", {{"plain", base}}},
      {"找到之前账号:\n <color=yellow>名字</color>\n即将登入游戏",
       {{"找到之前账号:\n ", base}, {"名字", yellow}, {"\n即将登入游戏", base}}},
      {"<color=#ff0000>a</color><color=#00ff0080>b</color>",
       {{"a", {1, 0, 0, 0.5f}}, {"b", {0, 1, 0, 128.0f / 255 * 0.5f}}}},
      {"<b>bold <i>both</i></b> none", {{"bold ", base, true}, {"both", base, true, true}, {" none", base}}},
      {"<size=20>big</size>", {{"big", base, false, false, 20}}},
      // Unclosed, stray and unknown tags show as text; of misnested ones only the pair that
      // closes in order counts.
      {"<color=red>open", {{"<color=red>open", base}}},
      {"stray</b>", {{"stray</b>", base}}},
      {"<b><i>x</b></i>", {{"<b>", base}, {"x</b>", base, false, true}}},
      {"<color=nocolor>x</color>", {{"<color=nocolor>x</color>", base}}},
      {"a < b > c", {{"a < b > c", base}}},
      {"<u>x</u>", {{"<u>x</u>", base}}},
      // Same look next to each other merges; empty tags leave nothing.
      {"a<color=red></color>b", {{"ab", base}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto runs = ParseRichText(c.text, base);
    ASSERT_EQ(runs.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, c.want[i].text) << c.text;
      EXPECT_NEAR(runs[i].color.r, c.want[i].color.r, 1e-3f) << c.text;
      EXPECT_NEAR(runs[i].color.g, c.want[i].color.g, 1e-3f) << c.text;
      EXPECT_NEAR(runs[i].color.a, c.want[i].color.a, 1e-3f) << c.text;
      EXPECT_EQ(runs[i].bold, c.want[i].bold) << c.text;
      EXPECT_EQ(runs[i].italic, c.want[i].italic) << c.text;
      EXPECT_EQ(runs[i].size, c.want[i].size) << c.text;
    }
  }
  EXPECT_EQ(StripRichText("你和<color=yellow>队友</color>距离<color=yellow>太远</color>！"), "你和队友距离太远！");
}

class UiWidgetTest : public UiFixture, public ::testing::Test {
 protected:
  Toggle& MakeToggle(const std::string& name, float x, ToggleGroup* g) {
    Image& bg = Widget(canvasNode, name, {x, 0}, {40, 40});
    Image& mark = Widget(&bg.node(), name + "Mark", {0, 0}, {20, 20});
    mark.raycastTarget = false;
    auto& t = bg.node().AddComponent<Toggle>();
    t.SetGraphic(&mark);
    t.SetGroup(g);
    return t;
  }
  void Click(float x, float y) {
    Press(x, y);
    Release(x, y);
  }
};

TEST_F(UiWidgetTest, ToggleGroupKeepsOneOn) {
  Node* gn = ctx.CreateNode("Group");
  auto& group = gn->AddComponent<ToggleGroup>();
  Toggle& a = MakeToggle("A", -100, &group);
  Toggle& b = MakeToggle("B", 0, &group);
  Toggle& c = MakeToggle("C", 100, &group);
  std::vector<std::string> changes;
  for (Toggle* t : {&a, &b, &c})
    t->onValueChanged.Subscribe([&changes, t](bool on) { changes.push_back(t->node().name() + (on ? "+" : "-")); });
  Step();
  Click(540, 360);  // A
  EXPECT_TRUE(a.isOn());
  Click(640, 360);  // B: A goes off first, then B reports on
  EXPECT_EQ(changes, (std::vector<std::string>{"A+", "A-", "B+"}));
  EXPECT_FALSE(a.isOn());
  EXPECT_TRUE(b.isOn());
  EXPECT_EQ(a.graphic()->fadeAlpha(), 0.0f);
  EXPECT_EQ(b.graphic()->fadeAlpha(), 1.0f);
  // Clicking the only toggle on does not switch it off (and says nothing).
  changes.clear();
  Click(640, 360);
  EXPECT_TRUE(b.isOn());
  EXPECT_TRUE(changes.empty());
  // With switching off allowed it does.
  group.allowSwitchOff = true;
  Click(640, 360);
  EXPECT_FALSE(group.AnyTogglesOn());
  EXPECT_EQ(changes, (std::vector<std::string>{"B-"}));
  // A toggle that is not interactable ignores clicks; code can still set it.
  changes.clear();
  c.SetInteractable(false);
  Click(740, 360);
  EXPECT_FALSE(c.isOn());
  c.SetIsOnWithoutNotify(true);
  EXPECT_TRUE(c.isOn());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(group.ActiveToggles(), (std::vector<Toggle*>{&c}));
  // A disabled toggle leaves the group.
  c.node().SetActive(false);
  EXPECT_FALSE(group.AnyTogglesOn());
  group.allowSwitchOff = false;
  group.EnsureValidState();
  EXPECT_TRUE(a.isOn());
}

TEST_F(UiWidgetTest, ButtonClicksOnlyWhileInteractable) {
  Image& img = Widget(canvasNode, "Button", {0, 0}, {100, 40});
  auto& b = img.node().AddComponent<Button>();
  int clicks = 0;
  b.onClick.Subscribe([&] { ++clicks; });
  Step();
  Click(640, 360);
  EXPECT_EQ(clicks, 1);
  // Pressed tint while held, the caller's colour untouched.
  img.color = Color::red();
  Press(640, 360);
  EXPECT_EQ(img.tint(), b.colors.pressedColor);
  EXPECT_EQ(img.color, Color::red());
  Release(640, 360);
  EXPECT_EQ(clicks, 2);
  b.SetInteractable(false);
  EXPECT_EQ(img.tint(), b.colors.disabledColor);
  Click(640, 360);
  EXPECT_EQ(clicks, 2);
  b.SetInteractable(true);
  img.node().AddComponent<CanvasGroup>().interactable = false;
  Click(640, 360);
  EXPECT_EQ(clicks, 2);
}

TEST_F(UiWidgetTest, SliderFollowsThePointerAndClamps) {
  RectTransform& area = Rect(canvasNode, "Slider", {0, 0}, {200, 20});
  area.node().AddComponent<Image>();
  auto& s = area.node().AddComponent<Slider>();
  RectTransform& fill = Rect(&area.node(), "Fill", {0, 0}, {0, 0});
  s.SetFillRect(&fill);
  s.SetMinValue(10);
  s.SetMaxValue(20);
  std::vector<float> values;
  s.onValueChanged.Subscribe([&](float v) { values.push_back(v); });
  EXPECT_EQ(s.value(), 10);
  Step();
  Press(590, 360);  // a quarter across
  EXPECT_NEAR(s.value(), 12.5f, 1e-4f);
  EXPECT_NEAR(fill.anchorMax().x, 0.25f, 1e-4f);
  Move(595, 360);  // no drag threshold for sliders
  EXPECT_NEAR(s.value(), 12.75f, 1e-4f);
  Move(900, 360);  // past the end
  Release(900, 360);
  EXPECT_EQ(s.value(), 20);
  s.SetWholeNumbers(true);
  s.SetValue(13.6f);
  EXPECT_EQ(s.value(), 14);
  s.SetValue(14);  // no change, no event
  EXPECT_EQ(values, (std::vector<float>{12.5f, 12.75f, 20, 14}));
  s.SetValueWithoutNotify(11);
  EXPECT_EQ(values.size(), 4u);
  EXPECT_NEAR(s.normalizedValue(), 0.1f, 1e-4f);
}

TEST_F(UiWidgetTest, InputFieldEditsWhileFocused) {
  Image& bg = Widget(canvasNode, "Field", {0, 0}, {300, 40});
  auto& field = bg.node().AddComponent<InputField>();
  RectTransform& labelRt = Rect(&bg.node(), "Label", {0, 0}, {300, 40});
  auto& label = labelRt.node().AddComponent<Text>();
  label.raycastTarget = false;
  RectTransform& phRt = Rect(&bg.node(), "Placeholder", {0, 0}, {300, 40});
  auto& placeholder = phRt.node().AddComponent<Text>();
  placeholder.text = "请输入";
  placeholder.raycastTarget = false;
  field.SetTextComponent(&label);
  field.SetPlaceholder(&placeholder);
  field.characterLimit = 5;
  std::vector<std::string> changed, ended;
  ScopedConnection c1 = field.onValueChanged.Subscribe([&](const std::string& t) { changed.push_back(t); });
  ScopedConnection c2 = field.onEndEdit.Subscribe([&](const std::string& t) { ended.push_back(t); });
  Step();
  // Typing before focus does nothing.
  input().AddText("x");
  Step();
  EXPECT_EQ(field.text(), "");
  Click(640, 360);
  EXPECT_TRUE(field.isFocused());
  EXPECT_EQ(events().currentSelectedGameObject(), &bg.node());
  input().AddText("ab玩家");
  Step();
  EXPECT_EQ(field.text(), "ab玩家");
  EXPECT_FALSE(placeholder.enabled());
  input().KeyDown(KeyCode::Backspace);
  input().AddText("cdef");  // the limit of 5 cuts at "ab玩cd"
  Step();
  input().KeyUp(KeyCode::Backspace);
  EXPECT_EQ(field.text(), "ab玩cd");
  EXPECT_EQ(changed, (std::vector<std::string>{"a", "ab", "ab玩", "ab玩家", "ab玩", "ab玩c", "ab玩cd"}));
  // Password mode masks the label, one mark per character.
  field.SetContentType(InputField::ContentType::Password);
  EXPECT_EQ(label.text, "*****");
  field.SetContentType(InputField::ContentType::Standard);
  EXPECT_EQ(label.text, "ab玩cd");
  // Return ends editing with the text.
  input().KeyDown(KeyCode::Return);
  Step();
  input().KeyUp(KeyCode::Return);
  EXPECT_FALSE(field.isFocused());
  EXPECT_EQ(ended, (std::vector<std::string>{"ab玩cd"}));
  EXPECT_EQ(events().currentSelectedGameObject(), nullptr);
  // Escape puts back the text from before editing.
  Click(640, 360);
  input().AddText("z");
  Step();
  EXPECT_EQ(field.text(), "ab玩cd");  // at the limit
  input().KeyDown(KeyCode::Backspace);
  Step();
  input().KeyUp(KeyCode::Backspace);
  EXPECT_EQ(field.text(), "ab玩c");
  input().KeyDown(KeyCode::Escape);
  Step();
  input().KeyUp(KeyCode::Escape);
  EXPECT_EQ(field.text(), "ab玩cd");
  EXPECT_EQ(ended.back(), "ab玩cd");
  // Clicking elsewhere ends editing too; a field that is not interactable takes no focus.
  Click(640, 360);
  EXPECT_TRUE(field.isFocused());
  Click(10, 10);
  EXPECT_FALSE(field.isFocused());
  field.SetInteractable(false);
  Click(640, 360);
  EXPECT_FALSE(field.isFocused());
  // Number fields take digits only.
  field.SetInteractable(true);
  field.SetText("");
  field.SetContentType(InputField::ContentType::IntegerNumber);
  Click(640, 360);
  input().AddText("-1a2.");
  Step();
  EXPECT_EQ(field.text(), "-12");
}

TEST_F(UiWidgetTest, TextRunsAndPreferredSize) {
  RectTransform& rt = Rect(canvasNode, "T", {0, 0}, {300, 40});
  auto& t = rt.node().AddComponent<Text>();
  t.fontSize = 20;
  t.color = Color::white();
  t.text = "提示: <color=yellow>CD</color>中";
  auto runs = t.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].text, "CD");
  EXPECT_EQ(t.shownText(), "提示: CD中");
  // Two CJK characters and the final one count a font size each, ": CD" half of it.
  EXPECT_FLOAT_EQ(t.preferredWidth(), 20 * 3 + 10 * 4);
  t.supportRichText = false;
  EXPECT_EQ(t.runs().size(), 1u);
  EXPECT_EQ(t.shownText(), t.text);
}

}  // namespace
}  // namespace engine
