#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kuv/ui/ui_draw_context.h"
#include "kuv/ui/window_listener.h"

struct ImFontAtlas;
struct ImGuiContext;
struct ImGuiIO;
struct ImGuiStyle;

namespace kuv::ui {

class ImGuiDialog;
class ImmediateDrawer;
class ImmediateTexture;
class Presenter;
class Window;

// The runtime's own look, given to the style callback with ImGui's style.
struct UIStyle {
  // Multiplies the runtime dialogs' sizes.
  float scale = 1.0f;
  // Opacity of the overlays' backgrounds.
  float overlay_alpha = 0.85f;
};

// Owns the one Dear ImGui context that every dialog draws into, feeds it the
// window's input and hands each frame's geometry to the immediate drawer.
// UI thread only. Input events are passed on, never marked handled: the
// application decides with WantCaptureMouse / WantCaptureKeyboard.
class ImGuiDrawer final : public WindowInputListener, public WindowListener {
 public:
  using FontCallback = std::function<void(ImFontAtlas&)>;
  using StyleCallback = std::function<void(ImGuiStyle&, UIStyle&)>;

  // `window` may be null (no input). The font callback adds fonts to the
  // atlas before it is built; ImGui's default font is added when it adds none.
  ImGuiDrawer(Window* window, int z_order, FontCallback font_callback = {}, StyleCallback style_callback = {});
  ~ImGuiDrawer() override;
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  Window* window() const { return window_; }
  Presenter* presenter() const { return presenter_; }
  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }
  // Makes the font texture with the new drawer (and frees the one the old
  // drawer made); null draws nothing.
  void SetImmediateDrawer(ImmediateDrawer* drawer);

  // Not owned; a dialog registered twice is drawn once. Dialogs register
  // themselves when constructed.
  void AddDialog(ImGuiDialog* dialog);
  // Owned: deleted after the frame in which it closes, or with the drawer.
  void AddOwnedDialog(std::unique_ptr<ImGuiDialog> dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  bool HasDialog(const ImGuiDialog* dialog) const;
  std::size_t dialog_count() const { return dialogs_.size(); }

  // One frame: every dialog's draw, then the geometry to the immediate
  // drawer (inside its Begin/End) when there is one. A target of zero size
  // draws nothing.
  void Draw(const AppUIDrawContext& context);

  // UI thread; other threads use the copies below.
  ImGuiIO& GetIO();
  ImGuiContext* context() const { return context_; }
  // ImGui's wish for the pointer and the keyboard after the last frame.
  // Any thread.
  bool want_capture_mouse() const { return want_capture_mouse_.load(); }
  bool want_capture_keyboard() const { return want_capture_keyboard_.load(); }
  const UIStyle& ui_style() const { return ui_style_; }

  // WindowInputListener.
  void OnKeyDown(KeyEvent& e) override;
  void OnKeyUp(KeyEvent& e) override;
  void OnKeyChar(KeyEvent& e) override;
  void OnMouseDown(MouseEvent& e) override;
  void OnMouseMove(MouseEvent& e) override;
  void OnMouseUp(MouseEvent& e) override;
  void OnMouseWheel(MouseEvent& e) override;
  // WindowListener.
  void OnGotFocus(UIEvent& e) override;
  void OnLostFocus(UIEvent& e) override;

 private:
  // Makes our context current for the caller's scope.
  class ContextScope;
  void OnKey(const KeyEvent& e, bool down);
  void RenderDrawData(const AppUIDrawContext& context);
  void DeleteClosedOwnedDialogs();

  Window* window_;
  ImGuiContext* context_ = nullptr;
  UIStyle ui_style_;
  Presenter* presenter_ = nullptr;
  ImmediateDrawer* immediate_drawer_ = nullptr;
  std::unique_ptr<ImmediateTexture> font_texture_;
  std::vector<ImGuiDialog*> dialogs_;
  std::vector<std::unique_ptr<ImGuiDialog>> owned_dialogs_;
  std::optional<std::chrono::steady_clock::time_point> last_frame_;
  // Input reaches ImGui only while dialogs exist, so that its event queue
  // does not grow while nothing draws; the last pointer position is kept.
  float mouse_x_ = -1.0f;
  float mouse_y_ = -1.0f;
  bool mouse_position_pending_ = false;
  bool drawing_ = false;
  std::atomic<bool> want_capture_mouse_{false};
  std::atomic<bool> want_capture_keyboard_{false};
};

// A window of the UI layer drawn once per frame while it is registered.
class ImGuiDialog {
 public:
  ImGuiDialog(const ImGuiDialog&) = delete;
  ImGuiDialog& operator=(const ImGuiDialog&) = delete;
  virtual ~ImGuiDialog();

  ImGuiDrawer* imgui_drawer() const { return drawer_; }
  bool is_open() const { return !closed_; }

  // Called by the drawer inside its frame.
  void Draw();

 protected:
  // Registers the dialog with the drawer.
  explicit ImGuiDialog(ImGuiDrawer* drawer);

  // Before the first OnDraw.
  virtual void OnShow() {}
  // Once, from Close, as its last step: an owner may delete the dialog here.
  virtual void OnClose() {}
  // Once per frame, inside the frame, on the UI thread.
  virtual void OnDraw(ImGuiIO& io) = 0;

  // Stops drawing and runs OnClose. The dialog is not deleted here; its
  // owner may delete it afterwards (an owned dialog goes after the frame).
  void Close();
  ImGuiIO& GetIO();

 private:
  friend class ImGuiDrawer;
  ImGuiDrawer* drawer_;
  bool shown_ = false;
  bool closed_ = false;
};

}  // namespace kuv::ui
