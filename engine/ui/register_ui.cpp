// Type names of the UI components for data files.
#include "engine/core/loader.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/layout.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"

namespace engine {

// Ties each UI component class to the string that stands for it in data files. The strings belong
// to the data format: a class can be renamed in C++ without touching its string, while changing a
// string cuts off data that still uses the old one. A new component needs a line here before data
// can name it.
void RegisterUiComponents(ComponentRegistry& r) {
  r.Register<Canvas>("Canvas");
  r.Register<CanvasScaler>("CanvasScaler");
  r.Register<CanvasGroup>("CanvasGroup");
  r.Register<RectTransform>("RectTransform");
  r.Register<Image>("Image");
  r.Register<Text>("Text");
  r.Register<RectMask2D>("RectMask2D");
  r.Register<Button>("Button");
  r.Register<Toggle>("Toggle");
  r.Register<ToggleGroup>("ToggleGroup");
  r.Register<Slider>("Slider");
  r.Register<InputField>("InputField");
  r.Register<HorizontalLayoutGroup>("HorizontalLayoutGroup");
  r.Register<VerticalLayoutGroup>("VerticalLayoutGroup");
  r.Register<GridLayoutGroup>("GridLayoutGroup");
  r.Register<LayoutElement>("LayoutElement");
  r.Register<ContentSizeFitter>("ContentSizeFitter");
  r.Register<PointerEvents>("PointerEvents");
}

}  // namespace engine
