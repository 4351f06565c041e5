/*
 * Checks how GPU pass timing behaves when it is switched off, unsupported, failing or working. A
 * driver call sequence runs from FrameBegin through PassBegin and PassEnd pairs to FrameEnd, and
 * each call is given a back end and a source that yields the recorder. A handle of -1 means an
 * untimed pass. Failures are logged and never thrown, so the tests read the captured log as well
 * as the handles.
 */
#include "native_graphics/passes/native_gpu_pass_scopes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kuv/cvar.h"
#include "native_graphics/resources/native_gpu_pass_timings.h"
#include "present_hook/frame_stats.h"
#include "test_support/fake_gpu_sync.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using testing::FakeGpuSyncBackend;
using testing::FakeTimingRecorder;

std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too.
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

class GpuPassScopesTest : public ::testing::Test {
 protected:
  FakeGpuSyncBackend backend;
  // Built on the backend, which must therefore be declared above it.
  FakeTimingRecorder recorder{backend};
  NativeSceneRecorderSource source = [this]() -> NativeBackendRecorder& { return recorder; };
  // Throws when the driver asks for the recorder, which puts the failure inside whichever driver
  // call receives this source.
  NativeSceneRecorderSource failing = []() -> NativeBackendRecorder& {
    throw std::runtime_error("injected timestamp failure");
  };
  NativeGpuPassDriver driver;
  qel::test::LogCapture log;

  void Frame(std::initializer_list<const char*> passes) {
    driver.FrameBegin(&backend, source);
    // PassBegin is an argument of PassEnd, so it runs first. The passes follow one another and
    // never nest.
    for (const char* name : passes) driver.PassEnd(driver.PassBegin(name, &backend, source), &backend, source);
    driver.FrameEnd(&backend, source);
  }
};

TEST_F(GpuPassScopesTest, WithTheOptionOffNoRingIsMadeAndEveryScopeIsUntimed) {
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_gpu_timings", "false"));
  GpuPassFrameBegin();
  {
    // The inner block ends the scope before the frame end below. This test goes through the global
    // functions and their shared driver, not the fixture's own.
    WithGpuPassTimings scope("sky");
    EXPECT_EQ(scope.handle(), -1);
  }
  GpuPassFrameEnd();
  EXPECT_EQ(NativeGpuPassDriverInstance().ring(), nullptr);
  EXPECT_EQ(log.Text(), "");
}

TEST_F(GpuPassScopesTest, ABackEndWithoutTimestampsWarnsOnceAndPassesGoOnUntimed) {
  backend.timestamps_supported = false;
  for (int frame = 0; frame < 3; ++frame) {
    driver.FrameBegin(&backend, source);
    EXPECT_EQ(driver.PassBegin("sky", &backend, source), -1);
    driver.FrameEnd(&backend, source);
  }
  EXPECT_EQ(Count(log.Text(), "Native GPU timing unavailable: scene backend fake-gpu has no timestamps"), 1u);
  // The ring is made even so and marked unavailable, which lets later frames stay quiet.
  ASSERT_NE(driver.ring(), nullptr);
  EXPECT_TRUE(driver.ring()->Unavailable());
}

TEST_F(GpuPassScopesTest, AScopeBeforeAnyRingFrameIsUntimedAndItsEndDoesNothing) {
  const std::int32_t handle = driver.PassBegin("sky", &backend, source);
  EXPECT_EQ(handle, -1);
  // Callers may pass -1 straight back; no stamp is written for it.
  driver.PassEnd(handle, &backend, source);
  EXPECT_TRUE(recorder.written.empty());
  // No scene back end: no ring frame either.
  driver.FrameBegin(nullptr, source);
  EXPECT_EQ(driver.PassBegin("sky", nullptr, source), -1);
  EXPECT_TRUE(recorder.written.empty());
}

TEST_F(GpuPassScopesTest, EachOfTheFourFailurePlacesWarnsOnce) {
  for (int round = 0; round < 3; ++round) {
    driver.FrameBegin(&backend, failing);
    // Begins the frame again with a working source, because the later calls need an open ring
    // frame to reach their own failure.
    driver.FrameBegin(&backend, source);
    EXPECT_EQ(driver.PassBegin("sky", &backend, failing), -1);
    const std::int32_t handle = driver.PassBegin("sky", &backend, source);
    ASSERT_GE(handle, 0);
    driver.PassEnd(handle, &backend, failing);
    driver.FrameEnd(&backend, failing);
    driver.FrameEnd(&backend, source);
  }
  // Three rounds make 12 failures with the same text. Four lines show that each place keeps its
  // own logged-once state.
  EXPECT_EQ(Count(log.Text(), "Native GPU timing marker failed: injected timestamp failure (logged once)"), 4u);
}

TEST_F(GpuPassScopesTest, TheSixHundredthHarvestedFrameLogsTheWindowAndItsPasses) {
  FrameStats& stats = GetFrameStats();
  // The window adds one sample, not one per frame. The count is compared with this starting value,
  // so earlier samples do not matter.
  const std::uint64_t samples = stats.gpu_samples.load();
  backend.frequency = 1000;  // one tick a millisecond
  // Results are harvested some frames after they are recorded, so the loop may go past 600 and
  // stops once the window is logged.
  for (int frame = 0; frame < 620 && !log.Contains("Native GPU timing window"); ++frame) Frame({"sky", "post"});
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Native GPU timing window: frames=600 skipped=0 dropped_spans=0 invalid_spans=0 "
                        "ticks_per_s=1000 (GPU timestamps;"),
            1u)
      << text;
  for (const char* pass : {"pass=frame ", "pass=interval ", "pass=sky ", "pass=post "}) {
    EXPECT_EQ(Count(text, std::string("Native GPU timing: ") + pass), 1u) << pass;
  }
  // Each pass spans its two stamps, 10 ticks apart.
  EXPECT_TRUE(log.Contains("Native GPU timing: pass=sky frames=600 total_ms=6000.000 avg_ms=10.000 max_ms=10.000"))
      << text;
  EXPECT_EQ(stats.gpu_samples.load(), samples + 1);
  EXPECT_GT(stats.gpu_ms.load(), 0.0f);
}

}  // namespace
}  // namespace qel::native
