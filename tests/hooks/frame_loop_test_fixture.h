/*
 * Gives the frame loop tests a small guest world whose calls and time can be observed. The guest
 * routines bound by FrameLoopTestImage leave their traces in Guest, and FakeTime replaces the
 * pacing clock. FrameLoopTest starts the world with that image, installs the pacing, step dispatch
 * and render helper overrides, and then resets the counters they keep. Tests enter through calls
 * such as SetupPacing and Heartbeat and read the traces afterwards. Since the traces, clock and
 * flags are static, a test depends on SetUp and TearDown to clear what the previous one left.
 */
#pragma once

// Guest memory with the image range and a stack, the kernel state the
// bridge reader checks against, a function table of recording stand-ins at
// the frame loop's addresses, and an injected pacing clock whose sleeps
// advance it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "guest_state_hash_options.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "menu/guest_pause.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/frame/engine_pacing_overrides.h"
#include "native_graphics/hooks/frame/engine_step_dispatch.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_loop_trace.h"
#include "native_graphics/hooks/frame/native_model_motion_step.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_world.h"

namespace qel::native::frame_test {

constexpr std::uint32_t kImageBase = test::kGuestImageBase;
constexpr std::uint32_t kImageSize = test::kGuestImageSize;
constexpr std::uint32_t kStackBase = test::kGuestStackBase;
constexpr std::uint32_t kStackSize = test::kGuestStackSize;
constexpr std::uint32_t kStackTop = test::kGuestStackTop;
constexpr std::uint32_t kPacingObject = 0x82100F00;
constexpr std::uint64_t kPerformanceStamp = 0x1234;

// One guest call as a recording slot saw it.
struct SeenCall {
  // Taken from CTR, the register through which PowerPC code makes indirect calls, so it names the
  // slot that was called.
  std::uint32_t target = 0;
  std::uint32_t r3 = 0;
  std::uint32_t r4 = 0;
  std::uint32_t r5 = 0;
  std::uint32_t lr = 0;
  bool operator==(const SeenCall&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison shows the calls as hex
// fields and not as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const SeenCall& call) {
  return out << std::hex << "{" << call.target << ", " << call.r3 << ", " << call.r4 << ", " << call.r5 << ", "
             << call.lr << "}";
}

// The function table takes plain function pointers, which cannot carry a test object, so the
// routines report through static members. These are not atomic and must not be written from two
// threads at once. A member added here also needs a line in Reset.
struct Guest {
  static inline std::vector<SeenCall> seen;
  static inline int setups = 0;
  static inline int heartbeats = 0;
  static inline std::uint64_t tick_read = 0;
  static inline int helpers = 0;
  static inline std::vector<std::uint32_t> dispatch_r4;
  static inline NativeRenderHelperState helper_state;
  static inline bool helper_reuse_switched_off = false;
  static inline std::function<void(PPCContext&, std::uint8_t*)> helper_body;
  // (input list, object) the gatherer links in, in this order.
  static inline std::vector<std::pair<std::uint32_t, std::uint32_t>> gathered;
  static inline std::uint32_t scene = 0;
  static void Reset() {
    seen.clear();
    setups = heartbeats = helpers = 0;
    tick_read = 0;
    dispatch_r4.clear();
    helper_state = {};
    helper_reuse_switched_off = false;
    helper_body = nullptr;
    gathered.clear();
    scene = 0;
  }
};

// Keeps the low 32 bits of ctr and lr. A caller that does not load ctr before entering a slot
// would be recorded under whatever ctr last held.
inline SeenCall Seen(const PPCContext& ctx) {
  return {static_cast<std::uint32_t>(ctx.ctr), ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, static_cast<std::uint32_t>(ctx.lr)};
}
inline void Recorder(PPCContext& ctx, std::uint8_t*) { Guest::seen.push_back(Seen(ctx)); }
// Records the call, then pushes the listed objects onto the scene's lists. List 2 has its head at
// scene + 0xB0, and the link of an object is at offset 0x3C. Because a push goes to the front,
// gathering A and then B into one list leaves B first, then A, then the old head.
inline void Gatherer(PPCContext& ctx, std::uint8_t* base) {
  Guest::seen.push_back(Seen(ctx));
  for (const auto& [list, object] : Guest::gathered) {
    std::uint8_t* head = PPCHostAddress(base, Guest::scene + 0xA8 + 4 * list);
    // The old head must be saved in the object before the head is replaced, or the rest of the
    // list would be lost.
    kuv::StoreBE32(PPCHostAddress(base, object + 0x3C), kuv::LoadBE32(head));
    kuv::StoreBE32(head, object);
  }
}
inline void GuestStepDispatch(PPCContext& ctx, std::uint8_t*) { Guest::dispatch_r4.push_back(ctx.r4.u32); }
inline void GuestSetup(PPCContext&, std::uint8_t*) { ++Guest::setups; }
inline void GuestHeartbeat(PPCContext& ctx, std::uint8_t*) {
  ++Guest::heartbeats;
  ctx.r3.u64 = 1;
}
// Notes the engine tick as it stands during the call, so a test can tell which value was in guest
// memory at that point.
inline void GuestTickRead(PPCContext&, std::uint8_t* base) {
  Guest::tick_read = kuv::LoadBE64(PPCHostAddress(base, kEngineTickAddress));
}
// r3 is the address that receives the result, a 64-bit big-endian value, and not a place to return
// it in.
inline void GuestCounterRead(PPCContext& ctx, std::uint8_t* base) {
  kuv::StoreBE64(PPCHostAddress(base, ctx.r3.u32), kPerformanceStamp);
}
// Takes its snapshots before running helper_body, so what the body changes does not show in them.
// The helper state belongs to the calling thread and has to be read here, inside the call.
inline void GuestHelper(PPCContext& ctx, std::uint8_t* base) {
  ++Guest::helpers;
  Guest::helper_state = ThisThreadRenderHelperState();
  Guest::helper_reuse_switched_off = NativeReuseSwitchedOff();
  if (Guest::helper_body) Guest::helper_body(ctx, base);
}

// Recording slots.
constexpr std::uint32_t kDispatcherSlot1 = 0x82300010;
constexpr std::uint32_t kDispatcherSlot2 = 0x82300020;
constexpr std::uint32_t kDispatcherSlot3 = 0x82300030;
constexpr std::uint32_t kDispatcherSlot4 = 0x82300040;
constexpr std::uint32_t kGathererSlot2 = 0x82300100;
constexpr std::uint32_t kViewSlot4 = 0x82300200;
constexpr std::uint32_t kOverlaySlot3 = 0x82300300;
constexpr std::uint32_t kOverlaySlot4 = 0x82300310;
constexpr std::uint32_t kObjectDrawSlot = 0x82300400;

// Several slots share Recorder, so their addresses must differ: the recorded target is what tells
// them apart. The table is static because the returned image may refer to it, and the zero entry
// ends it.
inline kuv::PPCImageInfo FrameLoopTestImage() {
  static const PPCFuncMapping kFunctions[] = {{0x821A4BA0, &GuestStepDispatch},
                                              {0x821A5080, &GuestHelper},
                                              {0x821BEAB0, &GuestHeartbeat},
                                              {0x821BEB38, &GuestTickRead},
                                              {0x821BEBF0, &GuestSetup},
                                              {0x821FAC28, &GuestCounterRead},
                                              {kDispatcherSlot1, &Recorder},
                                              {kDispatcherSlot2, &Recorder},
                                              {kDispatcherSlot3, &Recorder},
                                              {kDispatcherSlot4, &Recorder},
                                              {kGathererSlot2, &Gatherer},
                                              {kViewSlot4, &Recorder},
                                              {kOverlaySlot3, &Recorder},
                                              {kOverlaySlot4, &Recorder},
                                              {kObjectDrawSlot, &Recorder},
                                              {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

// The injected clock: sleeps advance it, and a test may act on each sleep.
struct FakeTime {
  static inline std::atomic<std::int64_t> now{1'000'000'000};
  static inline std::atomic<std::uint64_t> sleeps{0};
  static inline std::function<void()> on_sleep;
  static std::int64_t Now() { return now.load(); }
  // Converts milliseconds to nanoseconds: 16 ms moves the clock by 16,000,000. Widening to 64 bits
  // first matters, since a 32-bit product would wrap from 4295 ms on. The hook runs after the
  // clock has moved, so it sees the time at the end of the sleep.
  static void Sleep(std::uint32_t ms) {
    sleeps += 1;
    now += std::int64_t{ms} * 1'000'000;
    if (on_sleep) on_sleep();
  }
};
inline constexpr PacingTimeSource kFakeTime{&FakeTime::Now, &FakeTime::Sleep};

class FrameLoopTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    Guest::Reset();
    FakeTime::now = 1'000'000'000;
    FakeTime::sleeps = 0;
    FakeTime::on_sleep = nullptr;
    SetPacingTimeSourceForTest(&kFakeTime);
    // The image must be in place before the overrides are installed over it. A failed ASSERT ends
    // SetUp, and GoogleTest then skips the test body but still runs TearDown.
    Start(FrameLoopTestImage());
    ASSERT_TRUE(InstallEnginePacingOverrides());
    ASSERT_TRUE(InstallEngineStepDispatch());
    ASSERT_TRUE(InstallNativeRenderHelper());
    ResetEnginePacingForTest();
    ResetNativeRenderHelperForTest();
    ResetNativeOverridesStoppedForTest();
    // The accessors here return references to state that outlives a test object, so assigning
    // through them is what resets it.
    LoopTraceScopesOpened() = 0;
    ThisThreadEngineStepGrant() = {};
    ResetNativeModelMotionMapForTest(ProcessModelMotionMap());
    IndexedOutputFrameCount() = 0;
    FullFrameCounters().runs = 0;
    FLAGS_qel_native_host_storage_() = true;
    SetNativeFullFrameAvailableForTest(true);
    InstallNativeFullFrameHost();
  }
  // Stops the guest world first, then removes the injected clocks and returns the switches to
  // their resting values. The two availability settings for the full frame end at true, unlike the
  // option flags, which end at false or 0.
  void TearDown() override {
    Stop();
    SetPacingTimeSourceForTest(nullptr);
    SetHookClockForTest(nullptr);
    ResetNativeOverridesStoppedForTest();
    GuestPauseRequested = false;
    GuestPauseActive = false;
    console::SetTimeScale(1.0);
    FLAGS_qel_native_host_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_frame_dispatch_storage_() = false;
    FLAGS_qel_native_full_frame_storage_() = false;
    SetNativeFeatureGateMaskForTest(0);
    FLAGS_qel_native_unlock_framerate_storage_() = false;
    FLAGS_qel_native_loop_trace_storage_() = 0;
    FLAGS_qel_native_ab_alternate_storage_() = 0;
    FLAGS_qel_native_reuse_off_alternate_storage_() = 0;
    FLAGS_qel_native_output_capture_start_frame_storage_() = 0;
    FLAGS_qel_native_hook_timings_storage_() = false;
    FLAGS_qel_deterministic_steps_storage_() = false;
    SetFullFramePassesInstallableForTest(true);
    SetNativeFullFrameAvailableForTest(true);
  }



  PPCContext SetupPacing(std::int32_t divisor) {
    PPCContext ctx{};
    ctx.r3.u64 = kPacingObject;
    // The cast to 32 bits prevents sign extension: a divisor of -1 arrives in r4 as
    // 0x00000000FFFFFFFF.
    ctx.r4.u64 = static_cast<std::uint32_t>(divisor);
    return Call(kPacingSetupAddress, ctx);
  }
  // lr is the return address and so identifies the call site. The default presents the call as
  // coming from the engine loop, and a test passes another value to act as a different caller.
  PPCContext Heartbeat(std::uint64_t lr = kHeartbeatFromEngineLoop) {
    PPCContext ctx{};
    ctx.r3.u64 = kPacingObject;
    ctx.lr = lr;
    return Call(kHeartbeatAddress, ctx);
  }

};

}  // namespace qel::native::frame_test
