#pragma once
// The immediate-mode GUI facade drawn by Dear ImGui over an SDL renderer. The SDL platform part
// of ImGui comes from the system's library; drawing its triangles is done here (the system ships
// no SDL-renderer drawing part).
#include <map>
#include <string>
#include <vector>

#include "engine/gui/gui.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;
struct ImGuiContext;
struct ImGuiWindow;
struct ImDrawData;

namespace engine {

class ImGuiGui : public Gui {
 public:
  // `cjkFont`: load the CJK font so Chinese log lines show (slower to start).
  ImGuiGui(SDL_Window* window, SDL_Renderer* renderer, const std::string& fontPath, int fontFace, bool cjkFont,
           const std::string& extraGlyphs = {});
  ~ImGuiGui() override;
  bool ok() const { return ctx_ != nullptr; }

  // Feeds one SDL event; true when ImGui wants it for itself.
  bool ProcessEvent(const SDL_Event& e);
  // The mouse is over a panel window or one of the items drawn outside windows (a press there is
  // the panel's, not the scene's).
  bool wantsMouse() const;
  bool wantsKeyboard() const;
  // Draws the last finished pass onto the renderer's current target.
  void Render();

  void BeginPass() override;
  void EndPass() override;
  Rect Window(int id, const Rect& rect, std::string_view title, const std::function<void()>& body) override;
  void DragWindow(const Rect& strip) override {}
  Vector2 BeginScrollView(Vector2 scroll) override;
  void EndScrollView() override;
  void Label(std::string_view text) override;
  bool Button(std::string_view text, std::string_view tooltip = {}) override;
  bool Toggle(bool value, std::string_view text, std::string_view tooltip = {}) override;
  void BeginHorizontal() override;
  void EndHorizontal() override;
  void BeginVertical() override;
  void EndVertical() override;
  void Space(float pixels) override;
  void FlexibleSpace() override {}

 private:
  void BeforeItem();
  void EnsureRoot();
  void RenderDrawData(ImDrawData* d);

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  ImGuiContext* ctx_ = nullptr;
  ImGuiWindow* rootWindow_ = nullptr;  // the layer of the items outside windows, once made
  SDL_Texture* fontTex_ = nullptr;
  bool inPass_ = false;
  bool hasFrame_ = false;  // a finished pass waits to be drawn
  bool rootOpen_ = false;
  int windowDepth_ = 0;
  struct Group {
    bool horizontal;
    int items;
  };
  std::vector<Group> groups_;
  int itemId_ = 0;
  std::map<int, Rect> given_;  // the rectangle each window was last given and reported
  std::vector<Vector2> scrollGiven_;
  int scrollIndex_ = 0;
};

}  // namespace engine
