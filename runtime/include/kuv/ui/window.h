#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/ui/window_listener.h"

namespace kuv::ui {

class Presenter;
class WindowedAppContext;

enum class CursorVisibility : int {
  kVisible = 0,
  // Treated as visible by the SDL window.
  kAutoHidden = 1,
  kHidden = 2,
};

// The application's main window. Every operation runs on the UI thread.
// The base keeps the state and the listeners; a platform subclass owns the
// native window. Created closed: Open makes the native window.
// The window system's error text as a reason: a text that reports success
// (the system kept no error code, as Wine does for a window it cannot make)
// says that no reason was given instead.
std::string WindowSystemReason(std::string_view error);

class Window {
 public:
  static constexpr std::uint32_t kBaseDpi = 96;

  // An SDL window (Windows build); null when `context` is not an initialised
  // SDLWindowedAppContext.
  static std::unique_ptr<Window> Create(WindowedAppContext& context, std::string_view title, int width, int height);

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Destroys the native window without telling the listeners.
  virtual ~Window() = default;

  WindowedAppContext& app_context() const { return context_; }

  const std::string& title() const { return title_; }
  void SetTitle(std::string_view title);
  bool IsFullscreen() const { return fullscreen_; }
  // Borderless full screen on the window's display.
  void SetFullscreen(bool fullscreen);

  // Creates and shows the native window. False (logged, with the reason in
  // open_failure) when it cannot be made; true when it is open already.
  bool Open();
  // Why the last Open failed, as the window system said it then; empty after
  // a success.
  const std::string& open_failure() const { return open_failure_; }
  // Asks an open window to close: every listener's OnCloseRequested, then,
  // unless one answered false, OnClosing, the native window is destroyed and
  // OnClosed follows. Nothing while not open or already closing.
  virtual void RequestClose();

  enum class Phase : int {
    kNotOpened = 0,
    kOpen = 1,
    kClosing = 2,
    kClosed = 3,
  };
  Phase phase() const { return phase_; }
  // The native window exists (open or closing).
  bool IsOpen() const { return phase_ == Phase::kOpen || phase_ == Phase::kClosing; }

  // The HWND on Windows; null while not open.
  virtual void* native_handle() const = 0;
  // The client area in pixels; 0 while not open.
  virtual std::uint32_t GetClientPixelWidth() const = 0;
  virtual std::uint32_t GetClientPixelHeight() const = 0;
  // Dots per inch of the window's display; 0 when unknown. kBaseDpi is 100 %.
  virtual std::uint32_t GetDpi() const = 0;
  std::uint32_t GetBaseDpi() const { return kBaseDpi; }

  CursorVisibility GetCursorVisibility() const { return cursor_visibility_; }
  void SetCursorVisibility(CursorVisibility visibility);
  // Mouse events keep coming while a button is held outside the window.
  virtual void CaptureMouse() = 0;
  virtual void ReleaseMouse() = 0;
  // Relative-pointer (pointer lock) mode: the cursor stays put and moves
  // report motion only. Answers whether the mode is now in effect.
  virtual bool SetRelativePointer(bool enabled) = 0;
  // Moves the cursor to the centre of the client area; answers its new
  // client position in pixels, false when it could not be moved.
  virtual bool RecenterCursor(std::int32_t& x, std::int32_t& y) = 0;

  Presenter* presenter() const { return presenter_; }
  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }

  // A listener may remove itself (or another) while it is being called,
  // but must not delete the window then.
  void AddListener(WindowListener* listener);
  void RemoveListener(WindowListener* listener);
  void AddInputListener(WindowInputListener* listener, int z_order);
  void RemoveInputListener(WindowInputListener* listener);

 protected:
  Window(WindowedAppContext& context, std::string_view title, int width, int height);

  int requested_width() const { return requested_width_; }
  int requested_height() const { return requested_height_; }

  // False with `failure` set to the window system's reason.
  virtual bool OpenNative(std::string& failure) = 0;
  virtual void DestroyNative() = 0;
  virtual void ApplyTitle() = 0;
  virtual void ApplyFullscreen() = 0;
  virtual void ApplyCursorVisibility() = 0;

  // For the subclass's event handling.
  void NotifyResize();
  void NotifyDpiChanged();
  void NotifyFocus(bool focused);
  void NotifyMonitorChanged();
  void NotifyVisibilityChanged();
  void DispatchKeyDown(KeyEvent& e);
  void DispatchKeyUp(KeyEvent& e);
  void DispatchKeyChar(KeyEvent& e);
  void DispatchMouseDown(MouseEvent& e);
  void DispatchMouseMove(MouseEvent& e);
  void DispatchMouseUp(MouseEvent& e);
  void DispatchMouseWheel(MouseEvent& e);
  void DispatchTouch(TouchEvent& e);

 private:
  struct InputListenerEntry {
    WindowInputListener* listener;
    int z_order;
  };

  template <typename Call>
  void ForEachListener(Call call);
  template <typename Event, typename Call>
  void ForEachInputListener(Event& e, Call call);

  WindowedAppContext& context_;
  std::string title_;
  std::string open_failure_;
  const int requested_width_;
  const int requested_height_;
  bool fullscreen_ = false;
  CursorVisibility cursor_visibility_ = CursorVisibility::kVisible;
  Phase phase_ = Phase::kNotOpened;
  Presenter* presenter_ = nullptr;
  std::vector<WindowListener*> listeners_;
  // Sorted by descending z-order, stable.
  std::vector<InputListenerEntry> input_listeners_;
};

}  // namespace kuv::ui
