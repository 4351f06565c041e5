/*
 * Runs the program's start-up and shut-down sequence against fakes, with no real window, message
 * loop or COM. The fake context and fake app append a word to one shared trace at each step, and a
 * ProgramPlatform of lambdas hands them to RunProgramMain. Comparing the whole trace checks which
 * steps ran and in what order, next to the exit code. Further tests cover the pairing of
 * positional arguments with declared names and the reporting of an exception that escapes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/ui/windowed_app.h"
#include "kuv/ui/windowed_app_context.h"
#include "program_main.h"
#include "test_support/log_capture.h"

namespace qel {
namespace {

using Trace = std::vector<std::string>;

// Holds the trace by reference, so the trace must be declared before the context and outlive it:
// the destructor still writes to it.
class FakeContext final : public kuv::ui::WindowedAppContext {
 public:
  FakeContext(Trace& trace, bool initializes, int loop_result)
      : trace_(trace), initializes_(initializes), loop_result_(loop_result) {}
  ~FakeContext() override { trace_.push_back("context destroyed"); }
  bool Initialize() override {
    trace_.push_back("context initialize");
    return initializes_;
  }
  // Returns at once with the chosen result. The posted lambda captures this, so it has to run
  // before the context is destroyed; the traces expect it right after "loop" and ahead of "app
  // destroy".
  int RunMainMessageLoop() override {
    trace_.push_back("loop");
    // A function posted during the run and still queued when the loop ends.
    CallInUIThreadDeferred([this] { trace_.push_back("pending function"); });
    return loop_result_;
  }
  void QuitFromUIThread() override {}

 protected:
  // There is no real loop to wake, so a posted function simply stays queued until the queue is
  // drained.
  void NotifyUILoopOfPendingFunctions() override {}

 private:
  Trace& trace_;
  bool initializes_;
  int loop_result_;
};

class FakeApp final : public kuv::ui::WindowedApp {
 public:
  FakeApp(kuv::ui::WindowedAppContext& context, Trace& trace, bool initializes, std::vector<std::string> names,
          int exit_after_loop = 0)
      : WindowedApp(context, "fake", ""), trace_(trace), initializes_(initializes), exit_after_loop_(exit_after_loop) {
    // Names are declared in the constructor because the values must already be paired with them
    // when OnInitialize reads them.
    set_positional_option_names(std::move(names));
  }
  int ExitCodeAfterLoop() const override { return exit_after_loop_; }
  ~FakeApp() override { trace_.push_back("app deleted"); }
  bool OnInitialize() override {
    trace_.push_back("app initialize");
    // Records each pair as name=value, so an empty argument still leaves a visible entry such as
    // "second=".
    for (const auto& [name, value] : positional_option_values()) trace_.push_back(name + "=" + value);
    return initializes_;
  }
  // Expected before the destructor's entry, and also when OnInitialize returned false.
  void OnDestroy() override { trace_.push_back("app destroy"); }

 private:
  Trace& trace_;
  bool initializes_;
  int exit_after_loop_;
};

struct Case {
  const char* what;
  bool context_initializes;
  // Negative means COM failed to start; 0 and 1 both count as success and must be balanced by an
  // uninitialize call.
  long com_result;
  bool app_initializes;
  int loop_result;
  int expected_exit;
  Trace expected_trace;
  int exit_after_loop = 0;  // a start that failed after a dialog
};

TEST(ProgramMain, ExitCodesAndTearDownOrder) {
  const Trace full_run = {"context initialize", "com initialize", "app initialize", "loop",
                          "pending function",   "app destroy",    "app deleted",    "context destroyed",
                          "com uninitialize"};
  // When COM fails, the trace has neither "com uninitialize" nor an app entry, so the factory must
  // not run before COM is up. After a success, COM is released last, once app and context are
  // gone. A loop result of 0 gives way to the app's exit_after_loop of 1, while a loop result of 3
  // is kept over it.
  const Case cases[] = {
      {"context fails", false, 0, true, 0, 1, {"context initialize", "context destroyed"}},
      {"com fails", true, -2147467259L, true, 0, 1, {"context initialize", "com initialize", "context destroyed"}},
      {"com already initialised (S_FALSE)", true, 1, true, 7, 7, full_run},
      {"loop result", true, 0, true, 3, 3, full_run},
      {"a start that failed after the loop began", true, 0, true, 0, 1, full_run, 1},
      {"the loop's own code wins", true, 0, true, 3, 3, full_run, 1},
      {"initialise fails",
       true,
       0,
       false,
       0,
       1,
       {"context initialize", "com initialize", "app initialize", "app destroy", "app deleted", "context destroyed",
        "com uninitialize"}},
  };
  for (const Case& c : cases) {
    Trace trace;
    ProgramPlatform platform;
    platform.create_context = [&] { return std::make_unique<FakeContext>(trace, c.context_initializes, c.loop_result); };
    platform.initialize_com = [&] {
      trace.push_back("com initialize");
      return c.com_result;
    };
    platform.uninitialize_com = [&] { trace.push_back("com uninitialize"); };
    platform.app_factory = [&](kuv::ui::WindowedAppContext& context) -> std::unique_ptr<kuv::ui::WindowedApp> {
      return std::make_unique<FakeApp>(context, trace, c.app_initializes, std::vector<std::string>{},
                                       c.exit_after_loop);
    };
    EXPECT_EQ(RunProgramMain({"qelvane.exe"}, platform), c.expected_exit) << c.what;
    // Vector equality also catches an extra or repeated step, not just a missing one.
    EXPECT_EQ(trace, c.expected_trace) << c.what;
  }
}

// Pairing goes by position and stops at the shorter list: with two names and x, y, z, the z is
// dropped, and with x alone "mode" gets no entry. An empty string still takes up a name.
TEST(ProgramMain, PositionalArgumentsPairWithDeclaredNames) {
  struct PairCase {
    std::vector<std::string> names;
    std::vector<std::string> positional;
    std::map<std::string, std::string> expected;
  };
  const PairCase cases[] = {
      {{}, {"a", "b"}, {}},
      {{"target", "mode"}, {"x", "y", "z"}, {{"target", "x"}, {"mode", "y"}}},
      {{"target", "mode"}, {"x"}, {{"target", "x"}}},
      {{"target"}, {""}, {{"target", ""}}},
  };
  for (const PairCase& c : cases) EXPECT_EQ(PairPositionalArguments(c.names, c.positional), c.expected);
}

TEST(ProgramMain, AppSeesPositionalArgumentsFromTheCommandLine) {
  Trace trace;
  ProgramPlatform platform;
  platform.create_context = [&] { return std::make_unique<FakeContext>(trace, true, 0); };
  platform.initialize_com = [] { return 0L; };
  platform.uninitialize_com = [] {};
  platform.app_factory = [&](kuv::ui::WindowedAppContext& context) -> std::unique_ptr<kuv::ui::WindowedApp> {
    // Refusing to initialize ends the run before the loop; by then the app has already recorded
    // its values.
    return std::make_unique<FakeApp>(context, trace, false, std::vector<std::string>{"first", "second"});
  };
  test::LogCapture log;
  RunProgramMain({"qelvane.exe", "one", "", "three"}, platform);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "first=one"), trace.end());
  // Matches the whole entry, so the empty second argument must have arrived as empty and not been
  // skipped in favour of "three".
  EXPECT_NE(std::find(trace.begin(), trace.end(), "second="), trace.end());
  // Only the argument no name took is unknown.
  EXPECT_TRUE(log.Contains("Unknown argument 'three' on the command line is ignored")) << log.Text();
  EXPECT_FALSE(log.Contains("Unknown argument 'one'")) << log.Text();
}

// An escaping exception is reported instead of reaching the crash handler.
TEST(ProgramMain, AnEscapingExceptionIsLoggedShownAndEndsWithExitCodeOne) {
  test::LogCapture log;
  Trace trace;
  std::vector<std::string> shown;
  ProgramPlatform platform;
  platform.create_context = [&] { return std::make_unique<FakeContext>(trace, true, 0); };
  platform.initialize_com = [] { return 0L; };
  platform.uninitialize_com = [] {};
  platform.app_factory = [](kuv::ui::WindowedAppContext&) -> std::unique_ptr<kuv::ui::WindowedApp> {
    throw std::runtime_error("the factory broke");
  };
  platform.show_fatal_error = [&](const std::string& text) { shown.push_back(text); };
  EXPECT_EQ(RunProgramMainReportingErrors({"qelvane.exe"}, platform), 1);
  // Comparing the whole list also proves that the message was shown exactly once.
  EXPECT_EQ(shown, (std::vector<std::string>{"QELVANE stopped because of an unexpected error:\n\nthe factory broke"}));
  EXPECT_TRUE(log.Contains("Unexpected error: the factory broke\n")) << log.Text();
  // The context was released on the way out.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "context destroyed"), trace.end());
}

}  // namespace
}  // namespace qel
