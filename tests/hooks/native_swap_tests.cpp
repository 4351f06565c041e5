#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hooks/fence_test_fixture.h"
#include "native_graphics/hooks/frame/native_swap.h"
#include "native_graphics/native_bridge.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

KUV_DECLARE_int32(qel_native_frame_latency);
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
  int completions = 0;
};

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
    SetWord(kDevice + kDevicePresentIntervalWord, 1);
    SetWord(kDevice + kDeviceFrameBufferWord, 0x1F000000);
  }
  void TearDown() override {
    ResetNativeSwapStateForTest();
    SetNativeSwapClockForTest(std::nullopt);
    BridgeInstance().device_ready = false;
    FLAGS_qel_native_frame_latency_storage_() = 2;
    FenceHooksTest::TearDown();
  }
  void UseBackend(std::shared_ptr<NativeRenderBackend> backend) {
    BridgeLock lock(BridgeInstance());
    BridgeInstance().scene_backend = std::move(backend);
  }
  std::string SwapError() {
    PPCContext ctx = Context(kPcrA, kDevice);
    return ErrorOf([&] { NativeSwap(ctx, base()); });
  }
  std::uint8_t Flags() { return *PPCHostAddress(base(), kDevice + kDeviceSwapFlagsByte); }

  std::int64_t now = 0;
};

TEST_F(NativeSwapTest, AnImmediateIntervalOnlySetsTheSwappedBit) {
  for (const auto& [interval, frame_buffer] : {std::pair{kPresentImmediate, 0x1F000000u}, std::pair{1u, 0x00000FFFu}}) {
    Seen::Reset();
    *PPCHostAddress(base(), kDevice + kDeviceSwapFlagsByte) = 0x01;
    SetWord(kDevice + kDevicePresentIntervalWord, interval);
    SetWord(kDevice + kDeviceFrameBufferWord, frame_buffer);
    const PPCContext caller = Context(kPcrA, kDevice);
    const PPCContext after = Call(kGuestSwapRoutine, caller);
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
  EXPECT_EQ(Seen::brackets.load(), 4);
  EXPECT_EQ(Flags() & 0x20, 0x20);
  EXPECT_EQ(Word(kDevice + kDevicePacingWords + 12), 2u);
  // Each swap was released one vblank after the previous release.
  EXPECT_EQ(Word(kDevice + kDevicePacingWords + 4), 2u);
  EXPECT_EQ(Word(kDevice + kDevicePacingWords + 8), 0u);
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
    ResetNativeSwapStateForTest();
    auto backend = std::make_shared<StuckBackend>();
    UseBackend(backend);
    FLAGS_qel_native_frame_latency_storage_() = c.latency;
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
  SetWord(kDevice + kDevicePresentIntervalWord, 2);
  SetWord(kDevice + kDeviceVblankCallbackWord, 0x82150000);
  EXPECT_EQ(SwapError(), "native swap has an unaudited vblank callback");
  SetWord(kDevice + kDeviceVblankCallbackWord, 0);
  BridgeInstance().device_ready = false;
  EXPECT_EQ(SwapError(), "native swap requires an initialized native device");
  // Through the override nothing leaves toward the guest.
  ResetNativeOverridesStoppedForTest();
  EXPECT_NO_THROW(Call(kGuestSwapRoutine, Context(kPcrA, kDevice)));
}

}  // namespace
}  // namespace qel::native::fence_test
