#pragma once

// The input driver that connects the window's keyboard and mouse events to
// the keyboard-and-mouse state and captures the mouse for mouse look. The
// runtime polls it with every controller read; it never gives controller
// input itself (the guest gets keys and mouse through the merge and aim
// overrides) and uses the polls to keep focus and capture current. Window
// events and capture changes run on the UI thread; polls on guest threads.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kuv/input/input_driver.h"
#include "kuv/ui/window.h"
#include "kuv/ui/window_listener.h"

namespace qel {

class NativeKbmDriver final : public kuv::input::InputDriver,
                              public kuv::ui::WindowInputListener,
                              public kuv::ui::WindowListener {
 public:
  static constexpr std::uint32_t kDeviceId = 0x4B424D4E;
  // Above the overlays': every key release reaches the state, also while a
  // menu takes the keyboard.
  static constexpr int kWindowZOrder = 100;

  NativeKbmDriver();
  ~NativeKbmDriver() override;

  void EnumerateDevices(std::vector<kuv::input::DeviceInfo>& devices) override;
  std::uint32_t GetDeviceState(std::uint32_t device_id, kuv::input::InputState* out) override;
  std::uint32_t GetCapabilities(std::uint32_t device_id, kuv::input::Capabilities* out) override;
  std::uint32_t SetVibration(std::uint32_t device_id, const kuv::input::Vibration& vibration) override;
  std::uint32_t GetKeystroke(std::uint32_t device_id, kuv::input::Keystroke* out) override;
  void AttachToWindow(kuv::ui::Window* window) override;

  void OnKeyDown(kuv::ui::KeyEvent& e) override;
  void OnKeyUp(kuv::ui::KeyEvent& e) override;
  void OnMouseDown(kuv::ui::MouseEvent& e) override;
  void OnMouseMove(kuv::ui::MouseEvent& e) override;
  void OnMouseUp(kuv::ui::MouseEvent& e) override;

  void OnClosing(kuv::ui::UIEvent& e) override;
  void OnGotFocus(kuv::ui::UIEvent& e) override;
  void OnLostFocus(kuv::ui::UIEvent& e) override;

  // A host menu opened (UI thread): the attached driver lets the mouse go
  // and the state loses focus.
  static void ReleaseActiveForMenu();

  // Stores what the poll wants and queues one apply step on the UI thread,
  // unless one is queued already (it reads the newest wish when it runs).
  void QueueMouseCaptureUpdate(bool wanted);
  // UI thread.
  void ApplyMouseCaptureFromUIThread();
  void DetachFromWindow() override;

  bool capture_active() const { return capture_active_; }
  bool pointer_locked() const { return pointer_locked_; }

 private:
  kuv::ui::Window* AttachedWindow();
  void ReleaseMouseCapture(kuv::ui::Window* window);
  void RecenterCursor(kuv::ui::Window* window, std::int32_t x, std::int32_t y);

  std::mutex mutex_;
  kuv::ui::Window* window_ = nullptr;
  std::int32_t last_x_ = 0;
  std::int32_t last_y_ = 0;
  bool capture_active_ = false;
  bool pointer_locked_ = false;
  kuv::ui::CursorVisibility saved_cursor_visibility_ = kuv::ui::CursorVisibility::kVisible;
  std::atomic<bool> capture_wanted_{false};
  std::atomic<bool> capture_update_queued_{false};
  std::atomic<bool> window_focused_{true};
};

}  // namespace qel
