/*
 * Drives the window base class and the input system through fakes and checks which calls they make
 * and in what order. A fake window plays the native side and notes what the base asks it to apply,
 * while listeners append their names to a log owned by the case. Comparing the whole log checks
 * order, repeats and omissions at once. Listeners are handed over as plain pointers, and the cases
 * add and remove them between events and in the middle of one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kuv/input/input_system.h"
#include "kuv/ui/window.h"
#include "kuv/ui/windowed_app_context.h"

namespace kuv::ui {
namespace {

// The least a window needs to be constructed. No loop runs: the cases call the window directly,
// and pending functions wake nobody.
class IdleContext final : public WindowedAppContext {
 public:
  bool Initialize() override { return true; }
  int RunMainMessageLoop() override { return 0; }
  void QuitFromUIThread() override {}

 protected:
  void NotifyUILoopOfPendingFunctions() override {}
};

// The base with a pretend native window, so that its bookkeeping can be
// driven directly.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(WindowedAppContext& context) : Window(context, "fake", 320, 200) {}

  // Only whether it is null matters, so the address of a private int will do. The cast is needed
  // because the method is const.
  void* native_handle() const override { return native_ ? const_cast<int*>(&handle_) : nullptr; }
  // Zero until the native window exists, then the size given to the constructor.
  std::uint32_t GetClientPixelWidth() const override { return native_ ? 320 : 0; }
  std::uint32_t GetClientPixelHeight() const override { return native_ ? 200 : 0; }
  std::uint32_t GetDpi() const override { return kBaseDpi; }
  void CaptureMouse() override {}
  void ReleaseMouse() override {}
  bool SetRelativePointer(bool enabled) override { return enabled; }
  bool RecenterCursor(std::int32_t& x, std::int32_t& y) override {
    // The middle of the 320 by 200 client area.
    x = 160;
    y = 100;
    return true;
  }

  // Key and Focus take the place of native events and lead straight into the base's own dispatch.
  void Key(KeyEvent& e) { DispatchKeyDown(e); }
  void Focus(bool focused) { NotifyFocus(focused); }

  bool native_ = false;
  std::vector<std::string> applied;
  // Set: the native window cannot be made, for this reason.
  std::string refusal;

 protected:
  bool OpenNative(std::string& failure) override {
    // A refusal leaves native_ false, so the handle stays null and a later Open can try again.
    if (!refusal.empty()) {
      failure = refusal;
      return false;
    }
    native_ = true;
    return true;
  }
  void DestroyNative() override { native_ = false; }
  // Reads the title back from the base, so the base has to store a new title before it calls this.
  void ApplyTitle() override { applied.push_back("title:" + title()); }
  void ApplyFullscreen() override { applied.push_back(IsFullscreen() ? "fullscreen" : "windowed"); }
  void ApplyCursorVisibility() override { applied.push_back("cursor"); }

 private:
  int handle_ = 0;
};

// Writes "name:event" to a log it doesn't own; several listeners share one log, which shows their
// order relative to each other.
struct RecordingListener final : WindowListener {
  std::vector<std::string>* log;
  std::string name;
  bool allow_close = true;
  RecordingListener(std::vector<std::string>* target, std::string listener_name)
      : log(target), name(std::move(listener_name)) {}
  void OnOpened(UIEvent&) override { log->push_back(name + ":opened"); }
  bool OnCloseRequested(UIEvent& e) override {
    log->push_back(name + ":asked");
    EXPECT_NE(e.window, nullptr);
    return allow_close;
  }
  void OnClosing(UIEvent& e) override {
    log->push_back(name + ":closing");
    // The window must still count as open while closing is announced; OnClosed comes after that.
    EXPECT_TRUE(e.window->IsOpen());
  }
  void OnClosed(UIEvent&) override { log->push_back(name + ":closed"); }
  void OnGotFocus(UIEvent&) override { log->push_back(name + ":focus"); }
};

struct KeyListener final : WindowInputListener {
  std::vector<std::string>* log;
  std::string name;
  bool consume = false;
  Window* window = nullptr;
  KeyListener* remove_on_key = nullptr;
  KeyListener(std::vector<std::string>* target, std::string listener_name)
      : log(target), name(std::move(listener_name)) {}
  // Logs first, then removes, then consumes, so a listener shows up in the log even when it ends
  // the dispatch. Setting remove_on_key requires window to be set as well.
  void OnKeyDown(KeyEvent& e) override {
    log->push_back(name);
    if (remove_on_key) window->RemoveInputListener(remove_on_key);
    if (consume) e.handled = true;
  }
};

TEST(Window, OpensAndClosesThroughItsListeners) {
  IdleContext context;
  FakeWindow window(context);
  std::vector<std::string> log;
  RecordingListener first(&log, "a");
  RecordingListener second(&log, "b");
  window.AddListener(&first);
  window.AddListener(&second);
  // Adding a listener twice must not register it twice: "a" appears once per event in the log
  // below.
  window.AddListener(&first);

  // Before Open the values are only stored. Open doesn't replay them through the Apply methods
  // either, so "title:after" is the single entry later on.
  window.SetTitle("before");
  window.SetFullscreen(true);
  EXPECT_TRUE(window.applied.empty());
  EXPECT_EQ(window.native_handle(), nullptr);
  EXPECT_EQ(window.GetClientPixelHeight(), 0u);
  // With no window open there is nothing to close, so nobody is asked.
  window.RequestClose();
  EXPECT_TRUE(log.empty());

  ASSERT_TRUE(window.Open());
  EXPECT_EQ(window.phase(), Window::Phase::kOpen);
  EXPECT_NE(window.native_handle(), nullptr);
  window.SetTitle("after");
  EXPECT_EQ(window.applied, (std::vector<std::string>{"title:after"}));

  // One refusal is enough to keep the window open, though every listener has been asked. The
  // second request asks them all again, so the earlier yes from "a" is not remembered; then all
  // hear closing before any hears closed.
  second.allow_close = false;
  window.RequestClose();
  EXPECT_TRUE(window.IsOpen());
  second.allow_close = true;
  window.RequestClose();
  EXPECT_EQ(window.phase(), Window::Phase::kClosed);
  EXPECT_FALSE(window.IsOpen());
  EXPECT_EQ(log, (std::vector<std::string>{"a:opened", "b:opened", "a:asked", "b:asked", "a:asked", "b:asked",
                                           "a:closing", "b:closing", "a:closed", "b:closed"}));
}

TEST(Window, AFailedOpenKeepsTheWindowSystemsReason) {
  IdleContext context;
  FakeWindow window(context);
  window.refusal = WindowSystemReason("Couldn't create window: Success");
  EXPECT_FALSE(window.Open());
  // Back to not opened rather than closed, which is what lets the same window open once the
  // refusal is gone. Success also clears the old reason.
  EXPECT_EQ(window.phase(), Window::Phase::kNotOpened);
  EXPECT_EQ(window.open_failure(), "Couldn't create window (the window system gave no reason)");
  window.refusal.clear();
  EXPECT_TRUE(window.Open());
  EXPECT_EQ(window.open_failure(), "");

  // A text that ends in success says nothing about the failure, so that part is replaced and the
  // words before the colon are kept. With nothing before it, or no text at all, the bare phrase
  // remains, without brackets.
  const struct {
    const char* error;
    const char* reason;
  } cases[] = {
      {"Couldn't create window: Access is denied.", "Couldn't create window: Access is denied."},
      {"Couldn't create window: The operation completed successfully.",
       "Couldn't create window (the window system gave no reason)"},
      {"Success", "the window system gave no reason"},
      {"", "the window system gave no reason"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowSystemReason(c.error), c.reason) << c.error;
}

TEST(Window, InputListenersRunByZOrderUntilHandled) {
  IdleContext context;
  FakeWindow window(context);
  std::vector<std::string> log;
  KeyListener low(&log, "low");
  KeyListener high(&log, "high");
  KeyListener middle_first(&log, "middle1");
  KeyListener middle_second(&log, "middle2");
  // Higher z-order runs first, and equal values keep the order they were added in: 64, then the
  // two at 10, then 0.
  window.AddInputListener(&low, 0);
  window.AddInputListener(&middle_first, 10);
  window.AddInputListener(&high, 64);
  window.AddInputListener(&middle_second, 10);

  KeyEvent e;
  window.Key(e);
  EXPECT_EQ(e.window, &window);
  EXPECT_EQ(log, (std::vector<std::string>{"high", "middle1", "middle2", "low"}));

  // A listener that removes a later one during dispatch; then one that consumes.
  log.clear();
  middle_first.window = &window;
  middle_first.remove_on_key = &middle_second;
  high.consume = false;
  // Each dispatch gets a new event, because handled stays set on an event once a listener has
  // consumed it.
  KeyEvent second;
  window.Key(second);
  EXPECT_EQ(log, (std::vector<std::string>{"high", "middle1", "low"}));

  log.clear();
  // middle1 still has remove_on_key set, so it removes middle2 a second time; removing a listener
  // that is no longer there must do nothing.
  middle_first.consume = true;
  KeyEvent third;
  window.Key(third);
  EXPECT_TRUE(third.handled);
  EXPECT_EQ(log, (std::vector<std::string>{"high", "middle1"}));

  log.clear();
  window.RemoveInputListener(&high);
  // low is already registered at 0. Adding it again moves it to 100, so it now runs ahead of
  // middle1, which still consumes the event and ends the log.
  window.AddInputListener(&low, 100);
  KeyEvent fourth;
  window.Key(fourth);
  EXPECT_EQ(log, (std::vector<std::string>{"low", "middle1"}));
}

TEST(Window, ListenerRemovedDuringNotificationIsSkipped) {
  IdleContext context;
  FakeWindow window(context);
  std::vector<std::string> log;
  RecordingListener second(&log, "b");
  struct Remover final : WindowListener {
    Window* window;
    WindowListener* victim;
    void OnGotFocus(UIEvent&) override { window->RemoveListener(victim); }
  } remover;
  remover.window = &window;
  remover.victim = &second;
  // The remover is added first, so it runs before its victim. Had "b" still been called, the log
  // would hold "b:focus".
  window.AddListener(&remover);
  window.AddListener(&second);
  window.Focus(true);
  EXPECT_TRUE(log.empty());
}

// Reports no connected device for any user and only remembers the window it was given.
class AttachingDriver final : public input::InputDriver {
 public:
  void EnumerateDevices(std::vector<input::DeviceInfo>&) override {}
  std::uint32_t GetDeviceState(std::uint32_t, input::InputState*) override { return input::kErrorDeviceNotConnected; }
  std::uint32_t GetCapabilities(std::uint32_t, input::Capabilities*) override {
    return input::kErrorDeviceNotConnected;
  }
  std::uint32_t SetVibration(std::uint32_t, const input::Vibration&) override {
    return input::kErrorDeviceNotConnected;
  }
  std::uint32_t GetKeystroke(std::uint32_t, input::Keystroke*) override { return input::kErrorDeviceNotConnected; }
  void AttachToWindow(Window* window) override { attached = window; }
  Window* attached = nullptr;
};

TEST(Window, InputSystemAttachesEveryDriver) {
  IdleContext context;
  FakeWindow window(context);
  input::InputSystem system;
  auto early = std::make_unique<AttachingDriver>();
  // AddDriver takes ownership, so a plain pointer is kept for the checks; it is good as long as
  // the system lives.
  AttachingDriver* early_driver = early.get();
  system.AddDriver(std::move(early));
  EXPECT_EQ(early_driver->attached, nullptr);
  system.AttachWindow(&window);
  EXPECT_EQ(system.window(), &window);
  EXPECT_EQ(early_driver->attached, &window);
  // The other order: the window is already attached, so AddDriver itself has to pass it on to the
  // new driver.
  auto late = std::make_unique<AttachingDriver>();
  AttachingDriver* late_driver = late.get();
  system.AddDriver(std::move(late));
  EXPECT_EQ(late_driver->attached, &window);
}

}  // namespace
}  // namespace kuv::ui
