/*
 * Drives the input driver with a fake window and an app context whose queued functions run only
 * when a test asks. That lets a test stop between a poll, which decides whether the mouse should
 * be captured, and the UI thread's turn, which applies it. Window events go the other way, through
 * the driver into the shared keyboard and mouse state, which the tests read with Peek or Drain.
 * The fake window records the capture and pointer calls in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kuv/input/input_system.h"
#include "kuv/ui/window.h"
#include "kuv/ui/windowed_app_context.h"
#include "menu/menu_input_gate.h"
#include "native_kbm/kbm_options.h"
#include "native_kbm/kbm_state.h"
#include "native_kbm_driver/native_kbm_driver.h"
#include "test_support/log_capture.h"

namespace qel {
namespace {

using kuv::ui::CursorVisibility;

// The test thread is the UI thread; queued functions run when a test says.
class CountingContext final : public kuv::ui::WindowedAppContext {
 public:
  bool Initialize() override { return true; }
  int RunMainMessageLoop() override { return 0; }
  void QuitFromUIThread() override {}
  // Counts the wake-ups of the UI loop, which shows how often a poll queued work.
  int posts = 0;

 protected:
  void NotifyUILoopOfPendingFunctions() override { ++posts; }
};

// The size matters to the recentering test: at 400 by 200 the centre is (200, 100), and a quarter
// of the size is 100 across and 50 down.
class FakeWindow final : public kuv::ui::Window {
 public:
  explicit FakeWindow(kuv::ui::WindowedAppContext& context) : Window(context, "fake", 400, 200) {}

  void* native_handle() const override { return nullptr; }
  std::uint32_t GetClientPixelWidth() const override { return 400; }
  std::uint32_t GetClientPixelHeight() const override { return 200; }
  std::uint32_t GetDpi() const override { return kBaseDpi; }
  void CaptureMouse() override { calls.push_back("capture"); }
  void ReleaseMouse() override { calls.push_back("release"); }
  bool SetRelativePointer(bool enabled) override {
    calls.push_back(enabled ? "lock" : "unlock");
    // The result says whether the pointer is locked now, so an unlock returns false as well.
    return enabled && lock_available;
  }
  bool RecenterCursor(std::int32_t& x, std::int32_t& y) override {
    calls.push_back("recenter");
    // The position after the warp goes back to the caller, which has to measure the next move from
    // it.
    x = 200;
    y = 100;
    return true;
  }

  // The input helpers use the base class's dispatch, so listeners get the events as they would
  // from a native window.
  void KeyDown(int key) {
    kuv::ui::KeyEvent e;
    e.virtual_key = key;
    DispatchKeyDown(e);
  }
  void KeyUp(int key) {
    kuv::ui::KeyEvent e;
    e.virtual_key = key;
    DispatchKeyUp(e);
  }
  void Button(int button, bool down) {
    kuv::ui::MouseEvent e;
    e.button = button;
    down ? DispatchMouseDown(e) : DispatchMouseUp(e);
  }
  void Move(std::int32_t x, std::int32_t y, float dx = 0.0f, float dy = 0.0f) {
    kuv::ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.dx = dx;
    e.dy = dy;
    DispatchMouseMove(e);
  }
  void Focus(bool focused) { NotifyFocus(focused); }

  bool lock_available = true;
  std::vector<std::string> calls;

 protected:
  bool OpenNative(std::string&) override { return true; }
  void DestroyNative() override {}
  void ApplyTitle() override {}
  void ApplyFullscreen() override {}
  void ApplyCursorVisibility() override {}
};

class NativeKbmDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_qel_kbm_storage_() = true;
    FLAGS_qel_kbm_mouse_look_storage_() = true;
    kbm::ResetKbmStateForTest();
    // A gate left holding by an earlier test would keep the driver from capturing.
    OpenGate();
    window.Open();
    driver = std::make_unique<NativeKbmDriver>();
    driver->AttachToWindow(&window);
  }
  void TearDown() override {
    // The driver goes first, while the window still exists. An apply queued by its last poll may
    // remain and then runs with the driver already gone.
    driver.reset();
    context.ExecutePendingFunctionsFromUIThread(false);
    kbm::ResetKbmStateForTest();
    OpenGate();
  }
  // Starting the release at time 0 puts its deadline in the past, and the two calls after it let
  // the pad side and the keyboard side notice that.
  static void OpenGate() {
    MenuInputGate::Instance().StartRelease(0);
    MenuInputGate::Instance().FilterPad({}, "off", true);
    MenuInputGate::Instance().ShouldSuppressKbm(true);
  }
  std::uint32_t Poll() {
    kuv::input::InputState state;
    // Set to a value other than 0, so that the check below shows the driver wrote the field.
    state.packet_number = 7;
    const std::uint32_t rc = driver->GetDeviceState(NativeKbmDriver::kDeviceId, &state);
    EXPECT_EQ(state.packet_number, 0u);
    return rc;
  }
  // A poll and the UI thread's turn.
  void PollAndApply() {
    Poll();
    context.ExecutePendingFunctionsFromUIThread(false);
  }

  CountingContext context;
  FakeWindow window{context};
  std::unique_ptr<NativeKbmDriver> driver;
};

TEST_F(NativeKbmDriverTest, AnswersOnlyForItsDeviceWhileOn) {
  std::vector<kuv::input::DeviceInfo> devices;
  driver->EnumerateDevices(devices);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, 0x4B424D4Eu);
  EXPECT_EQ(devices[0].name, "Keyboard and mouse (native)");
  EXPECT_EQ(devices[0].key, "qel-native-kbm");
  kuv::input::Capabilities caps;
  EXPECT_EQ(driver->GetCapabilities(NativeKbmDriver::kDeviceId, &caps), 0u);
  EXPECT_EQ(caps.type, 1);
  EXPECT_EQ(caps.sub_type, 1);
  EXPECT_EQ(caps.gamepad.buttons, 0xFFFF);
  EXPECT_EQ(driver->GetCapabilities(1, &caps), 1167u);
  // The state is null here, so the refusal has to come before anything is written to it.
  EXPECT_EQ(driver->GetDeviceState(1, nullptr), 1167u);
  kuv::input::Keystroke key;
  EXPECT_EQ(driver->GetKeystroke(NativeKbmDriver::kDeviceId, &key), 4306u);
  // The option is looked at on each call and not just at construction: the same driver now lists
  // no device and refuses its own id.
  FLAGS_qel_kbm_storage_() = false;
  devices.clear();
  driver->EnumerateDevices(devices);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(driver->GetDeviceState(NativeKbmDriver::kDeviceId, nullptr), 1167u);
  EXPECT_EQ(driver->GetCapabilities(NativeKbmDriver::kDeviceId, &caps), 1167u);
}

TEST_F(NativeKbmDriverTest, KeysAndButtonsReachTheStateAndReleasesAlwaysDo) {
  // Window buttons count from 1 and the state's from 0, so 1 fills slot 0 and 3 fills slot 2.
  // Buttons 4 and 5 have no slot and must not spill into another.
  window.KeyDown('W');
  window.Button(1, true);
  window.Button(3, true);
  window.Button(4, true);
  window.Button(5, true);
  kbm::KbmSnapshot state = kbm::Peek();
  EXPECT_EQ(state.keys['W'], 1);
  EXPECT_EQ(state.buttons[0], 1);
  EXPECT_EQ(state.buttons[2], 1);
  EXPECT_EQ(state.buttons[1], 0);
  // Unfocused: presses are ignored, releases still arrive.
  window.Focus(false);
  window.KeyDown('A');
  window.Focus(true);
  // D goes down with focus, so it is the loss of focus that clears it, and its late release must
  // do no harm.
  window.KeyDown('D');
  window.Focus(false);
  window.KeyDown('S');
  window.KeyUp('D');
  state = kbm::Peek();
  EXPECT_EQ(state.keys['A'], 0);
  EXPECT_EQ(state.keys['S'], 0);
  EXPECT_EQ(state.keys['D'], 0);
  EXPECT_EQ(state.keys['W'], 0);  // the focus loss let go of it
}

TEST_F(NativeKbmDriverTest, ManyPollsQueueOneApplyAndTheNewestWishWins) {
  for (int i = 0; i < 20; ++i) Poll();
  // While an apply is waiting, further polls renew the wish without queueing another one.
  EXPECT_EQ(context.posts, 1);
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_TRUE(driver->capture_active());
  EXPECT_TRUE(driver->pointer_locked());
  EXPECT_EQ(window.GetCursorVisibility(), CursorVisibility::kHidden);
  // The capture comes before the lock. On the way out the release is the last call, checked below.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"capture", "lock"}));
  EXPECT_TRUE(kbm::Peek().focused);
  // Mouse look off: the next poll lets go.
  FLAGS_qel_kbm_mouse_look_storage_() = false;
  PollAndApply();
  EXPECT_FALSE(driver->capture_active());
  EXPECT_EQ(window.GetCursorVisibility(), CursorVisibility::kVisible);
  EXPECT_EQ(window.calls.back(), "release");
}

// The driver learns of the menu when it polls. It then drops focus, which lets go of the held
// keys, and the apply gives up the capture.
TEST_F(NativeKbmDriverTest, AnOpenMenuTakesFocusAndCapture) {
  PollAndApply();
  ASSERT_TRUE(driver->capture_active());
  window.KeyDown('W');
  MenuInputGate::Instance().Hold();
  PollAndApply();
  EXPECT_FALSE(driver->capture_active());
  const kbm::KbmSnapshot state = kbm::Peek();
  EXPECT_FALSE(state.focused);
  EXPECT_EQ(state.keys['W'], 0);
  OpenGate();
  PollAndApply();
  EXPECT_TRUE(driver->capture_active());
  // This static call finds the active driver by itself and works at once, with no poll and no
  // queued function in between.
  NativeKbmDriver::ReleaseActiveForMenu();
  EXPECT_FALSE(driver->capture_active());
  EXPECT_FALSE(kbm::Peek().focused);
}

TEST_F(NativeKbmDriverTest, FocusLossReleasesAtOnce) {
  PollAndApply();
  window.Button(2, true);
  // The focus event alone must release the mouse. The poll below then shows that the capture is
  // not taken back while the window is unfocused.
  window.Focus(false);
  EXPECT_FALSE(driver->capture_active());
  EXPECT_EQ(kbm::Peek().buttons[1], 0);
  PollAndApply();
  EXPECT_FALSE(driver->capture_active());
  EXPECT_FALSE(kbm::Peek().focused);
}

TEST_F(NativeKbmDriverTest, MotionCountsOnlyWhileCaptured) {
  window.Move(10, 10, 5.0f, 5.0f);
  EXPECT_EQ(kbm::Drain().mouse_dx, 0.0f);
  PollAndApply();
  // With the pointer locked the event's own deltas count. The change of position, 10 and 20, must
  // not be used.
  window.Move(20, 30, 7.0f, -2.0f);
  const kbm::KbmSnapshot state = kbm::Drain();
  EXPECT_EQ(state.mouse_dx, 7.0f);
  EXPECT_EQ(state.mouse_dy, -2.0f);
}

TEST_F(NativeKbmDriverTest, WithoutPointerLockTheCursorIsRecentredOutsideTheCentralHalf) {
  window.lock_available = false;
  qel::test::LogCapture log;
  // Puts the cursor at the centre before the capture, the point from which the first row's 50 and
  // 20 are measured.
  window.Move(200, 100);
  PollAndApply();
  ASSERT_TRUE(driver->capture_active());
  EXPECT_FALSE(driver->pointer_locked());
  EXPECT_TRUE(log.Contains("Native K/M: pointer lock unavailable, mouse aim falls back to recentering the cursor"));
  const struct {
    std::int32_t x, y;
    float dx, dy;
    bool warped;
  } moves[] = {
      {250, 120, 50.0f, 20.0f, false},                                    // |50| < 100 and |20| < 50
      {299, 120, 49.0f, 0.0f, false},  {300, 120, 1.0f, 0.0f, true},      // a quarter out: back to the centre
      {210, 100, 10.0f, 0.0f, false},                                     // measured from the centre
      {210, 150, 0.0f, 50.0f, true},   {190, 90, -10.0f, -10.0f, false},  // from the warped position
  };
  // These events carry no deltas, so the motion comes from the positions. At x = 300 the cursor is
  // 100 from the centre, which reaches the limit and warps it; the move to 210 then counts as 10
  // and not as -90.
  for (const auto& m : moves) {
    // Cleared for each move, so that a recenter from an earlier row is not taken for this one.
    window.calls.clear();
    window.Move(m.x, m.y);
    const kbm::KbmSnapshot state = kbm::Drain();
    EXPECT_EQ(state.mouse_dx, m.dx) << m.x << "," << m.y;
    EXPECT_EQ(state.mouse_dy, m.dy) << m.x << "," << m.y;
    EXPECT_EQ(!window.calls.empty() && window.calls.back() == "recenter", m.warped) << m.x << "," << m.y;
  }
}

TEST_F(NativeKbmDriverTest, ClosingWithAnApplyPendingRunsItFirstAndNoneAfter) {
  Poll();
  ASSERT_EQ(context.posts, 1);
  window.RequestClose();
  EXPECT_FALSE(driver->capture_active());
  // The waiting apply had been asked to capture, but a window that is closing must not be
  // captured.
  EXPECT_TRUE(std::find(window.calls.begin(), window.calls.end(), "capture") == window.calls.end());
  // Polls after the detach queue nothing.
  Poll();
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(context.posts, 1);
  EXPECT_FALSE(driver->capture_active());
  // The driver no longer listens after the detach, so the key does not reach the state.
  window.KeyDown('W');
  EXPECT_EQ(kbm::Peek().keys['W'], 0);
}

// The window goes without telling its listeners; the input system lets its
// drivers go first, so the driver never touches it again.
TEST(NativeKbmDriverSystemTest, TheInputSystemDetachesItBeforeTheWindowGoes) {
  FLAGS_qel_kbm_storage_() = true;
  CountingContext context;
  kuv::input::InputSystem system;
  auto owned = std::make_unique<NativeKbmDriver>();
  // The input system owns the driver from here on; this pointer is only for looking and stays
  // valid while the system lives.
  NativeKbmDriver* driver = owned.get();
  system.AddDriver(std::move(owned));
  {
    FakeWindow window(context);
    window.Open();
    system.AttachWindow(&window);
    kuv::input::InputState state;
    EXPECT_EQ(system.GetState(0, &state), 0u);
    context.ExecutePendingFunctionsFromUIThread(false);
    EXPECT_TRUE(driver->capture_active());
    // The release has to happen inside this call, because the window is destroyed at the end of
    // the block.
    system.AttachWindow(nullptr);
    EXPECT_FALSE(driver->capture_active());
    EXPECT_EQ(window.calls.back(), "release");
  }
  const int posts = context.posts;
  kuv::input::InputState state;
  // A poll without a window still succeeds, but it must not queue work for the UI thread.
  EXPECT_EQ(system.GetState(0, &state), 0u);
  EXPECT_EQ(context.posts, posts);
  // This test has no fixture to clean up, and the state is shared with the tests after it.
  kbm::ResetKbmStateForTest();
}

}  // namespace
}  // namespace qel
