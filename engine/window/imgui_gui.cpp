/*
 * Turns GUI calls into Dear ImGui widgets in a context of its own and draws the resulting
 * triangles through SDL. BeginPass opens an ImGui frame, item calls fill it, EndPass closes it
 * into draw data, and Render can draw that data until the next BeginPass. Items go through
 * BeforeItem, which opens the root layer if no window is open, places the item by the innermost
 * entry of groups_ and pushes an ID that its caller must pop. Window and BeginScrollView remember
 * what they returned, to tell a change by the caller from one by the user.
 */
#include "engine/window/imgui_gui.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>

#include "backends/imgui_impl_sdl.h"
#include "engine/core/log.h"

namespace engine {

namespace {
ImVec4 ToIm(Color c) { return {c.r, c.g, c.b, c.a}; }
}  // namespace

ImGuiGui::ImGuiGui(SDL_Window* window, SDL_Renderer* renderer, const std::string& fontPath, int fontFace, bool cjkFont,
                   const std::string& extraGlyphs)
    : window_(window), renderer_(renderer) {
  // Another ImGui context may be current here; it is put back at the end. If there was none, this
  // one stays current.
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  // Declared outside the branch because ImGui keeps a pointer to the ranges, not a copy, until
  // GetTexDataAsRGBA32 builds the atlas.
  ImVector<ImWchar> ranges;
  if (cjkFont && std::filesystem::exists(fontPath)) {
    ImFontGlyphRangesBuilder b;
    b.AddRanges(io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
    b.AddText("，。：；！？（）【】《》“”‘’、…—");
    if (!extraGlyphs.empty()) b.AddText(extraGlyphs.c_str());
    b.BuildRanges(&ranges);
    ImFontConfig cfg;
    cfg.FontNo = fontFace;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    if (!io.Fonts->AddFontFromFileTTF(fontPath.c_str(), 16.0f, &cfg, ranges.Data)) io.Fonts->AddFontDefault();
  } else {
    io.Fonts->AddFontDefault();
  }
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  fontTex_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
  if (fontTex_) {
    SDL_UpdateTexture(fontTex_, nullptr, pixels, 4 * w);
    SDL_SetTextureBlendMode(fontTex_, SDL_BLENDMODE_BLEND);
  } else {
    log::ErrorF("ImGui font texture failed: {0}", SDL_GetError());
  }
  // The ID is the SDL_Texture pointer itself, which RenderDrawData casts back. The pixels in
  // memory can go once they are uploaded.
  io.Fonts->SetTexID(static_cast<ImTextureID>(fontTex_));
  io.Fonts->ClearTexData();
  if (!ImGui_ImplSDL2_InitForSDLRenderer(window_)) log::Error("ImGui SDL platform start failed");
  ImGui::SetCurrentContext(prev ? prev : ctx_);
}

// The SDL platform part keeps its state in the current context, so it shuts down before the
// context is destroyed. The font texture belongs to the renderer, which must still exist here.
ImGuiGui::~ImGuiGui() {
  if (!ctx_) return;
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  if (inPass_) ImGui::EndFrame();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(ctx_);
  if (fontTex_) SDL_DestroyTexture(fontTex_);
  ImGui::SetCurrentContext(prev == ctx_ ? nullptr : prev);
}

bool ImGuiGui::ProcessEvent(const SDL_Event& e) {
  ImGui::SetCurrentContext(ctx_);
  return ImGui_ImplSDL2_ProcessEvent(&e);
}

bool ImGuiGui::wantsMouse() const {
  ImGui::SetCurrentContext(ctx_);
  if (!ImGui::GetIO().WantCaptureMouse) return false;
  // The see-through layer under the items outside any window covers the whole screen: the mouse
  // there belongs to the scene's widgets unless it is on one of that layer's own items.
  const ImGuiContext& g = *ctx_;
  const ImGuiWindow* hovered = g.HoveredWindow;
  // ActiveId keeps the mouse with the GUI while a held item is dragged off itself. A scroll view
  // on the root layer is a child window of its own, so hovering it counts as wanted.
  if (hovered && hovered == rootWindow_ && g.HoveredId == 0 && g.ActiveId == 0 && g.OpenPopupStack.Size == 0)
    return false;
  return true;
}

bool ImGuiGui::wantsKeyboard() const {
  ImGui::SetCurrentContext(ctx_);
  return ImGui::GetIO().WantCaptureKeyboard || ImGui::GetIO().WantTextInput;
}

void ImGuiGui::BeginPass() {
  ResetPassState();
  ImGui::SetCurrentContext(ctx_);
  // A pass that was begun but not ended is closed without making draw data, since NewFrame may not
  // follow an open frame.
  if (inPass_) ImGui::EndFrame();
  // This sets the display size from the window, so the renderer's size must be written after it
  // and before NewFrame reads it. An 800x600 window with a 1600x1200 output is laid out as
  // 1600x1200.
  ImGui_ImplSDL2_NewFrame();
  // Draw at the renderer's size (the window may be scaled for high density).
  int rw = 0, rh = 0;
  SDL_GetRendererOutputSize(renderer_, &rw, &rh);
  ImGuiIO& io = ImGui::GetIO();
  if (rw > 0 && rh > 0) {
    io.DisplaySize = ImVec2(static_cast<float>(rw), static_cast<float>(rh));
    io.DisplayFramebufferScale = ImVec2(1, 1);
  }
  ImGui::NewFrame();
  inPass_ = true;
  rootOpen_ = false;
  windowDepth_ = 0;
  groups_.clear();
  // IDs restart each pass so that the same order of calls gives the same IDs, by which ImGui knows
  // a held button again in the next frame.
  itemId_ = 0;
  scrollIndex_ = 0;
}

// Horizontal and vertical groups left open are closed before their window, because ImGui ends
// groups inside the window that began them. Without a BeginPass this does nothing.
void ImGuiGui::EndPass() {
  if (!inPass_) return;
  ImGui::SetCurrentContext(ctx_);
  while (!groups_.empty()) EndHorizontal();
  if (rootOpen_) ImGui::End();
  rootOpen_ = false;
  ImGui::Render();
  inPass_ = false;
  hasFrame_ = true;
}

// Opens the layer at the first item that needs it and leaves it open until EndPass. Items inside a
// Window body go to that window instead, as windowDepth_ is then above 0.
void ImGuiGui::EnsureRoot() {
  if (windowDepth_ > 0 || rootOpen_) return;
  // Items outside any window go on an invisible full-screen layer.
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
  rootWindow_ = ImGui::GetCurrentWindow();
  // Text has one scale for both axes, so the smaller one is used: (2, 1.5) gives 1.5.
  ImGui::SetWindowFontScale(std::fmin(scale_.x, scale_.y));
  rootOpen_ = true;
}

// In a horizontal group the second and later items join the line of the one before; the first has
// items == 0 and starts it. A nested group counts as one item of its parent.
void ImGuiGui::BeforeItem() {
  EnsureRoot();
  if (!groups_.empty()) {
    Group& g = groups_.back();
    if (g.horizontal && g.items > 0) ImGui::SameLine();
    ++g.items;
  }
  // The number is the item's place in the pass. An extra item ahead turns 3 into 4, and ImGui then
  // takes the later items for different widgets.
  ImGui::PushID(++itemId_);
}

Rect ImGuiGui::Window(int id, const Rect& rect, std::string_view title, const std::function<void()>& body) {
  if (!inPass_) return rect;
  // The body starts with no groups, so a horizontal group around the window does not line up its
  // contents.
  auto saved = groups_;
  groups_.clear();
  Rect scaled(rect.x * scale_.x, rect.y * scale_.y, rect.width * scale_.x, rect.height * scale_.y);
  auto it = given_.find(id);
  // Placed by the caller when it changed the rectangle itself, else left where the user moved it.
  ImGuiCond cond = (it == given_.end() || !(it->second == rect)) ? ImGuiCond_Always : ImGuiCond_Once;
  ImGui::SetNextWindowPos(ImVec2(scaled.x, scaled.y), cond);
  ImGui::SetNextWindowSize(ImVec2(scaled.width, scaled.height), cond);
  // ImGui takes the ID only from "###" on, so the title may change while the window stays the same
  // one: "Log" with id 3 becomes "Log###gui3".
  std::string label = std::string(title) + "###gui" + std::to_string(id);
  ++windowDepth_;
  ImGui::Begin(label.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::SetWindowFontScale(std::fmin(scale_.x, scale_.y));
  if (body) body();
  while (!groups_.empty()) EndHorizontal();
  // Read before End, while this is still the current window, and divided by the scale to return
  // the caller's units.
  ImVec2 p = ImGui::GetWindowPos(), s = ImGui::GetWindowSize();
  ImGui::End();
  --windowDepth_;
  groups_ = saved;
  Rect out(p.x / scale_.x, p.y / scale_.y, s.x / scale_.x, s.y / scale_.y);
  given_[id] = out;
  return out;
}

Vector2 ImGuiGui::BeginScrollView(Vector2 scroll) {
  BeforeItem();
  // Popped before BeginChild, because each ImGui window has its own ID stack and the child becomes
  // the current one.
  ImGui::PopID();
  std::string id = "##scroll" + std::to_string(scrollIndex_);
  // The view takes what is left but one row (for the controls after it).
  ImGui::BeginChild(id.c_str(), ImVec2(0, -ImGui::GetFrameHeightWithSpacing()), false);
  // The (-1, -1) start differs from an ordinary offset, so the first one given is applied.
  if (static_cast<int>(scrollGiven_.size()) <= scrollIndex_) scrollGiven_.resize(scrollIndex_ + 1, Vector2(-1, -1));
  if (scrollGiven_[scrollIndex_] != scroll) {
    ImGui::SetScrollX(scroll.x);
    ImGui::SetScrollY(scroll.y);
  }
  // ImGui applies a set scroll at the child's next Begin, so this is still the old offset. Given y
  // = 100 at first, it returns 0; passing that 0 back matches scrollGiven_, and the next pass
  // returns 100 if the content is long enough.
  Vector2 now(ImGui::GetScrollX(), ImGui::GetScrollY());
  scrollGiven_[scrollIndex_] = now;
  ++scrollIndex_;
  // A vertical entry keeps the contents from being put on one line when the view stands in a
  // horizontal group. EndScrollView removes it.
  groups_.push_back({false, 0});
  return now;
}

void ImGuiGui::EndScrollView() {
  if (!groups_.empty()) groups_.pop_back();
  ImGui::EndChild();
}

void ImGuiGui::Label(std::string_view text) {
  BeforeItem();
  ImGui::PushStyleColor(ImGuiCol_Text, ToIm(contentColor_));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopID();
}

bool ImGuiGui::Button(std::string_view text, std::string_view tooltip) {
  BeforeItem();
  std::string s(text);
  ImGui::PushStyleColor(ImGuiCol_Text, ToIm(contentColor_));
  bool pressed = ImGui::Button(s.c_str());
  ImGui::PopStyleColor();
  // IsItemHovered asks about the last item, so it must directly follow the button. The "%s" keeps
  // percent signs in the tooltip literal.
  if (!tooltip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tooltip).c_str());
  ImGui::PopID();
  return pressed;
}

bool ImGuiGui::Toggle(bool value, std::string_view text, std::string_view tooltip) {
  BeforeItem();
  std::string s(text);
  ImGui::PushStyleColor(ImGuiCol_Text, ToIm(contentColor_));
  // Flips the local copy on a click; the caller must keep the returned value or the box springs
  // back.
  ImGui::Checkbox(s.c_str(), &value);
  ImGui::PopStyleColor();
  if (!tooltip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tooltip).c_str());
  ImGui::PopID();
  return value;
}

void ImGuiGui::BeginHorizontal() {
  BeforeItem();
  ImGui::PopID();
  ImGui::BeginGroup();
  groups_.push_back({true, 0});
}

void ImGuiGui::EndHorizontal() {
  if (groups_.empty()) return;
  groups_.pop_back();
  ImGui::EndGroup();
}

void ImGuiGui::BeginVertical() {
  BeforeItem();
  ImGui::PopID();
  ImGui::BeginGroup();
  groups_.push_back({false, 0});
}

// Both kinds of group close alike: one entry off groups_ and one EndGroup.
void ImGuiGui::EndVertical() { EndHorizontal(); }

void ImGuiGui::Space(float px) {
  bool horizontal = !groups_.empty() && groups_.back().horizontal;
  BeforeItem();
  // The gap runs along the group's direction, downwards outside any group. At scale (2, 1.5),
  // Space(10) is 20 wide in a row and 15 high in a column.
  ImGui::Dummy(horizontal ? ImVec2(px * scale_.x, 1) : ImVec2(1, px * scale_.y));
  ImGui::PopID();
}

void ImGuiGui::Render() {
  if (!hasFrame_) return;
  ImGui::SetCurrentContext(ctx_);
  // Between BeginPass and EndPass ImGui has no valid draw data and returns null, so nothing is
  // drawn then.
  RenderDrawData(ImGui::GetDrawData());
}

void ImGuiGui::RenderDrawData(ImDrawData* dd) {
  if (!dd || dd->CmdListsCount == 0) return;
  SDL_Rect oldClip;
  SDL_bool hadClip = SDL_RenderIsClipEnabled(renderer_);
  SDL_RenderGetClipRect(renderer_, &oldClip);
  ImVec2 off = dd->DisplayPos;
  for (int n = 0; n < dd->CmdListsCount; ++n) {
    const ImDrawList* list = dd->CmdLists[n];
    const ImDrawVert* vb = list->VtxBuffer.Data;
    const ImDrawIdx* ib = list->IdxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        cmd.UserCallback(list, &cmd);
        continue;
      }
      ImVec4 cr = cmd.ClipRect;
      // ClipRect holds two corners, not a size: (10, 20, 110, 70) becomes x 10, y 20, width 100,
      // height 50 when the display starts at 0.
      SDL_Rect clip{static_cast<int>(cr.x - off.x), static_cast<int>(cr.y - off.y), static_cast<int>(cr.z - cr.x),
                    static_cast<int>(cr.w - cr.y)};
      if (clip.w <= 0 || clip.h <= 0) continue;
      SDL_RenderSetClipRect(renderer_, &clip);
      const ImDrawVert* v = vb + cmd.VtxOffset;
      // SDL reads ImGui's interleaved vertices in place, stepping by sizeof(ImDrawVert). Indices
      // count from VtxOffset, so the vertex pointer and the vertex count are both shifted by it.
      SDL_RenderGeometryRaw(renderer_, static_cast<SDL_Texture*>(cmd.GetTexID()), &v->pos.x, sizeof(ImDrawVert),
                            reinterpret_cast<const SDL_Color*>(&v->col), sizeof(ImDrawVert), &v->uv.x, sizeof(ImDrawVert),
                            list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset), ib + cmd.IdxOffset,
                            static_cast<int>(cmd.ElemCount), sizeof(ImDrawIdx));
    }
  }
  SDL_RenderSetClipRect(renderer_, hadClip ? &oldClip : nullptr);
}

}  // namespace engine
