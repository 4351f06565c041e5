#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app_options.h"
#include "demo_buffers.h"
#include "demo_gpu_work.h"
#include "guest_records.h"
#include "guest_records_fences.h"
#include "guest_records_gpu_submission.h"
#include "guest_records_gpu_work.h"
#include "guest_records_present_steps.h"
#include "kuv/kernel/kernel.h"
#include "native_graphics/hooks/frame/native_display_gamma_capture.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "present_hook/native_present_bodies.h"
#include "present_hook/present_hook.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"
#include "test_support/guest_test_world.h"

namespace qel::present {
namespace {

using namespace qel::demo;

constexpr std::uint32_t kDevice = kDemoDeviceAddress;
constexpr std::uint32_t kStackTop = test::kGuestStackTop;
// Seeded as the device's issued sequence. A present must store it as its fence, and the next
// present must wait for it.
constexpr std::uint32_t kIssuedFence = 0x77;

// The present's callees that are not the present path's own.
struct Callees {
  static inline int fence_begins = 0;
  static inline int swaps = 0;
  static inline int fence_ends = 0;
  static inline int flips = 0;
  static inline int markers = 0;
  static inline int queries = 0;
  static inline int flushes = 0;
  static inline int ring_wraps = 0;
  static inline int fills = 0;
  static inline int copies = 0;
  static inline std::vector<std::uint32_t> waits;  // (target, kind) pairs
  static void Reset() {
    fence_begins = swaps = fence_ends = flips = markers = queries = 0;
    flushes = ring_wraps = fills = copies = 0;
    waits.clear();
  }
};
void Flush(PPCContext&, std::uint8_t*) { ++Callees::flushes; }
// r4 holds the fence to wait for and r5 the kind. Both go into one flat list, so a present adds
// two entries.
void FenceWait(PPCContext& ctx, std::uint8_t*) {
  Callees::waits.push_back(ctx.r4.u32);
  Callees::waits.push_back(ctx.r5.u32);
}
void RingWrap(PPCContext&, std::uint8_t*) { ++Callees::ring_wraps; }
// Counts and then runs the demo's fill, since the tests also check the memory it clears. Copy does
// the same for the copied setup words.
void Fill(PPCContext& ctx, std::uint8_t* base) {
  ++Callees::fills;
  sub_821E9BA0(ctx, base);
}
void Copy(PPCContext& ctx, std::uint8_t* base) {
  ++Callees::copies;
  sub_821E8320(ctx, base);
}
void FenceBegin(PPCContext&, std::uint8_t*) { ++Callees::fence_begins; }
void Swap(PPCContext&, std::uint8_t*) { ++Callees::swaps; }
void FenceEnd(PPCContext&, std::uint8_t*) { ++Callees::fence_ends; }
void Flip(PPCContext&, std::uint8_t*) { ++Callees::flips; }
// The guest's present, which for another device than the demo's only
// counts (the guest routine itself would fault).
constexpr std::uint32_t kUnwritableDevice = 0x50000000;
// Kept outside Callees, so Reset does not clear it; the test that reads it does so itself.
int g_guest_presents_of_unwritable = 0;
void GuestPresent(PPCContext& ctx, std::uint8_t* base) {
  if (ctx.r3.u32 != kDemoDeviceAddress) {
    ++g_guest_presents_of_unwritable;
    return;
  }
  ::sub_82151460(ctx, base);
}
void Marker(PPCContext&, std::uint8_t*) { ++Callees::markers; }
// The marker pair's result: one.
void MarkerQuery(PPCContext& ctx, std::uint8_t*) {
  ++Callees::queries;
  ctx.f[1].f64 = 1.0;
}

// Entries with a sub_ name run the demo's code, so their effects can be read back from guest
// memory; the others are the counters above. The pair of zero and null ends the list. An address
// the present calls needs an entry here to be reachable.
kuv::PPCImageInfo PresentTestImage() {
  static const PPCFuncMapping kFunctions[] = {{kGuestPresentCommands, &sub_821377E8},
                                              {kGuestProfilingQuery, &MarkerQuery},
                                              {kGuestProfilingMarker, &Marker},
                                              {kGuestFenceRecordBegin, &FenceBegin},
                                              {kGuestFenceRecordEnd, &FenceEnd},
                                              {kGuestStatisticsFlip, &Flip},
                                              {kGuestRingReserve, &sub_8213D160},
                                              {kGuestGammaRamp, &sub_82142050},
                                              {kGuestGammaPiecewise, &sub_82142130},
                                              {kGuestReadGammaRamp, &sub_82142220},
                                              {kGuestReadPiecewiseGamma, &sub_82142278},
                                              {kGuestScalerSetup, &sub_821507F8},
                                              {kGuestScalerUpdate, &sub_82150D60},
                                              {kGuestPresentSetup, &sub_82151050},
                                              {kGuestEdramRetrain, &sub_82151080},
                                              {kGuestGammaRampRoutine, &sub_82151168},
                                              {kGuestSwap, &Swap},
                                              {kGuestPresent, &GuestPresent},
                                              {kGuestSubmissionFlush, &Flush},
                                              {kGuestFenceWait, &FenceWait},
                                              {kGuestRingWrap, &RingWrap},
                                              {kGuestPresentFill, &Fill},
                                              {kGuestPresentCopy, &Copy},
                                              {kGuestFrontBufferFlip, &sub_82147028},
                                              {kGuestFrameAllocationsReset, &sub_821475C8},
                                              {kGuestPresentDone, &sub_8214F1D8},
                                              {kGuestPresentSaveRegisters, &sub_821E7F6C},
                                              {kGuestPresentRestoreRegisters, &sub_821E7FBC},
                                              {kGuestSaveRegisters, &sub_821E7F78},
                                              {kGuestRestoreRegisters, &sub_821E7FC8},
                                              {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

class PresentHookTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  // The world must be started before the kernel and the hooks are set up on it, and before any
  // guest word is written. The stopped state and the captured gamma belong to the process and not
  // to this world, so they are cleared here as well as in TearDown.
  void SetUp() override {
    Callees::Reset();
    Start(PresentTestImage());
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ASSERT_TRUE(native::InstallNativeDisplayGammaOverrides());
    ASSERT_TRUE(InstallPresentHooks());
    native::ResetNativeOverridesStoppedForTest();
    ForgetGamma();
    const std::vector<std::uint8_t> table = DemoGammaTable();
    std::copy(table.begin(), table.end(), Host(kDemoGammaTableAddress));
    // Each source word gets its own value, 0x100, 0x101 and so on, so a word copied to the wrong
    // register shows up.
    for (std::uint32_t i = 0; i < kDemoPresentSetupWordCount; ++i) {
      SetWord(kDevice + kDeviceSetupSourceWordsOffset + 4 * i, 0x100 + i);
    }
    SetWord(kDevice + kDeviceRingCursorOffset, 0x1000);
    SetWord(kDevice + kDeviceIssuedSequenceOffset, kIssuedFence);
    // Any value but zero would do: the present has to clear it, which would not show on a word
    // that starts at zero.
    SetWord(kDevice + kDeviceFrameAllocationsOffset, 0x5555);
  }
  void TearDown() override {
    ForgetGamma();
    Stop();
    native::ResetNativeOverridesStoppedForTest();
    // Tests turn this flag off, and it is process-wide, so it goes back to true for whatever runs
    // next.
    FLAGS_qel_native_host_storage_() = true;
  }
  static void ForgetGamma() {
    native::Bridge& bridge = native::BridgeInstance();
    // ForgetNativeDisplayGammaLocked expects the caller to hold the lock, and gamma_device is read
    // under the same one.
    native::BridgeLock lock(bridge);
    native::ForgetNativeDisplayGammaLocked(bridge, bridge.gamma_device);
  }
  static std::optional<native::NativeDisplayGamma> HeldGamma() {
    native::BridgeLock lock(native::BridgeInstance());
    // Returns a copy, made while the lock is still held, so the caller can look at it afterwards
    // without locking.
    return native::BridgeInstance().captured_gamma;
  }
  // The caller's r25 to r31 hold 25 to 31.
  PPCContext Present() {
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    // A recognizable return address: it must come back in lr and also appear in the stack record
    // that the save helper writes.
    ctx.lr = 0x821A71F8;
    PPCRegister* kept[] = {&ctx.r25, &ctx.r26, &ctx.r27, &ctx.r28, &ctx.r29, &ctx.r30, &ctx.r31};
    for (std::uint32_t i = 0; i < 7; ++i) kept[i]->u64 = 25 + i;
    return Call(kGuestPresent, ctx);
  }
  std::uint32_t GpuSteps() { return Word(kDevice + kDeviceGpuStepsOffset); }
};

// What both roads leave in guest memory after `presents` presents.
void ExpectTheGuestsOwnEffects(PresentHookTest& t, const PPCContext& after, std::uint32_t presents) {
  EXPECT_EQ(after.r3.u64, 0u);
  EXPECT_EQ(after.r1.u64, kStackTop);
  EXPECT_EQ(after.lr, 0x821A71F8u);
  EXPECT_EQ(t.Word(kDevice + kDevicePresentsOffset), presents);
  EXPECT_EQ(t.Word(kDevice + kDevicePresentStackWordOffset), presents);
  const PPCRegister kept[] = {after.r25, after.r26, after.r27, after.r28, after.r29, after.r30, after.r31};
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(kept[i].u64, 25u + i) << "r" << 25 + i;
  // The save helper's record below the caller's frame: LR, then r31 down.
  EXPECT_EQ(t.Word(kStackTop - 8), 0x821A71F8u);
  // Registers are saved as 64-bit big-endian values, so the low half lies 4 bytes in. r31 is at
  // -0x10 and each lower register 8 bytes further down, which puts r25 at -0x10 - 6 * 8 = -0x40.
  EXPECT_EQ(t.Word(kStackTop - 0x10 + 4), 31u);
  EXPECT_EQ(t.Word(kStackTop - 0x40 + 4), 25u);
  EXPECT_EQ(t.Word(kDemoScalerSetupsAddress), 2 * presents);
  EXPECT_EQ(t.Word(kDevice + kDeviceSetupRegistersOffset), 0x100u);
  EXPECT_EQ(t.Word(kDevice + kDeviceSetupRegistersOffset + 5 * 4), 0x105u);
  // Registers 6 and 10 do not take the seventh source word, 0x106, as it is; being nonzero, it
  // turns into 3 in both.
  EXPECT_EQ(t.Word(kDevice + kDeviceSetupRegistersOffset + 6 * 4), 3u);
  EXPECT_EQ(t.Word(kDevice + kDeviceSetupRegistersOffset + 10 * 4), 3u);
  EXPECT_EQ(*t.Host(kDevice + kDeviceSetupFlagsOffset) & kDeviceSetupDoneFlag, kDeviceSetupDoneFlag);
  // The command step marks the device's first 40 bytes.
  for (std::uint32_t i = 0; i < kDevicePresentCommandBlockSize; ++i) {
    ASSERT_EQ(*t.Host(kDevice + i), 0xFF) << i;
  }
  // The front buffer index flips between 0 and 1, so it is 1 after one present and 0 after two.
  EXPECT_EQ(t.Word(kDevice + kDeviceFrontBufferOffset), presents % 2);
  EXPECT_EQ(t.Word(kDevice + kDeviceFrameAllocationsOffset), 0u);
  EXPECT_EQ(t.Word(kDevice + kDevicePresentsDoneOffset), presents);
  // Each present submits its frame, waits for the previous present's fence
  // (none before the first) and restarts the ring; the setup words are
  // cleared and copied through the guest's fill and copy, as is the swap's
  // stack block.
  EXPECT_EQ(Callees::flushes, static_cast<int>(presents));
  EXPECT_EQ(t.Word(kDevice + kDevicePresentFenceOffset), kIssuedFence);
  std::vector<std::uint32_t> waits;
  // Two presents should leave 0, 1, 0x77, 1: the first has no earlier fence and waits for 0, the
  // second waits for the one the first stored.
  for (std::uint32_t i = 0; i < presents; ++i) waits.insert(waits.end(), {i == 0 ? 0 : kIssuedFence, 1});
  EXPECT_EQ(Callees::waits, waits);
  EXPECT_EQ(Callees::ring_wraps, static_cast<int>(presents));
  EXPECT_EQ(Callees::fills, static_cast<int>(2 * presents));
  EXPECT_EQ(Callees::copies, static_cast<int>(presents));
  EXPECT_EQ(Callees::fence_begins, static_cast<int>(presents));
  EXPECT_EQ(Callees::swaps, static_cast<int>(presents));
  EXPECT_EQ(Callees::fence_ends, static_cast<int>(presents));
  EXPECT_EQ(Callees::flips, static_cast<int>(presents));
  EXPECT_EQ(Callees::markers, static_cast<int>(2 * presents));
  EXPECT_EQ(Callees::queries, static_cast<int>(presents));
}

TEST_F(PresentHookTest, TheNativeHostPresentsWithoutAGpuStep) {
  FLAGS_qel_native_host_storage_() = true;
  // The swap's stack block as the guest leaves it before the present.
  std::fill_n(Host(kStackTop - kPresentFrameSize + kPresentSwapBlockOffset), kPresentSwapBlockSize, 0xAB);
  SetWord(kStackTop - kPresentFrameSize + kPresentSwapWordOffset, 0xABABABAB);
  PPCContext after = Present();
  ExpectTheGuestsOwnEffects(*this, after, 1);
  EXPECT_EQ(GpuSteps(), 0u);
  EXPECT_EQ(Word(kDevice + kDeviceRingCursorOffset), 0x1000u) << "the ring write pointer stays";
  // The last byte of the block, so a clear that stops short is noticed.
  EXPECT_EQ(*Host(kStackTop - kPresentFrameSize + kPresentSwapBlockOffset + kPresentSwapBlockSize - 1), 0);
  EXPECT_EQ(Word(kStackTop - kPresentFrameSize + kPresentSwapWordOffset), 0u);
  // The second present shows the parts that depend on the first: the fence to wait for, the
  // flipped front buffer and the growing counters.
  after = Present();
  ExpectTheGuestsOwnEffects(*this, after, 2);
  EXPECT_EQ(GpuSteps(), 0u);
}

TEST_F(PresentHookTest, WithoutTheNativeHostTheGuestsPresentDrivesTheGpu) {
  FLAGS_qel_native_host_storage_() = false;
  const PPCContext after = Present();
  ExpectTheGuestsOwnEffects(*this, after, 1);
  // Command buffer, ring space and swap; setup, two scaler updates, packets,
  // register, display, memory, EDRAM, commands.
  EXPECT_EQ(GpuSteps(), 12u);
  // The cursor moves by both reservations, from 0x1000 to 0x1060.
  EXPECT_EQ(Word(kDevice + kDeviceRingCursorOffset), 0x1000u + 64 + 32);
  // Without the ring swap the branch's two calls and its ring space go.
  SetWord(kDevice + kDeviceRingSwapOffOffset, 1);
  Present();
  // The step word keeps adding up. With the ring swap off, the command buffer, ring space and swap
  // steps drop out, so the second present adds 12 - 3 = 9.
  EXPECT_EQ(GpuSteps(), 12u + 9);
}

TEST_F(PresentHookTest, AGammaChangeReachesTheCaptureForBothKindsWithoutAGpuStep) {
  FLAGS_qel_native_host_storage_() = true;
  const struct {
    std::uint32_t kind;
    std::uint32_t ramp;
    std::uint32_t mode;
  } cases[] = {
      {kGammaKindPiecewise, 0, 1},
      {0x1, 0, 0},
      {kGammaKindPiecewise, kDemoGammaTableAddress, 1},
      {0x2, kDemoGammaTableAddress, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.kind << " " << c.ramp);
    // Without this a gamma held from the case before could pass for this case's capture.
    ForgetGamma();
    SetWord(kDevice + kDeviceGammaRequestKindOffset, c.kind);
    SetWord(kDevice + kDeviceGammaRequestRampOffset, c.ramp);
    // The request lies in the device record, and the present picks it up on its way. Only the
    // piecewise kind gives mode 1; 0x1 and 0x2 both give mode 0, with or without a ramp address.
    Present();
    const std::optional<native::NativeDisplayGamma> held = HeldGamma();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->mode, c.mode);
    // Entry 255 of the demo's table, as each mode keeps it.
    const std::uint16_t entry = DemoGammaEntry(255);
    // Both modes keep the entry's upper ten bits. Mode 0 moves them down and mode 1 leaves them in
    // place, so an entry of 0xFFFF would be held as 0x3FF or as 0xFFC0.
    EXPECT_EQ(held->ramp[0][255], c.mode == 0 ? entry >> 6 : entry & 0xFFC0);
    // The request has to be cleared once it is taken, or every later present would handle it
    // again.
    EXPECT_EQ(Word(kDevice + kDeviceGammaRequestKindOffset), 0u);
    EXPECT_EQ(GpuSteps(), 0u);
  }
  EXPECT_EQ(Word(kDemoGammaLoadsAddress) + Word(kDemoGammaLoadsAddress + 4), 0u) << "captured, not loaded";
}

TEST_F(PresentHookTest, TheGammaRoutineTakesItsGuestFormWithoutTheNativeHost) {
  FLAGS_qel_native_host_storage_() = false;
  PPCContext ctx{};
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = kGammaKindPiecewise;
  // Calls the routine directly, without a present around it, so the one GPU step counted below is
  // its own. The kind travels in r4 and not in the device's request word.
  Call(kGuestGammaRampRoutine, ctx);
  EXPECT_EQ(GpuSteps(), 1u) << "its ring space";
  EXPECT_EQ(Word(kDemoGammaLoadsAddress + 4), 1u);
  // With the native host off the ramp is loaded the guest's way, and the bridge must not hold a
  // capture of it.
  EXPECT_FALSE(HeldGamma());
}

TEST_F(PresentHookTest, TheRegisterSetupWritesThreeOnlyForAnEnabledSeventhWord) {
  // The word counts as on for any nonzero value. 0x80000000 is the edge: it is negative when read
  // as signed, so a test for greater than zero would miss it.
  for (const std::uint32_t seventh : {0u, 1u, 0x80000000u}) {
    const std::uint32_t words = kDevice + kDeviceSetupSourceWordsOffset;
    // Byte 24 is word 6, the seventh; the six before it keep the values from SetUp.
    SetWord(words + 24, seventh);
    *Host(kDevice + kDeviceSetupFlagsOffset) = 0x01;
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = words;
    // Runs the host's step alone, so the registers hold the result of this call and of no other
    // part of the present.
    native::HostStep82151050(ctx, base());
    EXPECT_EQ(ctx.r3.u64, 0u);
    const std::uint32_t enabled = seventh != 0 ? 3 : 0;
    const std::uint32_t expected[14] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105, enabled,
                                        0,     0,     0,     enabled, 0,    0,     0};
    for (std::uint32_t i = 0; i < 14; ++i) {
      EXPECT_EQ(Word(kDevice + kDeviceSetupRegistersOffset + 4 * i), expected[i]) << seventh << " " << i;
    }
    // The flag byte started as 0x01 and must end as 0x11: the done bit is added and the bit
    // already there survives.
    EXPECT_EQ(*Host(kDevice + kDeviceSetupFlagsOffset), 0x11);
  }
}

TEST_F(PresentHookTest, AnUnwritableRecordLeavesThePresentToTheGuestRoutineUntouched) {
  FLAGS_qel_native_host_storage_() = true;
  g_guest_presents_of_unwritable = 0;
  const struct {
    std::uint32_t device;
    std::uint32_t stack;
  } cases[] = {
      {kUnwritableDevice, kStackTop},
      // Its words past 4 GiB.
      {0xFFFFF000, kStackTop},
      // No room for the frame below the stack pointer.
      {kUnwritableDevice, 0x100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.stack);
    PPCContext ctx{};
    // Sets the stack pointer itself, unlike Present, because one case needs a stack too low for
    // the frame.
    ctx.r1.u64 = c.stack;
    ctx.r3.u64 = c.device;
    ctx.lr = 0x821A71F8;
    const PPCContext after = Call(kGuestPresent, ctx);
    EXPECT_EQ(after.r1.u64, c.stack);
    EXPECT_EQ(after.lr, 0x821A71F8u);
    // The check for writable memory has to come before the first effect. Had the host variant
    // begun and then given up, the guest routine would repeat steps already done, and the marker
    // count would not be zero.
    EXPECT_EQ(Callees::markers, 0) << "nothing of the host variant ran";
    // Turning down one present must not switch the native overrides off for the presents after it.
    EXPECT_FALSE(native::NativeOverridesStopped());
  }
  // Each of the three cases has to end in the guest routine, where GuestPresent counts it and
  // returns before touching the device.
  EXPECT_EQ(g_guest_presents_of_unwritable, 3);
}

}  // namespace
}  // namespace qel::present
