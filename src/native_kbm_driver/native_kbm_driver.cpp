/*
 * Carries window key and mouse events into the keyboard-and-mouse state, while presenting itself
 * as a connected pad whose own state is blank. Each GetDeviceState poll decides whether the game
 * accepts input and whether the mouse should be captured; the capture is then applied in a
 * deferred UI-thread step. Losing focus, opening a menu or detaching gives the cursor back. The
 * mutex guards the window pointer; the capture state and last cursor position are used without it,
 * so code touching them belongs on the UI thread.
 */
#include "native_kbm_driver/native_kbm_driver.h"

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/ui/windowed_app_context.h"
#include "menu/menu_input_gate.h"
#include "native_kbm/kbm_options.h"
#include "native_kbm/kbm_state.h"

namespace qel {
namespace {

// The driver attached last, which lets ReleaseActiveForMenu work without an instance.
std::atomic<NativeKbmDriver*> g_active_driver{nullptr};

// Window event buttons 1, 2, 3 are left, right, middle; -1 for the others.
int StateButton(int event_button) { return event_button >= 1 && event_button <= 3 ? event_button - 1 : -1; }

}  // namespace

NativeKbmDriver::NativeKbmDriver() : InputDriver(kWindowZOrder) {}

// Detaches first, so the window keeps no listener pointer to a destroyed driver.
NativeKbmDriver::~NativeKbmDriver() { DetachFromWindow(); }

void NativeKbmDriver::EnumerateDevices(std::vector<kuv::input::DeviceInfo>& devices) {
  if (!kbm::IsEnabled()) return;
  devices.push_back({kDeviceId, "Keyboard and mouse (native)", "qel-native-kbm", true});
}

std::uint32_t NativeKbmDriver::GetDeviceState(std::uint32_t device_id, kuv::input::InputState* out) {
  if (device_id != kDeviceId || !kbm::IsEnabled()) return kuv::input::kErrorDeviceNotConnected;
  bool wanted = false;
  // Input is accepted only with the window focused and no menu holding the gate. In the other
  // cases SetFocus(false) also lets go of held keys, so none stays pressed behind a menu.
  if (IsActive() && window_focused_.load()) {
    const bool menu_open = MenuInputGate::Instance().State() == MenuGateState::kHeld;
    kbm::SetFocus(!menu_open);
    wanted = !menu_open && kbm::MouseLookActive();
  } else {
    kbm::SetFocus(false);
  }
  QueueMouseCaptureUpdate(wanted);
  if (out != nullptr) *out = {};
  return kuv::input::kErrorSuccess;
}

std::uint32_t NativeKbmDriver::GetCapabilities(std::uint32_t device_id, kuv::input::Capabilities* out) {
  if (device_id != kDeviceId || !kbm::IsEnabled()) return kuv::input::kErrorDeviceNotConnected;
  if (out != nullptr) {
    *out = {};
    out->type = 1;
    out->sub_type = 1;
    out->gamepad.buttons = 0xFFFF;
  }
  return kuv::input::kErrorSuccess;
}

std::uint32_t NativeKbmDriver::SetVibration(std::uint32_t, const kuv::input::Vibration&) {
  return kuv::input::kErrorSuccess;
}

std::uint32_t NativeKbmDriver::GetKeystroke(std::uint32_t, kuv::input::Keystroke*) { return kuv::input::kErrorEmpty; }

void NativeKbmDriver::AttachToWindow(kuv::ui::Window* window) {
  if (window == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    // The lock ends before the window is called, so a listener callback can take it through
    // AttachedWindow.
    window_ = window;
  }
  g_active_driver.store(this);
  window->AddInputListener(this, window_z_order());
  window->AddListener(this);
}

kuv::ui::Window* NativeKbmDriver::AttachedWindow() {
  std::lock_guard lock(mutex_);
  return window_;
}

void NativeKbmDriver::QueueMouseCaptureUpdate(bool wanted) {
  // Stored before the queue check, so a step already waiting picks up the newest wish and many
  // polls share one step.
  capture_wanted_.store(wanted);
  bool expected = false;
  if (!capture_update_queued_.compare_exchange_strong(expected, true)) return;
  std::lock_guard lock(mutex_);
  // The call has to be deferred: run at once, the step would lock mutex_ a second time through
  // AttachedWindow.
  const bool queued = window_ != nullptr && window_->app_context().CallInUIThreadDeferred([this] {
    // Cleared before applying, so a wish that changes meanwhile queues another step instead of
    // being lost.
    capture_update_queued_.store(false);
    ApplyMouseCaptureFromUIThread();
  });
  // With nothing queued, a flag left set would keep every later poll from queueing a step.
  if (!queued) capture_update_queued_.store(false);
}

void NativeKbmDriver::ApplyMouseCaptureFromUIThread() {
  kuv::ui::Window* window = AttachedWindow();
  const bool wanted = capture_wanted_.load();
  if (window == nullptr || wanted == capture_active_) return;
  if (!wanted) {
    ReleaseMouseCapture(window);
    return;
  }
  capture_active_ = true;
  // Saved before hiding, because ReleaseMouseCapture restores this value.
  saved_cursor_visibility_ = window->GetCursorVisibility();
  window->SetCursorVisibility(kuv::ui::CursorVisibility::kHidden);
  window->CaptureMouse();
  pointer_locked_ = window->SetRelativePointer(true);
  if (!pointer_locked_) {
    if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
      core->warn("Native K/M: pointer lock unavailable, mouse aim falls back to recentering the cursor");
    }
  }
}

void NativeKbmDriver::ReleaseMouseCapture(kuv::ui::Window* window) {
  // Makes repeated releases harmless: without the check, a second one would put back an old cursor
  // visibility.
  if (!capture_active_ || window == nullptr) return;
  capture_active_ = false;
  window->SetCursorVisibility(saved_cursor_visibility_);
  window->SetRelativePointer(false);
  pointer_locked_ = false;
  window->ReleaseMouse();
}

void NativeKbmDriver::ReleaseActiveForMenu() {
  NativeKbmDriver* driver = g_active_driver.load();
  if (driver == nullptr) return;
  kuv::ui::Window* window = driver->AttachedWindow();
  if (window == nullptr) return;
  // Cleared before the release, so an apply step still in the queue does not capture the mouse
  // again.
  driver->capture_wanted_.store(false);
  driver->ReleaseMouseCapture(window);
  kbm::SetFocus(false);
}

void NativeKbmDriver::DetachFromWindow() {
  kuv::ui::Window* window = AttachedWindow();
  if (window == nullptr) return;
  kuv::ui::WindowedAppContext& context = window->app_context();
  // The pointer is cleared first, so later polls queue nothing; the captured local still serves to
  // release the mouse and remove the listeners.
  const auto detach = [this, window, &context] {
    {
      std::lock_guard lock(mutex_);
      window_ = nullptr;
    }
    NativeKbmDriver* self = this;
    // Clears the global only if it still names this driver, leaving one attached later in place.
    g_active_driver.compare_exchange_strong(self, nullptr);
    // A queued apply step runs now, finds no window and does nothing, so
    // none can run after the detach.
    if (capture_update_queued_.load()) context.ExecutePendingFunctionsFromUIThread(false);
    ReleaseMouseCapture(window);
    window->RemoveInputListener(this);
    window->RemoveListener(this);
  };
  // If the context refuses the call, the same steps run on this thread, so the listeners still
  // come off.
  if (!context.CallInUIThread(detach)) detach();
}

void NativeKbmDriver::OnKeyDown(kuv::ui::KeyEvent& e) {
  if (kbm::IsEnabled() && window_focused_.load()) kbm::SetKey(e.virtual_key, 1);
}

// Unlike a press, a release is taken even when unfocused or disabled, as in OnMouseUp, so a key
// let go then does not stay held.
void NativeKbmDriver::OnKeyUp(kuv::ui::KeyEvent& e) { kbm::SetKey(e.virtual_key, 0); }

void NativeKbmDriver::OnMouseDown(kuv::ui::MouseEvent& e) {
  const int button = StateButton(e.button);
  if (button >= 0 && kbm::IsEnabled() && window_focused_.load()) {
    kbm::SetMouseButton(static_cast<std::uint32_t>(button), 1);
  }
}

void NativeKbmDriver::OnMouseUp(kuv::ui::MouseEvent& e) {
  const int button = StateButton(e.button);
  if (button >= 0) kbm::SetMouseButton(static_cast<std::uint32_t>(button), 0);
}

void NativeKbmDriver::OnMouseMove(kuv::ui::MouseEvent& e) {
  if (!kbm::IsEnabled() || !window_focused_.load()) return;
  if (capture_active_) {
    if (pointer_locked_) {
      kbm::AddMouseDelta(e.dx, e.dy);
    } else {
      kbm::AddMouseDelta(static_cast<float>(e.x - last_x_), static_cast<float>(e.y - last_y_));
    }
  }
  // Kept current without capture too, so the first captured move is measured from the latest known
  // position.
  last_x_ = e.x;
  last_y_ = e.y;
  // Runs after the position is stored, because a warp replaces last_x_ and last_y_ with its
  // landing point.
  if (capture_active_ && !pointer_locked_) RecenterCursor(AttachedWindow(), e.x, e.y);
}

void NativeKbmDriver::RecenterCursor(kuv::ui::Window* window, std::int32_t x, std::int32_t y) {
  if (window == nullptr) return;
  const std::int64_t w = window->GetClientPixelWidth();
  const std::int64_t h = window->GetClientPixelHeight();
  if (w <= 0 || h <= 0) return;
  // Still in the central half: no warp.
  if (std::llabs(x - w / 2) < w / 4 && std::llabs(y - h / 2) < h / 4) return;
  std::int32_t nx = 0;
  std::int32_t ny = 0;
  // Taking over the landing point keeps the warp out of the motion: in a window 800 wide, after a
  // warp from 780 to 400, a move to 405 counts 5, not -375.
  if (window->RecenterCursor(nx, ny)) {
    last_x_ = nx;
    last_y_ = ny;
  }
}

void NativeKbmDriver::OnClosing(kuv::ui::UIEvent&) { DetachFromWindow(); }

void NativeKbmDriver::OnGotFocus(kuv::ui::UIEvent&) { window_focused_.store(true); }

void NativeKbmDriver::OnLostFocus(kuv::ui::UIEvent&) {
  // The flag drops before the clear, so presses handled afterwards are ignored. The clear is
  // needed because key releases may now go to another window.
  window_focused_.store(false);
  capture_wanted_.store(false);
  kbm::ClearInput();
  if (kuv::ui::Window* window = AttachedWindow()) ReleaseMouseCapture(window);
}

}  // namespace qel
