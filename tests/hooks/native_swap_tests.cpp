/*
 * Runs whole native swaps against guest memory, a fake clock and fake render back ends. Some tests
 * call the guest swap routine, where the installed override chooses between the native and the
 * guest swap; others call NativeSwap directly through SwapError to see the error text. Results are
 * read from the device's words, the Seen counters, the log, the trace file and the time the clock
 * has moved. Flags, bridge and swap state outlive a test, so SetUp prepares them and TearDown has
 * to put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hooks/fence_test_fixture.h"
#include "native_graphics/cache/native_first_use_log.h"
#include "native_graphics/hooks/fences/native_frame_trace.h"
#include "native_graphics/hooks/fences/native_swap_low_latency.h"
#include "native_graphics/hooks/fences/native_swap_movie_gate.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_swap.h"
#include "native_graphics/native_bridge.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

KUV_DECLARE_int32(qel_native_frame_latency);
KUV_DECLARE_string(qel_native_frame_trace);
KUV_DECLARE_bool(qel_native_frame_times);
KUV_DECLARE_bool(qel_native_hook_timings);
KUV_DECLARE_bool(qel_native_unlock_framerate);
KUV_DECLARE_bool(qel_native_host);
KUV_DECLARE_bool(qel_native_shader_bridge);

namespace qel::native::fence_test {
namespace {

// A scene back end named as the Direct3D 12 one whose frames never complete.
class StuckBackend final : public testing::FakeRenderBackend {
 public:
  struct Never final : NativeBackendCompletion {
    bool IsComplete() override { return false; }
  };
  StuckBackend() : FakeRenderBackend("d3d12") {}
  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override {
    ++completions;
    return std::make_shared<Never>();
  }
  // Counts the completions asked for; a swap that times out must not add one.
  int completions = 0;
};

// A Direct3D 12 scene back end whose frames are complete at once.
class CompletingBackend final : public testing::FakeRenderBackend {
 public:
  struct Done final : NativeBackendCompletion {
    bool IsComplete() override { return true; }
  };
  CompletingBackend() : FakeRenderBackend("d3d12") {}
  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override { return std::make_shared<Done>(); }
};

// GoogleTest builds a new fixture for each test, so now starts at 0 again. The clock from SetUp
// moves only when a wait sleeps on it, so the change in now is exactly the time a swap spent
// waiting.
class NativeSwapTest : public FenceHooksTest {
 protected:
  void SetUp() override {
    FenceHooksTest::SetUp();
    ASSERT_TRUE(InstallNativeSwapOverride());
    SetNativeSwapClockForTest(NativeWaitClock{[this] { return now; },
                                              [this](std::int64_t until) {
                                                if (until > now) now = until;
                                              }});
    BridgeInstance().device_ready = true;
    FLAGS_qel_native_shader_bridge_storage_() = true;
    // Low latency (on by default) only where a case asks for it.
    SetNativeSwapLowLatencyForTest(0, 0);
    // With interval 1 and this frame buffer word a swap is really paced; the first test below
    // shows values that skip the pacing.
    SetWord(kDevice + kDevicePresentIntervalWord, 1);
    SetWord(kDevice + kDeviceFrameBufferWord, 0x1F000000);
  }
  void TearDown() override {
    ResetNativeSwapStateForTest();
    ResetProcessFrameTraceForTest();
    SetNativeSwapLowLatencyForTest(-1, 0);
    FLAGS_qel_native_frame_trace_storage_() = std::string();
    FLAGS_qel_native_frame_times_storage_() = false;
    FLAGS_qel_native_hook_timings_storage_() = false;
    FLAGS_qel_native_unlock_framerate_storage_() = false;
    MovieFrameFlag() = false;
    NativeFirstUseLog::Instance().SetEnabled(false);
    if (!trace_folder_.empty()) std::filesystem::remove_all(trace_folder_);
    // The clock's lambdas hold the address of this fixture, so the clock has to be taken out
    // before the fixture is destroyed.
    SetNativeSwapClockForTest(std::nullopt);
    BridgeInstance().device_ready = false;
    FLAGS_qel_native_frame_latency_storage_() = 2;
    FenceHooksTest::TearDown();
  }
  // The back end is replaced under the bridge lock, which is released again on return, before the
  // test starts a swap.
  void UseBackend(std::shared_ptr<NativeRenderBackend> backend) {
    BridgeLock lock(BridgeInstance());
    BridgeInstance().scene_backend = std::move(backend);
  }
  // Calls NativeSwap without the override around it, so that the text of an exception reaches the
  // test. An empty string means the swap went through.
  std::string SwapError() {
    PPCContext ctx = Context(kPcrA, kDevice);
    return ErrorOf([&] { NativeSwap(ctx, base()); });
  }
  std::uint8_t Flags() { return *PPCHostAddress(base(), kDevice + kDeviceSwapFlagsByte); }
  std::uint32_t SwapCount() { return Word(kDevice + kDevicePacingWords + 12); }
  std::uint32_t Acknowledged() { return Word(kDevice + kDevicePacingWords + 4); }
  // A fresh folder for this test's trace.
  std::filesystem::path TraceFolder() {
    trace_folder_ = std::filesystem::temp_directory_path() /
                    ("qel_swap_trace_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that broke off may have left, since the trace refuses a file that already
    // exists. The test's name in the path keeps the folders of different tests apart.
    std::filesystem::remove_all(trace_folder_);
    std::filesystem::create_directories(trace_folder_);
    return trace_folder_;
  }

  std::int64_t now = 0;
  std::filesystem::path trace_folder_;
};

std::vector<std::vector<std::string>> ReadCsv(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(file, line)) {
    // Binary mode leaves the '\r' of a CRLF line in place, and it would stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty last field gives no entry: "a,b," is read as two fields. A row of full width
    // therefore also proves that its last field is filled.
    std::vector<std::string>& row = rows.emplace_back();
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(field);
  }
  return rows;
}

std::size_t Occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

TEST_F(NativeSwapTest, AnImmediateIntervalOnlySetsTheSwappedBit) {
  // Either value is enough by itself: the first pair has the immediate interval, the second keeps
  // interval 1 but has a frame buffer word of 0x00000FFF.
  for (const auto& [interval, frame_buffer] : {std::pair{kPresentImmediate, 0x1F000000u}, std::pair{1u, 0x00000FFFu}}) {
    Seen::Reset();
    *PPCHostAddress(base(), kDevice + kDeviceSwapFlagsByte) = 0x01;
    SetWord(kDevice + kDevicePresentIntervalWord, interval);
    SetWord(kDevice + kDeviceFrameBufferWord, frame_buffer);
    const PPCContext caller = Context(kPcrA, kDevice);
    const PPCContext after = Call(kGuestSwapRoutine, caller);
    // 0x01 becomes 0x21: the swapped bit 0x20 is added and the bit already set stays.
    EXPECT_EQ(Flags(), 0x21) << interval;
    EXPECT_EQ(Seen::brackets.load(), 0) << interval;
    EXPECT_EQ(Seen::guest_swaps.load(), 0) << interval;
    EXPECT_EQ(Word(kDevice + kDevicePacingWords + 12), 0u) << "no swap was counted";
    EXPECT_EQ(after.r1.u64, caller.r1.u64);
    EXPECT_EQ(after.lr, caller.lr);
  }
}

// Without the host, the shader bridge or a native device the guest's own
// swap runs, and the renderer goes on.
TEST_F(NativeSwapTest, WithoutTheHostBridgeOrDeviceTheGuestSwapRuns) {
  // Each pass switches off just one of the three: 0 the host, 1 the bridge, 2 the device.
  for (const int off : {0, 1, 2}) {
    Seen::Reset();
    FLAGS_qel_native_host_storage_() = off != 0;
    FLAGS_qel_native_shader_bridge_storage_() = off != 1;
    BridgeInstance().device_ready = off != 2;
    Call(kGuestSwapRoutine, Context(kPcrA, kDevice));
    EXPECT_EQ(Seen::guest_swaps.load(), 1) << off;
    EXPECT_EQ(Seen::brackets.load(), 0) << off;
    EXPECT_EQ(Word(kDevice + kDevicePacingWords + 12), 0u) << off;
    EXPECT_FALSE(NativeOverridesStopped()) << off;
  }
}

TEST_F(NativeSwapTest, ASwapBeforeAnyFrameTakesNoCreditAndPacesAsUsual) {
  qel::test::LogCapture log;
  Call(kGuestSwapRoutine, Context(kPcrA, kDevice));
  Call(kGuestSwapRoutine, Context(kPcrA, kDevice));
  // Each native swap passes two brackets, so two swaps make four.
  EXPECT_EQ(Seen::brackets.load(), 4);
  EXPECT_EQ(Flags() & 0x20, 0x20);
  EXPECT_EQ(Word(kDevice + kDevicePacingWords + 12), 2u);
  // Each swap was released one vblank after the previous release.
  EXPECT_EQ(Word(kDevice + kDevicePacingWords + 4), 2u);
  EXPECT_EQ(Word(kDevice + kDevicePacingWords + 8), 0u);
  // Two vblanks of 16,666,666 ns are the least; polling in steps may end a little later, so the
  // time is not compared exactly.
  EXPECT_GE(now, 2 * (1'000'000'000 / 60));
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_TRUE(log.Contains("Native swap barrier: count=")) << log.Text();
}

TEST_F(NativeSwapTest, TheFrameLatencyGivesOneToThreeCredits) {
  struct Case {
    std::int32_t latency;
    int swaps_before_timeout;
  };
  for (const Case c : {Case{0, 1}, Case{7, 3}, Case{2, 2}}) {
    // The frames of the previous case never complete and would keep their credits, so each case
    // starts from a reset state.
    ResetNativeSwapStateForTest();
    auto backend = std::make_shared<StuckBackend>();
    UseBackend(backend);
    FLAGS_qel_native_frame_latency_storage_() = c.latency;
    // With latency 2, two swaps each take a credit without trouble, and the third waits for one
    // that never comes back.
    for (int swap = 0; swap < c.swaps_before_timeout; ++swap) EXPECT_EQ(SwapError(), "") << c.latency;
    EXPECT_EQ(backend->completions, c.swaps_before_timeout);
    const std::int64_t before = now;
    EXPECT_EQ(SwapError(), "native swap GPU completion timed out") << c.latency;
    EXPECT_GE(now - before, 10'000'000'000) << "the wait gave up after 10 s";
    EXPECT_EQ(backend->completions, c.swaps_before_timeout) << "no completion was faked";
  }
}

TEST_F(NativeSwapTest, BadDeviceWordsGiveTheirTexts) {
  for (const std::uint32_t interval : {3u, 5u, 8u}) {
    SetWord(kDevice + kDevicePresentIntervalWord, interval);
    EXPECT_EQ(SwapError(), "unsupported native swap interval") << interval;
  }
  // Interval 2 is valid, which lets the swap get as far as the callback check. The callback word
  // is cleared in turn so that the device check can be reached.
  SetWord(kDevice + kDevicePresentIntervalWord, 2);
  SetWord(kDevice + kDeviceVblankCallbackWord, 0x82150000);
  EXPECT_EQ(SwapError(), "native swap has an unaudited vblank callback");
  SetWord(kDevice + kDeviceVblankCallbackWord, 0);
  BridgeInstance().device_ready = false;
  EXPECT_EQ(SwapError(), "native swap requires an initialized native device");
  // An offset into a device this close to the top of the 32-bit address space wraps around. The
  // device is still not ready, so this text also shows that the address is checked before that.
  PPCContext wrapping = Context(kPcrA, 0xFFFFE000);
  EXPECT_EQ(ErrorOf([&] { NativeSwap(wrapping, base()); }), "guest shader reference overflow");
  // Through the override nothing leaves toward the guest.
  ResetNativeOverridesStoppedForTest();
  EXPECT_NO_THROW(Call(kGuestSwapRoutine, Context(kPcrA, kDevice)));
}

// The trace's file is refused once and stays off; the guest's half of every
// swap (the swapped bit, the frame pop, the restore) still runs.
TEST_F(NativeSwapTest, AnExistingTraceFileIsRefusedOnceAndTheSwapsGoOn) {
  const std::filesystem::path path = TraceFolder() / "trace.csv";
  std::ofstream(path) << "kept\n";
  FLAGS_qel_native_frame_trace_storage_() = path.string();
  qel::test::LogCapture log;
  now = 1'000'000'000;
  for (int swap = 1; swap <= 3; ++swap) {
    *PPCHostAddress(base(), kDevice + kDeviceSwapFlagsByte) = 0;
    const PPCContext caller = Context(kPcrA, kDevice);
    const PPCContext after = Call(kGuestSwapRoutine, caller);
    // The flags byte was cleared at the top of the loop, so the bit seen here was set by this very
    // swap.
    EXPECT_EQ(Flags() & 0x20, 0x20) << swap;
    EXPECT_EQ(after.r1.u64, caller.r1.u64) << swap;
    EXPECT_EQ(after.lr, caller.lr) << swap;
    EXPECT_EQ(Seen::restores.load(), swap);
    EXPECT_EQ(SwapCount(), static_cast<std::uint32_t>(swap));
  }
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_EQ(Occurrences(log.Text(), "frame trace output already exists"), 1u) << log.Text();
  EXPECT_EQ(ReadCsv(path), (std::vector<std::vector<std::string>>{{"kept"}}));
}

TEST_F(NativeSwapTest, TheTraceHasOneRowPerSwap) {
  const std::filesystem::path path = TraceFolder() / "trace.csv";
  FLAGS_qel_native_frame_trace_storage_() = path.string();
  UseBackend(std::make_shared<CompletingBackend>());
  now = 1'000'000'000;
  for (int swap = 0; swap < 4; ++swap) EXPECT_EQ(SwapError(), "") << swap;
  // The file is read before TearDown resets the trace, so the rows must already have been written
  // out by the swaps themselves.
  const std::vector<std::vector<std::string>> rows = ReadCsv(path);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].size(), 21u);
  EXPECT_EQ(rows[0][2], "interval_ms");
  for (std::size_t row = 1; row < rows.size(); ++row) {
    ASSERT_EQ(rows[row].size(), 21u) << row;
    EXPECT_EQ(rows[row][1], std::to_string(kDevice)) << row;
  }
  // The first row has no earlier swap to measure from, so its interval is 0, as are the other
  // columns listed. Columns left out of the list are not required to be 0.
  for (const std::size_t column : {2, 3, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19}) {
    EXPECT_EQ(rows[1][column], "0") << rows[0][column] << " on the first row";
  }
  // One vblank apart, released at the first 1 ms poll after the tick.
  for (std::size_t row = 2; row < rows.size(); ++row) {
    EXPECT_TRUE(rows[row][2] == "16" || rows[row][2] == "17") << rows[row][2];
  }
  EXPECT_EQ(ProcessFrameTrace().rows(), 4u);
}

TEST_F(NativeSwapTest, TheSwapDrainsTheFirstUseLogAndReportsFrameTimes) {
  NativeFirstUseLog& first_use = NativeFirstUseLog::Instance();
  first_use.SetEnabled(true);
  first_use.Record(NativeFirstUseKind::PipelineBuild, 2.5, "key", "detail");
  FLAGS_qel_native_frame_times_storage_() = true;
  qel::test::LogCapture log;
  now = 1'000'000'000;
  // This swap writes out the waiting first-use record, and for the frame times it only starts the
  // clock.
  EXPECT_EQ(SwapError(), "");
  EXPECT_TRUE(log.Contains(" kind=pipeline_build ms=2.500 thread=caller key=key detail")) << log.Text();
  first_use.SetEnabled(false);
  // 60 swaps a second, each released at the first 1 ms poll after its
  // tick (17, 17, 16 ms): 5 s of frame time after 300 frames.
  for (int swap = 0; swap < 301 && !log.Contains("Native frame times:"); ++swap) ASSERT_EQ(SwapError(), "");
  EXPECT_TRUE(log.Contains("Native frame times: frames=300 span_ms=5000.0 p50_ms=17.000 p90_ms=17.000")) << log.Text();
  EXPECT_FALSE(log.Contains("Native frame spike")) << log.Text();
}

TEST_F(NativeSwapTest, EveryTwoHundredFiftySixthSwapLogsItsPacingDetail) {
  FLAGS_qel_native_hook_timings_storage_() = true;
  // The phase limit sits above the two lowest bits of its word, so 5 << 2 is logged as
  // phase_limit=5.
  SetWord(kDevice + kDevicePhaseLimitWord, 0x5u << 2);
  qel::test::LogCapture log;
  // One full round of 256 swaps, so the detail line may appear just once.
  for (int swap = 0; swap < 256; ++swap) ASSERT_EQ(SwapError(), "");
  EXPECT_EQ(Occurrences(log.Text(), "Native swap pacing detail: count="), 1u) << log.Text();
  EXPECT_TRUE(log.Contains(", mode=1, interval=1, phase_limit=5, entry_phase=")) << log.Text();
  EXPECT_TRUE(log.Contains(", polls=")) << log.Text();
}

// With the frame rate unlocked a swap is released at once, except while a
// movie publishes frames and for 7 swaps after its last one.
TEST_F(NativeSwapTest, AMoviePacesAnUnlockedFrameRate) {
  FLAGS_qel_native_unlock_framerate_storage_() = true;
  const auto swap_time = [&] {
    const std::int64_t before = now;
    EXPECT_EQ(SwapError(), "");
    return now - before;
  };
  EXPECT_EQ(swap_time(), 0);
  // The counter is raised and not set to a fixed value, because TearDown lowers the flag but
  // leaves the counter as it is.
  MovieFrameCounter() += 1;
  MovieFrameFlag() = true;
  EXPECT_GT(swap_time(), 0) << "the movie frame's swap";
  // The flag stays up through these swaps; the gate clears it at the eighth repeat of the counter,
  // which is the next swap.
  for (int after = 1; after <= 7; ++after) EXPECT_GT(swap_time(), 0) << after << " swaps after the movie frame";
  EXPECT_EQ(swap_time(), 0) << "the 8th swap after it";
  EXPECT_FALSE(MovieFrameFlag().load());
}

TEST_F(NativeSwapTest, LowLatencyAllowsTwoFramesInFlight) {
  SetNativeSwapLowLatencyForTest(1, 16'666'667);
  // The first 4 ms of a low-latency wait only yield: each reading moves
  // this clock 0.1 ms, so they end.
  SetNativeSwapClockForTest(NativeWaitClock{[this] { return now += 100'000; },
                                            [this](std::int64_t until) {
                                              if (until > now) now = until;
                                            }});
  auto backend = std::make_shared<StuckBackend>();
  UseBackend(backend);
  // A latency of 3 would allow three frames in flight; low latency lowers that to two, so the
  // third swap waits in vain.
  FLAGS_qel_native_frame_latency_storage_() = 3;
  EXPECT_EQ(SwapError(), "");
  EXPECT_EQ(SwapError(), "");
  EXPECT_EQ(SwapError(), "native swap GPU completion timed out");
  EXPECT_EQ(backend->completions, 2);
}

}  // namespace
}  // namespace qel::native::fence_test
