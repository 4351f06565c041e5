/*
 * Implements Window on top of SDL. Opening the window registers an event handler with the
 * application context; that handler drops events of other windows and translates the rest into the
 * calls of the base class, which reach the listeners. Positions leave here in pixels, although SDL
 * reports the mouse in window coordinates and touches as fractions of the window. The context is
 * held by reference and used again when the window is destroyed, so it must outlive the window.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/ui/sdl_windowed_app_context.h"
#include "kuv/ui/window.h"
#include "sdl_key_map.h"

namespace kuv::ui {
namespace {

// SDL numbers the right button 3 and the middle one 2; ours are the other way.
int ButtonFromSdl(std::uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 1;
    case SDL_BUTTON_RIGHT:
      return 2;
    case SDL_BUTTON_MIDDLE:
      return 3;
    case SDL_BUTTON_X1:
      return 4;
    case SDL_BUTTON_X2:
      return 5;
    default:
      // HandleButton drops events with this value.
      return 0;
  }
}

// The next code point of UTF-8 text; 0 at the end. Malformed bytes are skipped.
char32_t NextCodePoint(const char*& text) {
  while (*text) {
    const auto lead = static_cast<unsigned char>(*text++);
    int extra = 0;
    char32_t code = 0;
    // Plain ASCII. The loop condition has already ruled out the terminator, so this is not 0.
    if (lead < 0x80) return lead;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      // A stray continuation byte or an impossible lead byte: skip it and try the next one.
      continue;
    }
    bool valid = true;
    for (int i = 0; i < extra; ++i) {
      const auto next = static_cast<unsigned char>(*text);
      // The offending byte is not consumed, so it can start the next character. The terminator
      // fails this test as well, which keeps a cut-off sequence from being read past its end.
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 gives E9,
      // the letter é.
      code = (code << 6) | (next & 0x3F);
      ++text;
    }
    if (valid) return code;
  }
  return 0;
}

// The native window exists from a successful OpenNative until DestroyNative; outside that span
// window_ is null and the size and DPI queries return 0.
class SDLWindow final : public Window {
 public:
  SDLWindow(SDLWindowedAppContext& context, std::string_view title, int width, int height)
      : Window(context, title, width, height), sdl_context_(context) {}
  // Called here because a base class destructor could no longer reach this override.
  ~SDLWindow() override { DestroyNative(); }

  void* native_handle() const override {
    if (!window_) return nullptr;
    // The property exists only with SDL's Windows driver; elsewhere the default, nullptr, is
    // returned.
    return SDL_GetPointerProperty(SDL_GetWindowProperties(window_), SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr);
  }

  std::uint32_t GetClientPixelWidth() const override { return PixelSize().first; }
  std::uint32_t GetClientPixelHeight() const override { return PixelSize().second; }

  std::uint32_t GetDpi() const override {
    if (!window_) return 0;
    const float scale = SDL_GetWindowDisplayScale(window_);
    // A scale of 1.5 gives one and a half times kBaseDpi. SDL reports a failure as 0, which is
    // passed on as 0.
    return scale > 0.0f ? static_cast<std::uint32_t>(std::lround(scale * kBaseDpi)) : 0;
  }

  void CaptureMouse() override { SDL_CaptureMouse(true); }
  void ReleaseMouse() override { SDL_CaptureMouse(false); }

  bool SetRelativePointer(bool enabled) override {
    if (!window_) return false;
    SDL_SetWindowRelativeMouseMode(window_, enabled);
    // The mode is read back to see whether it took effect. Turning it off returns false, so the
    // result means "relative mode is now on", not "the call worked".
    return enabled && SDL_GetWindowRelativeMouseMode(window_);
  }

  bool RecenterCursor(std::int32_t& x, std::int32_t& y) override {
    if (!window_) return false;
    int width = 0;
    int height = 0;
    if (!SDL_GetWindowSize(window_, &width, &height) || width <= 0 || height <= 0) return false;
    // SDL warps in window coordinates, while x and y are returned in pixels. In a 1280 by 720
    // window with a density of 1.5, the cursor goes to 640, 360 and the caller gets 960, 540,
    // rounded the same way as in FillPosition.
    SDL_WarpMouseInWindow(window_, width / 2.0f, height / 2.0f);
    const float density = PixelDensity();
    x = static_cast<std::int32_t>(std::lround(width / 2.0f * density));
    y = static_cast<std::int32_t>(std::lround(height / 2.0f * density));
    return true;
  }

 protected:
  bool OpenNative(std::string& failure) override {
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (IsFullscreen()) flags |= SDL_WINDOW_FULLSCREEN;
    // Clears any older error, so that the text read after a failure belongs to this attempt.
    SDL_ClearError();
    window_ = SDL_CreateWindow(title().c_str(), requested_width(), requested_height(), flags);
    if (!window_) {
      // Taken now: a later call may overwrite SDL's text.
      failure = WindowSystemReason(SDL_GetError());
      GetLogger("core")->error("The window could not be created: {}", failure);
      return false;
    }
    window_id_ = SDL_GetWindowID(window_);
    handler_id_ = sdl_context_.AddEventHandler([this](const SDL_Event& event) { HandleEvent(event); });
    // SDL3 sends text input events only after this call; without it HandleText would get nothing.
    SDL_StartTextInput(window_);
    // The visibility may have been chosen before the window was open, when the setter could only
    // store it.
    ApplyCursorVisibility();
    return true;
  }

  void DestroyNative() override {
    // The handler captures this, so it must leave the context before the object goes away. Both
    // members are cleared, so a second call, such as the destructor's after RequestClose, does
    // nothing.
    if (handler_id_ != 0) sdl_context_.RemoveEventHandler(handler_id_);
    handler_id_ = 0;
    if (!window_) return;
    SDL_StopTextInput(window_);
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    window_id_ = 0;
  }

  void ApplyTitle() override { SDL_SetWindowTitle(window_, title().c_str()); }
  void ApplyFullscreen() override {
    // A failure is only logged; the base class keeps the requested state.
    if (!SDL_SetWindowFullscreen(window_, IsFullscreen())) {
      GetLogger("core")->warn("Full screen could not be {}: {}", IsFullscreen() ? "entered" : "left", SDL_GetError());
    }
  }
  void ApplyCursorVisibility() override {
    if (GetCursorVisibility() == CursorVisibility::kHidden) {
      SDL_HideCursor();
    } else {
      SDL_ShowCursor();
    }
  }

 private:
  std::pair<std::uint32_t, std::uint32_t> PixelSize() const {
    int width = 0;
    int height = 0;
    if (!window_ || !SDL_GetWindowSizeInPixels(window_, &width, &height)) return {0, 0};
    return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
  }

  // Pixels per window coordinate, which is what SDL's mouse events use.
  float PixelDensity() const {
    const float density = window_ ? SDL_GetWindowPixelDensity(window_) : 0.0f;
    // SDL returns 0 on failure; a density of 1 then leaves coordinates as they are instead of
    // moving them all to 0.
    return density > 0.0f ? density : 1.0f;
  }

  // SDL_Event is a union, so the window ID has to be read from the member that matches the event
  // type. 0 stands for events tied to no window or not handled here.
  static SDL_WindowID EventWindow(const SDL_Event& event) {
    if (event.type >= SDL_EVENT_WINDOW_FIRST && event.type <= SDL_EVENT_WINDOW_LAST) return event.window.windowID;
    switch (event.type) {
      case SDL_EVENT_KEY_DOWN:
      case SDL_EVENT_KEY_UP:
        return event.key.windowID;
      case SDL_EVENT_TEXT_INPUT:
        return event.text.windowID;
      case SDL_EVENT_MOUSE_MOTION:
        return event.motion.windowID;
      case SDL_EVENT_MOUSE_BUTTON_DOWN:
      case SDL_EVENT_MOUSE_BUTTON_UP:
        return event.button.windowID;
      case SDL_EVENT_MOUSE_WHEEL:
        return event.wheel.windowID;
      case SDL_EVENT_FINGER_DOWN:
      case SDL_EVENT_FINGER_MOTION:
      case SDL_EVENT_FINGER_UP:
        return event.tfinger.windowID;
      default:
        return 0;
    }
  }

  void HandleEvent(const SDL_Event& event) {
    // The test for 0 is needed because a closed window's ID would otherwise equal the 0 that
    // EventWindow returns for other events.
    if (window_id_ == 0 || EventWindow(event) != window_id_) return;
    switch (event.type) {
      case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        // This may run DestroyNative and so remove the handler that is executing. The copy of the
        // list in the context's Dispatch keeps it alive until it returns, and nothing here uses
        // the window afterwards.
        RequestClose();
        break;
      // The pixel size also changes when the density does, even if the size in window coordinates
      // stays the same.
      case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
        NotifyResize();
        break;
      case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
        NotifyDpiChanged();
        break;
      case SDL_EVENT_WINDOW_DISPLAY_CHANGED:
        NotifyMonitorChanged();
        break;
      case SDL_EVENT_WINDOW_SHOWN:
      case SDL_EVENT_WINDOW_HIDDEN:
      case SDL_EVENT_WINDOW_MINIMIZED:
      case SDL_EVENT_WINDOW_RESTORED:
        NotifyVisibilityChanged();
        break;
      case SDL_EVENT_WINDOW_FOCUS_GAINED:
        NotifyFocus(true);
        break;
      case SDL_EVENT_WINDOW_FOCUS_LOST:
        NotifyFocus(false);
        break;
      case SDL_EVENT_KEY_DOWN:
      case SDL_EVENT_KEY_UP:
        HandleKey(event.key);
        break;
      case SDL_EVENT_TEXT_INPUT:
        HandleText(event.text);
        break;
      case SDL_EVENT_MOUSE_MOTION:
        HandleMotion(event.motion);
        break;
      case SDL_EVENT_MOUSE_BUTTON_DOWN:
      case SDL_EVENT_MOUSE_BUTTON_UP:
        HandleButton(event.button);
        break;
      case SDL_EVENT_MOUSE_WHEEL:
        HandleWheel(event.wheel);
        break;
      case SDL_EVENT_FINGER_DOWN:
      case SDL_EVENT_FINGER_MOTION:
      case SDL_EVENT_FINGER_UP:
        HandleFinger(event);
        break;
      default:
        break;
    }
  }

  void HandleKey(const SDL_KeyboardEvent& key) {
    KeyEvent e;
    e.virtual_key = SdlKeyToVirtualKey(key.key, key.scancode);
    // Keys without a virtual-key code are dropped here; the text they type still arrives through
    // HandleText.
    if (e.virtual_key == 0) return;
    e.shift = (key.mod & SDL_KMOD_SHIFT) != 0;
    e.ctrl = (key.mod & SDL_KMOD_CTRL) != 0;
    e.alt = (key.mod & SDL_KMOD_ALT) != 0;
    e.repeat = key.repeat;
    if (key.down) {
      DispatchKeyDown(e);
    } else {
      DispatchKeyUp(e);
    }
  }

  void HandleText(const SDL_TextInputEvent& text) {
    // Text events carry no modifiers, so the current state is read once for the whole string.
    const SDL_Keymod mod = SDL_GetModState();
    const char* cursor = text.text;
    while (const char32_t code = NextCodePoint(cursor)) {
      KeyEvent e;
      // For character events virtual_key holds the Unicode code point, not a key code. One SDL
      // event may hold several characters, and each gets its own KeyEvent.
      e.virtual_key = static_cast<int>(code);
      e.shift = (mod & SDL_KMOD_SHIFT) != 0;
      e.ctrl = (mod & SDL_KMOD_CTRL) != 0;
      e.alt = (mod & SDL_KMOD_ALT) != 0;
      DispatchKeyChar(e);
    }
  }

  void FillPosition(MouseEvent& e, float x, float y) const {
    const float density = PixelDensity();
    // At a density of 2, position 100.25 becomes pixel 201, since 200.5 is rounded away from zero.
    e.x = static_cast<std::int32_t>(std::lround(x * density));
    e.y = static_cast<std::int32_t>(std::lround(y * density));
  }

  void HandleMotion(const SDL_MouseMotionEvent& motion) {
    MouseEvent e;
    FillPosition(e, motion.x, motion.y);
    const float density = PixelDensity();
    // Movement is scaled like the position but not rounded here, so that small steps are not lost
    // at this point.
    e.dx = motion.xrel * density;
    e.dy = motion.yrel * density;
    DispatchMouseMove(e);
  }

  void HandleButton(const SDL_MouseButtonEvent& button) {
    MouseEvent e;
    e.button = ButtonFromSdl(button.button);
    if (e.button == 0) return;
    FillPosition(e, button.x, button.y);
    if (button.down) {
      DispatchMouseDown(e);
    } else {
      DispatchMouseUp(e);
    }
  }

  void HandleWheel(const SDL_MouseWheelEvent& wheel) {
    MouseEvent e;
    FillPosition(e, wheel.mouse_x, wheel.mouse_y);
    // A flipped wheel reports its values with the opposite sign, so -1 becomes 1 again and
    // listeners see one convention.
    const float direction = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    e.wheel_x = wheel.x * direction;
    e.wheel_y = wheel.y * direction;
    DispatchMouseWheel(e);
  }

  void HandleFinger(const SDL_Event& event) {
    TouchEvent e;
    // HandleEvent sends just three event types here, so what is neither down nor up is a motion.
    e.action = event.type == SDL_EVENT_FINGER_DOWN ? TouchEvent::Action::kDown
               : event.type == SDL_EVENT_FINGER_UP ? TouchEvent::Action::kUp
                                                   : TouchEvent::Action::kMove;
    e.finger = event.tfinger.fingerID;
    // SDL gives fractions of the window.
    const auto [width, height] = PixelSize();
    // PixelSize is already in pixels, so no density is applied: 0.25 across a 1920 pixel window
    // gives 480.
    e.x = event.tfinger.x * static_cast<float>(width);
    e.y = event.tfinger.y * static_cast<float>(height);
    DispatchTouch(e);
  }

  SDLWindowedAppContext& sdl_context_;
  SDL_Window* window_ = nullptr;
  SDL_WindowID window_id_ = 0;
  // 0 means that no handler is registered.
  std::uint64_t handler_id_ = 0;
};

}  // namespace

// Returns a window that is not open yet; the native one is made when Open is called. The result is
// null if the context is not an SDL one, the video subsystem is not running or a dimension is not
// positive.
std::unique_ptr<Window> Window::Create(WindowedAppContext& context, std::string_view title, int width, int height) {
  auto* sdl_context = dynamic_cast<SDLWindowedAppContext*>(&context);
  if (!sdl_context || SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    GetLogger("core")->error("A window needs an initialised SDL application context");
    return nullptr;
  }
  if (width <= 0 || height <= 0) {
    GetLogger("core")->error("A window of {} x {} cannot be made", width, height);
    return nullptr;
  }
  return std::make_unique<SDLWindow>(*sdl_context, title, width, height);
}

}  // namespace kuv::ui
