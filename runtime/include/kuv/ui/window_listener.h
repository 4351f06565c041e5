#pragma once

// Listener interfaces of kuv::ui::Window. Every operation does nothing by
// default, so a listener overrides only what it needs.

#include "kuv/ui/key_event.h"
#include "kuv/ui/ui_event.h"

namespace kuv::ui {

class WindowListener {
 public:
  virtual ~WindowListener() = default;

  // The native window exists and is shown.
  virtual void OnOpened(UIEvent& /*e*/) {}
  // The window is closing; the native window still exists. Runs once per
  // close, after every listener agreed in OnCloseRequested.
  virtual void OnClosing(UIEvent& /*e*/) {}
  // Asked before a close (the user's or RequestClose). Any listener
  // answering false vetoes it and the window stays open.
  virtual bool OnCloseRequested(UIEvent& /*e*/) { return true; }
  // The window moved to another display.
  virtual void OnMonitorChanged(UIEvent& /*e*/) {}
  // The window was shown, hidden, minimised or restored.
  virtual void OnVisibilityChanged(UIEvent& /*e*/) {}
  virtual void OnDpiChanged(UIEvent& /*e*/) {}
  // The client size in pixels changed.
  virtual void OnResize(UIEvent& /*e*/) {}
  virtual void OnGotFocus(UIEvent& /*e*/) {}
  virtual void OnLostFocus(UIEvent& /*e*/) {}
  // The native window is gone.
  virtual void OnClosed(UIEvent& /*e*/) {}
};

// Input listeners see events in descending z-order (equal z-orders in the
// order they were added) until one marks the event handled.
class WindowInputListener {
 public:
  virtual ~WindowInputListener() = default;

  virtual void OnKeyDown(KeyEvent& /*e*/) {}
  virtual void OnKeyUp(KeyEvent& /*e*/) {}
  virtual void OnKeyChar(KeyEvent& /*e*/) {}
  virtual void OnMouseDown(MouseEvent& /*e*/) {}
  virtual void OnMouseMove(MouseEvent& /*e*/) {}
  virtual void OnMouseUp(MouseEvent& /*e*/) {}
  virtual void OnMouseWheel(MouseEvent& /*e*/) {}
  virtual void OnTouchEvent(TouchEvent& /*e*/) {}
};

}  // namespace kuv::ui
