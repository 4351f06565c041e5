/*
 * Runs the steps of the application base and of QelvaneApp one at a time, without a window system,
 * and checks the answers, the logged texts and the exit code. PlainContext takes the place of the
 * UI loop, and StepApp opens the steps and makes chosen ones fail. Options set by name outlive a
 * test's objects, so the tests reset them at the end. A LogCapture has to exist before the step
 * whose text it checks. The last test covers the choice of the hard exit route from a system name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "kuv/cvar.h"
#include "kuv/status.h"
#include "kuv/system/graphics_system.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "kuv/ui/windowed_app_context.h"
#include "kuv_app.h"
#include "kuv_hard_exit.h"
#include "qelvane_app.h"
#include "qelvane_image.h"
#include "runtime_test_image.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace kuv {
namespace {

// No SDL behind it, so no window can be made on it.
class PlainContext final : public ui::WindowedAppContext {
 public:
  bool Initialize() override { return true; }
  int RunMainMessageLoop() override { return 0; }
  // Only counts, as there is no loop to end; the module waiter test reads the count.
  void QuitFromUIThread() override { ++quits; }

  int quits = 0;

 protected:
  // Empty because RunMainMessageLoop returns at once, so there is no waiting loop to wake.
  void NotifyUILoopOfPendingFunctions() override {}
};

class FailingGraphics final : public system::IGraphicsSystem {
 public:
  // The start-up table expects this status in the log as C0000017, in hex without the prefix.
  std::uint32_t SetupPresentation(ui::WindowedAppContext&) override { return 0xC0000017; }
  ui::Presenter* presenter() override { return nullptr; }
  system::GraphicsUIProvider* ui_provider() override { return nullptr; }
  void InitializeShaderStorage(const std::filesystem::path&, std::uint32_t, bool) override {}
};

class StepApp final : public KuvApp {
 public:
  StepApp(ui::WindowedAppContext& context, const PPCImageInfo& image) : KuvApp(context, "kuvtest", image, "") {}
  using KuvApp::ConstructRuntime;
  using KuvApp::SetupPresentation;
  // Runs the waiter on the calling thread, so that EXPECT_NO_THROW can see an exception leaving
  // it.
  static void WaitForModule(StepApp& app, system::object_ref<system::XThread> thread) {
    RunModuleWaiter(&app, std::move(thread));
  }

  bool give_failing_graphics = false;
  bool module_exit_throws = false;

 protected:
  void OnModuleExited(system::XThread&) override {
    if (module_exit_throws) {
      // The what() of a system_error also carries the error code's own text, so the test matches
      // the message only up to the words given here.
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "module exit hook");
    }
  }
  void OnPreSetup(RuntimeConfig& config) override {
    // With the flag off, config goes through unchanged, so the other rows keep the graphics choice
    // of the base.
    if (give_failing_graphics) config.graphics_system = std::make_unique<FailingGraphics>();
  }
};

// Each failure row of the start-up steps: its text, whether it also goes to
// a message box, and the answer false.
TEST(KuvAppStartup, EveryFailureRowLogsItsTextAndAnswersFalse) {
  // With boxes off, the text of a box goes to the log behind "Message box: ", which is how the
  // loop below can tell whether one was asked for.
  ASSERT_TRUE(cvar::SetFlagByName("message_boxes", "false"));
  qel::test::TempDir dir;
  // The two folders fail at different points: empty_game has no default.xex at all, bad_game has
  // one that is refused when it is loaded.
  std::filesystem::create_directories(dir.path() / "empty_game");
  std::filesystem::create_directories(dir.path() / "bad_game");
  std::ofstream(dir.path() / "bad_game" / "default.xex") << "not an image";
  const std::filesystem::path demo_game = QELVANE_DEMO_GAME_DIR;

  struct Case {
    const char* what;
    std::function<bool(StepApp&)> step;
    std::string text;
    bool box;
    // The default lets a row leave the image out; only the "runtime setup" and "run-time heap"
    // rows give their own.
    PPCImageInfo image = qel::demo::kImageInfo;
  };
  // The inner lambda keeps its own copy of the path, because the step runs later, in the loop over
  // the rows.
  auto runtime_with = [](std::filesystem::path game) {
    return [game](StepApp& app) {
      PathConfig paths;
      paths.game_data_root = game;
      return app.ConstructRuntime(paths);
    };
  };
  PPCImageInfo no_code = qel::demo::kImageInfo;
  // With a code size of zero the set-up itself fails. The row uses empty_game, and the missing
  // default.xex there is not what gets reported, so this check comes before the search for the
  // image.
  no_code.code_size = 0;
  PPCImageInfo with_heap = qel::demo::kImageInfo;
  with_heap.uses_kuvcrt_heap = 1;
  const Case cases[] = {
      {"no GPU plugin",
       [](StepApp& app) {
         // Set and reset inside the step, so that the presentation rows after it do not see the
         // changed plugin.
         EXPECT_TRUE(cvar::SetFlagByName("gpu_plugin", "xenos"));
         const bool answer = app.SetupPresentation();
         cvar::ResetToDefault("gpu_plugin");
         return answer;
       },
       "Failed to load GPU plugin 'xenos'. See log for details.", true},
      {"graphics presentation",
       [](StepApp& app) {
         app.give_failing_graphics = true;
         return app.SetupPresentation();
       },
       "Graphics presentation setup failed: C0000017", false},
      {"no window", [](StepApp& app) { return app.SetupPresentation(); }, "Failed to create window", false},
      {"no game folder given", runtime_with({}), "--game_data_root was not provided.", true},
      {"game folder missing", runtime_with(dir.path() / "nowhere"),
       "--game_data_root does not exist: " + (dir.path() / "nowhere").string(), true},
      {"runtime setup", runtime_with(dir.path() / "empty_game"), "Runtime setup failed: C0000001", false, no_code},
      {"no entry image", runtime_with(dir.path() / "empty_game"),
       "Entrypoint XEX not found: " + (dir.path() / "empty_game" / "default.xex").string(), true},
      {"image refused", runtime_with(dir.path() / "bad_game"),
       "Failed to load XEX (game:\\default.xex): not an XEX2 image (C000007B)", true},
      {"run-time heap", runtime_with(demo_game), "Failed to initialize kuvcrt heap", false, with_heap},
  };
  // Matters to the "run-time heap" row, which pairs this size with an image whose heap flag is set
  // and expects the heap to be refused.
  ASSERT_TRUE(cvar::SetFlagByName("kuvcrt_heap_size_mb", "2048"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture, context and app for each row, so that a message from one row cannot satisfy
    // the next.
    qel::test::LogCapture log;
    PlainContext context;
    StepApp app(context, c.image);
    EXPECT_FALSE(c.step(app));
    // The line break makes the match reach the end of the line, so a message with more text after
    // it fails.
    EXPECT_TRUE(log.Contains(c.text + "\n")) << log.Text();
    // Compared as two booleans, so a row marked false also fails when a box was asked for.
    EXPECT_EQ(log.Contains("Message box: " + c.text + "\n"), c.box) << log.Text();
    app.OnDestroy();
  }
  cvar::ResetToDefault("kuvcrt_heap_size_mb");
  cvar::ResetToDefault("message_boxes");
}

// The waiter is a thread of its own: an exception leaving it would end the
// process without a word.
TEST(KuvAppModuleWaiter, AFailureAfterTheModuleEndedIsLoggedAndTheLoopStillEnds) {
  // Declared before the thread handle and the app, so it is destroyed after them.
  Runtime runtime{"game", "user", "update", "cache", "metadata"};
  ASSERT_EQ(qel::test::SetUpTestRuntime(runtime), kStatusSuccess);
  system::XThread::CreateParams params;
  // The empty body lets the thread end at once, and the waiter goes on to OnModuleExited.
  params.host_entry = [](PPCContext&, std::uint8_t*) {};
  system::object_ref<system::XThread> thread = system::XThread::Create(*runtime.kernel_state(), std::move(params));
  ASSERT_TRUE(thread);
  thread->Resume();

  qel::test::LogCapture log;
  PlainContext context;
  StepApp app(context, qel::demo::kImageInfo);
  app.module_exit_throws = true;
  EXPECT_NO_THROW(StepApp::WaitForModule(app, std::move(thread)));
  EXPECT_TRUE(log.Contains("Module waiter failed: module exit hook")) << log.Text();
  // Exactly one: the quit is neither lost to the exception nor asked for a second time while it is
  // handled.
  EXPECT_EQ(context.quits, 1);
}

}  // namespace
}  // namespace kuv

namespace qel {

// Stays outside the unnamed namespace, since a friend declaration in another file could not name
// it there.
class QelvaneAppTestAccess {
 public:
  static std::optional<kuv::PathConfig> FinalizePaths(QelvaneApp& app, const kuv::PathConfig& paths,
                                                      std::function<void(kuv::PathConfig)> resume) {
    return app.OnFinalizePaths(paths, std::move(resume));
  }
  static int ClosingExitCode(const QelvaneApp& app) { return app.closing_exit_code(); }
  static bool SetupPresentation(QelvaneApp& app) { return app.SetupPresentation(); }
};

namespace {

// Without an ImGui drawer no settings dialog can open, so nothing would ever
// start the game: the start goes on at once instead.
TEST(QelvaneAppStart, SettingsFirstWithoutADrawerStartsTheGameAtOnce) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("settings", "true"));
  ASSERT_TRUE(kuv::cvar::SetFlagByName("game_data_root", QELVANE_DEMO_GAME_DIR));
  test::LogCapture log;
  kuv::PlainContext context;
  {
    // The inner scope destroys the app while the context and the capture still exist, and before
    // the options are reset.
    QelvaneApp app(context);
    int resumed = 0;
    // The PathConfig passed in is empty, so the folder in the answer has to come from the
    // game_data_root option set above.
    const std::optional<kuv::PathConfig> paths =
        QelvaneAppTestAccess::FinalizePaths(app, kuv::PathConfig{}, [&](kuv::PathConfig) { ++resumed; });
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->game_data_root, std::filesystem::path(QELVANE_DEMO_GAME_DIR));
    // The paths were returned directly, so a call of resume as well would be a second answer to
    // the same start.
    EXPECT_EQ(resumed, 0);
    EXPECT_TRUE(log.Contains("QELVANE: game folder " + paths->game_data_root.string())) << log.Text();
    app.OnDestroy();
  }
  kuv::cvar::ResetToDefault("settings");
  kuv::cvar::ResetToDefault("game_data_root");
}

// No window system to open the window on: the message says so, with the
// display hint and no GPU hint.
TEST(QelvaneAppStart, AStartWithoutADisplayGivesTheDisplayText) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("message_boxes", "false"));
  // With this backend chosen both GPU hints are looked for below, and neither may appear.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_scene_backend", "d3d11"));
  test::LogCapture log;
  kuv::PlainContext context;
  {
    QelvaneApp app(context);
    EXPECT_FALSE(QelvaneAppTestAccess::SetupPresentation(app));
    EXPECT_TRUE(
        log.Contains("QELVANE could not start: The game window or the renderer could not be created:\n\nThe "
                     "window could not be created: no window system is available." +
                     std::string(kDisplayHint)))
        << log.Text();
    EXPECT_FALSE(log.Contains(std::string(kGpuHint))) << log.Text();
    EXPECT_FALSE(log.Contains(std::string(kD3D11GpuHint))) << log.Text();
    app.OnDestroy();
  }
  kuv::cvar::ResetToDefault("qel_native_scene_backend");
  kuv::cvar::ResetToDefault("message_boxes");
}

// A file-system error while the paths are chosen becomes the start-up
// failure message instead of an exception out of the initialise step.
TEST(QelvaneAppStart, AFileSystemErrorIsReportedAsAStartFailure) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("message_boxes", "false"));
  test::LogCapture log;
  const std::filesystem::filesystem_error error("exists", std::filesystem::path("Z:/locked/qelvane.toml"),
                                                std::make_error_code(std::errc::permission_denied));
  // Starts as true, so the false checked below can only come from the call.
  bool answer = true;
  EXPECT_NO_THROW(answer = RunReportingFileSystemErrors([&]() -> bool { throw error; }));
  EXPECT_FALSE(answer);
  EXPECT_TRUE(log.Contains("QELVANE could not start: ")) << log.Text();
  // Compared with what() of the same error object, because its wording differs between standard
  // libraries.
  EXPECT_TRUE(log.Contains(error.what())) << log.Text();
  // A step that does not throw has its own answer handed back.
  EXPECT_TRUE(RunReportingFileSystemErrors([] { return true; }));
  kuv::cvar::ResetToDefault("message_boxes");
}

// The window's close ends the process with this code: a stopped renderer
// must not look like a normal end.
TEST(QelvaneAppStart, ARendererStopMakesTheCloseEndWithCodeThree) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("message_boxes", "false"));
  test::LogCapture log;
  kuv::PlainContext context;
  {
    QelvaneApp app(context);
    EXPECT_EQ(QelvaneAppTestAccess::ClosingExitCode(app), 0);
    app.ReportRendererStopped("the device was removed");
    // The code follows the app's state: 0 until a stop is reported, 3 from then on.
    EXPECT_EQ(QelvaneAppTestAccess::ClosingExitCode(app), 3);
    EXPECT_TRUE(log.Contains("QELVANE - the renderer stopped: ")) << log.Text();
    app.OnDestroy();
  }
  kuv::cvar::ResetToDefault("message_boxes");
}

// Only on a Linux host does the hard exit leave TerminateProcess, whose
// ending under Wine runs every other thread's exit handlers.
TEST(HardExitRouteTest, EndsEveryThreadAtOnceOnlyOnALinuxHost) {
  struct Case {
    const char* sysname;
    kuv::HardExitRoute route;
  };
  // "Linux2" shows that the whole name is compared and not just its start. A null name takes the
  // TerminateProcess route, and the failure text labels it Windows.
  for (const Case& c :
       {Case{nullptr, kuv::HardExitRoute::kTerminateProcess}, Case{"Linux", kuv::HardExitRoute::kLinuxExitGroup},
        Case{"Darwin", kuv::HardExitRoute::kTerminateProcess}, Case{"FreeBSD", kuv::HardExitRoute::kTerminateProcess},
        Case{"Linux2", kuv::HardExitRoute::kTerminateProcess}}) {
    EXPECT_EQ(kuv::ChooseHardExitRoute(c.sysname), c.route) << (c.sysname ? c.sysname : "Windows");
  }
}

}  // namespace
}  // namespace qel
