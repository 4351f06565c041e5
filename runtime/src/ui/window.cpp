/*
 * Implements the platform-independent half of a window: its stored properties, its life cycle and
 * the delivery of events to listeners. A derived class supplies the native calls and feeds events
 * in through the Notify and Dispatch methods. Window listeners are all told of an event in the
 * order they were added, while input listeners are asked from the highest z order down until one
 * marks the event handled. Property setters store the value first and touch the native window only
 * if it is open, so values set earlier are there for OpenNative to read.
 */
#include "kuv/ui/window.h"

#include <algorithm>

namespace kuv::ui {

Window::Window(WindowedAppContext& context, std::string_view title, int width, int height)
    : context_(context), title_(title), requested_width_(width), requested_height_(height) {}

void Window::SetTitle(std::string_view title) {
  title_ = title;
  if (IsOpen()) ApplyTitle();
}

void Window::SetFullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_) return;
  fullscreen_ = fullscreen;
  if (IsOpen()) ApplyFullscreen();
}

void Window::SetCursorVisibility(CursorVisibility visibility) {
  cursor_visibility_ = visibility;
  if (IsOpen()) ApplyCursorVisibility();
}

// Some window systems report a failure with a text that means success. Such a text is replaced,
// alone or as a tail: "Create failed: Success" becomes "Create failed (the window system gave no
// reason)".
std::string WindowSystemReason(std::string_view error) {
  constexpr std::string_view kNoReason = "the window system gave no reason";
  for (const std::string_view success : {"Success", "The operation completed successfully."}) {
    if (error == success) return std::string(kNoReason);
    const std::string tail = ": " + std::string(success);
    if (error.ends_with(tail)) {
      return std::string(error.substr(0, error.size() - tail.size())) + " (" + std::string(kNoReason) + ")";
    }
  }
  if (error.empty()) return std::string(kNoReason);
  return std::string(error);
}

bool Window::Open() {
  if (IsOpen()) return true;
  open_failure_.clear();
  if (!OpenNative(open_failure_)) {
    // Callers that read the failure text after a false result find some reason there.
    if (open_failure_.empty()) open_failure_ = WindowSystemReason({});
    return false;
  }
  // Set before the listeners are called, so that a RequestClose from OnOpened is not turned away.
  phase_ = Phase::kOpen;
  ForEachListener([](WindowListener& listener, UIEvent& e) { listener.OnOpened(e); });
  return true;
}

void Window::RequestClose() {
  if (phase_ != Phase::kOpen) return;
  bool agreed = true;
  // The call stands left of the && so that each listener is asked even after another has refused.
  ForEachListener([&](WindowListener& listener, UIEvent& e) { agreed = listener.OnCloseRequested(e) && agreed; });
  // A listener may itself have called RequestClose and finished closing, so the phase is tested
  // again to avoid closing twice.
  if (!agreed || phase_ != Phase::kOpen) return;
  // With the phase at kClosing, a RequestClose made from OnClosing returns at once. The native
  // window still exists during OnClosing and is gone by OnClosed.
  phase_ = Phase::kClosing;
  ForEachListener([](WindowListener& listener, UIEvent& e) { listener.OnClosing(e); });
  DestroyNative();
  phase_ = Phase::kClosed;
  ForEachListener([](WindowListener& listener, UIEvent& e) { listener.OnClosed(e); });
}

void Window::AddListener(WindowListener* listener) {
  if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
}

void Window::RemoveListener(WindowListener* listener) { std::erase(listeners_, listener); }

void Window::AddInputListener(WindowInputListener* listener, int z_order) {
  if (!listener) return;
  // Adding a listener again moves it to the new z order instead of giving it a second entry.
  RemoveInputListener(listener);
  // Finds the first entry with a strictly lower z order, so equals keep the order they were added
  // in. With 10, 5 and 0 present, a new 5 goes between the old 5 and the 0.
  const auto position = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                                     [z_order](const InputListenerEntry& entry) { return entry.z_order < z_order; });
  input_listeners_.insert(position, {listener, z_order});
}

void Window::RemoveInputListener(WindowInputListener* listener) {
  std::erase_if(input_listeners_, [listener](const InputListenerEntry& entry) { return entry.listener == listener; });
}

// Listeners may add or remove listeners while they are called: iterate over
// a copy and skip those that are gone by their turn.
template <typename Call>
void Window::ForEachListener(Call call) {
  const std::vector<WindowListener*> snapshot = listeners_;
  for (WindowListener* listener : snapshot) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
    // A fresh event for each listener, so nothing one listener sets in it reaches the next.
    UIEvent e;
    e.window = this;
    call(*listener, e);
  }
}

// Here the listeners share one event, unlike in ForEachListener, so that handled can stop the
// walk. An event that arrives already handled reaches no listener.
template <typename Event, typename Call>
void Window::ForEachInputListener(Event& e, Call call) {
  e.window = this;
  const std::vector<InputListenerEntry> snapshot = input_listeners_;
  for (const InputListenerEntry& entry : snapshot) {
    if (e.handled) return;
    // Compares the listener alone, so one that was added again at another z order during the walk
    // still gets its turn.
    const bool present = std::any_of(input_listeners_.begin(), input_listeners_.end(),
                                     [&](const InputListenerEntry& other) { return other.listener == entry.listener; });
    if (present) call(*entry.listener, e);
  }
}

void Window::NotifyResize() {
  ForEachListener([](WindowListener& listener, UIEvent& e) { listener.OnResize(e); });
}

void Window::NotifyDpiChanged() {
  ForEachListener([](WindowListener& listener, UIEvent& e) { listener.OnDpiChanged(e); });
}

void Window::NotifyFocus(bool focused) {
  ForEachListener([focused](WindowListener& listener, UIEvent& e) {
    if (focused) {
      listener.OnGotFocus(e);
    } else {
      listener.OnLostFocus(e);
    }
  });
}

void Window::NotifyMonitorChanged() {
  ForEachListener([](WindowListener& listener, UIEvent& e) { listener.OnMonitorChanged(e); });
}

void Window::NotifyVisibilityChanged() {
  ForEachListener([](WindowListener& listener, UIEvent& e) { listener.OnVisibilityChanged(e); });
}

void Window::DispatchKeyDown(KeyEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, KeyEvent& event) { listener.OnKeyDown(event); });
}

void Window::DispatchKeyUp(KeyEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, KeyEvent& event) { listener.OnKeyUp(event); });
}

void Window::DispatchKeyChar(KeyEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, KeyEvent& event) { listener.OnKeyChar(event); });
}

void Window::DispatchMouseDown(MouseEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, MouseEvent& event) { listener.OnMouseDown(event); });
}

void Window::DispatchMouseMove(MouseEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, MouseEvent& event) { listener.OnMouseMove(event); });
}

void Window::DispatchMouseUp(MouseEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, MouseEvent& event) { listener.OnMouseUp(event); });
}

void Window::DispatchMouseWheel(MouseEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, MouseEvent& event) { listener.OnMouseWheel(event); });
}

void Window::DispatchTouch(TouchEvent& e) {
  ForEachInputListener(e, [](WindowInputListener& listener, TouchEvent& event) { listener.OnTouchEvent(event); });
}

}  // namespace kuv::ui
