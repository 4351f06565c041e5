/*
 * Calls guest routine addresses through the runtime's function table and checks whether the native
 * override, the guest routine or both ran. Small stub routines count their calls and leave marks
 * in r3 or guest memory that the overrides do not produce, so the result shows who acted. The
 * overrides work on the process-wide bridge state, which is reset around each test along with the
 * flags they read. The bridge flag starts off, and tests that need native begin, end or output
 * work turn it on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "hooks/full_scene_test_fixture.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/frame/frame_output_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/untiled_scene.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

constexpr std::uint32_t kViewportRecord = kDemoSceneOwnerAddress + 0x200;

struct GuestCalls {
  // The counters are static because the stubs are plain functions with a fixed signature and
  // cannot carry a pointer to the test.
  static inline std::atomic<int> begin{0};
  static inline std::atomic<int> end{0};
  static inline std::atomic<int> release{0};
  static inline std::atomic<int> tiling_begin{0};
  static inline std::atomic<int> tiling_end{0};
  static inline std::atomic<int> viewport{0};
  static inline std::atomic<int> output{0};
  static void Reset() {
    for (auto* count : {&begin, &end, &release, &tiling_begin, &tiling_end, &viewport, &output}) count->store(0);
  }
};

void GuestBegin(PPCContext& ctx, std::uint8_t*) {
  ++GuestCalls::begin;
  ctx.r3.u64 = 0x55;
}
void GuestEnd(PPCContext&, std::uint8_t*) { ++GuestCalls::end; }
void GuestRelease(PPCContext&, std::uint8_t*) { ++GuestCalls::release; }
// Sees the owner the override was given.
void GuestOutput(PPCContext& ctx, std::uint8_t*) {
  // Counts only when r3 still holds the owner, so a count of 2 after two calls also proves that
  // the override did not alter the argument before passing it on.
  if (ctx.r3.u32 == kOwner) ++GuestCalls::output;
  ctx.r3.u64 = 0x77;
}
void GuestTilingBegin(PPCContext& ctx, std::uint8_t*) {
  ++GuestCalls::tiling_begin;
  ctx.r3.u64 = 7;
}
void GuestTilingEnd(PPCContext& ctx, std::uint8_t*) {
  ++GuestCalls::tiling_end;
  ctx.r3.u64 = 7;
}
// Stores the request halved, as a guest that clamps would.
void GuestViewport(PPCContext& ctx, std::uint8_t* base) {
  ++GuestCalls::viewport;
  std::uint8_t* block = base + ctx.r3.u32 + kGuestDeviceStateBlockOffset;
  const std::uint8_t* request = base + ctx.r4.u32;
  // Halving the width makes the guest path visible: a request of 1280x720 is stored as 640x720,
  // while the native path stores 1280.
  kuv::StoreBE32(block + 8, kuv::LoadBE32(request + 8) / 2);
  kuv::StoreBE32(block + 12, kuv::LoadBE32(request + 12));
}

kuv::PPCImageInfo SceneImage() {
  // The image info keeps just a pointer to this table, so the table is static. The entry with
  // address 0 and a null function ends it.
  static const PPCFuncMapping kFunctions[] = {
      {kGuestViewportSetter, &GuestViewport}, {kGuestTilingBegin, &GuestTilingBegin},
      {kGuestTilingEnd, &GuestTilingEnd},     {kGuestFullSceneBegin, &GuestBegin},
      {kGuestFullSceneEnd, &GuestEnd},        {kGuestSceneRelease, &GuestRelease},
      {kGuestFrameOutput, &GuestOutput},      {0, nullptr}};
  kuv::PPCImageInfo info;
  info.image_base = 0x82000000;
  info.image_size = 0x300000;
  info.code_base = 0x82100000;
  info.code_size = 0x100000;
  info.func_mappings = kFunctions;
  return info;
}

class FullSceneOverrideTest : public FullSceneTest {
 protected:
  void SetUp() override {
    // The order matters: the base commits the guest memory, the table is then built over it, and
    // only then can overrides be installed in that table. The resets follow because scene, output
    // and stop state outlive a single test.
    FullSceneTest::SetUp();
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, SceneImage()));
    ASSERT_TRUE(InstallFullSceneOverrides());
    ASSERT_TRUE(InstallFrameOutputOverride());
    ResetFullSceneStateForTest();
    ResetFrameOutputStateForTest();
    ResetNativeOverridesStoppedForTest();
    GuestCalls::Reset();
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_host_storage_() = true;
    // The request's width is at +8 and its height at +12; GuestViewport reads the same two words.
    kuv::StoreBE32(Host(kViewportRecord + 8), 1280);
    kuv::StoreBE32(Host(kViewportRecord + 12), 720);
    kuv::StoreBEFloat(Host(kViewportRecord + 20), 1.0f);
  }
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_loading_trace_storage_() = false;
    // The scenes live in the bridge, not in this fixture, so they are dropped here or the next
    // test would find them.
    ResetFullSceneStateForTest();
    kuv::runtime::ShutdownFunctionTable();
  }

  PPCContext Call(std::uint32_t address, std::uint64_t r3, std::uint64_t r4 = 0, std::uint32_t lr = 0,
                  std::uint64_t r31 = 0) {
    // Runs whatever the table holds for the address, as a guest call would. lr tells the override
    // which guest call site it came from, and r31 carries the owner for the viewport call. The
    // context is returned so that tests can see the registers afterwards.
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    ctx.r31.u64 = r31;
    ctx.lr = lr;
    kuv::runtime::ResolveIndirectFunction(address)(ctx, memory.virtual_membase());
    return ctx;
  }
  // This is the bridge's own state. The inherited `state` member is another object that the
  // overrides never see, so assertions here must go through Scenes().
  NativeFullSceneState& Scenes() { return FullSceneStateLocked(BridgeInstance()); }

  // Declared before kernel, which takes a reference to it; members are destroyed in reverse order,
  // so the resolver outlives its user.
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory, exports};
};

TEST_F(FullSceneOverrideTest, WithTheBridgeOffOnlyTheGuestRoutinesRun) {
  EXPECT_EQ(Call(kGuestFullSceneBegin, kOwner).r3.u64, 0x55u) << "the guest's register effects stand";
  Call(kGuestFullSceneEnd, kOwner, 1);
  Call(kGuestSceneRelease, kOwner);
  EXPECT_EQ(GuestCalls::begin.load(), 1);
  EXPECT_EQ(GuestCalls::end.load(), 1);
  EXPECT_EQ(GuestCalls::release.load(), 1);
  EXPECT_EQ(Scenes().open_owner, 0u);
  EXPECT_TRUE(Scenes().scenes.empty());
}

TEST_F(FullSceneOverrideTest, TheFrameOutputRunsTheGuestRoutineLastAndNativelyOnlyWithTheBridge) {
  FLAGS_qel_native_loading_trace_storage_() = true;
  qel::test::LogCapture log;
  EXPECT_EQ(Call(kGuestFrameOutput, kOwner).r3.u64, 0x77u) << "the guest's register effects stand";
  EXPECT_EQ(FrameOutputStateLockedForTest(BridgeInstance()).loading_frames, 0u) << "no counter without the bridge";
  FLAGS_qel_native_shader_bridge_storage_() = true;
  // An owner is marked open with no scene behind it. The direct path is therefore chosen, giving
  // direct_scene 1, but cannot finish, giving direct_failures 1, and must still close the owner
  // and count an end.
  Scenes().open_owner = kOwner;
  Call(kGuestFrameOutput, kOwner);
  EXPECT_EQ(GuestCalls::output.load(), 2) << "the guest routine sees the unchanged owner";
  EXPECT_EQ(FrameOutputStateLockedForTest(BridgeInstance()).loading_frames, 1u);
  EXPECT_EQ(FrameOutputStateLockedForTest(BridgeInstance()).direct_scene, 1u);
  // The open owner without a scene: the direct frame fails, the scene ends.
  EXPECT_EQ(FrameOutputStateLockedForTest(BridgeInstance()).direct_failures, 1u);
  EXPECT_EQ(Scenes().open_owner, 0u);
  EXPECT_EQ(Scenes().end_count, 1u);
  EXPECT_TRUE(log.Contains("Native direct frame resolve: ")) << log.Text();
  EXPECT_TRUE(log.Contains("Native loading frame: frames=1, owner=0x82011000, scene=0x82011000")) << log.Text();
}

TEST_F(FullSceneOverrideTest, TheBeginFailsCleanlyWithoutASceneBackEnd) {
  FLAGS_qel_native_shader_bridge_storage_() = true;
  // The description goes into the bridge's registries, since the override does not use the
  // fixture's map. With it in place the begin gets as far as asking for a back end.
  ResourcesLocked(BridgeInstance()).registries.surface_descriptions[kColourSurface] = {1280, 720, 0x18280186, 0};
  qel::test::LogCapture log;
  Call(kGuestFullSceneBegin, kOwner);
  EXPECT_EQ(GuestCalls::begin.load(), 1);
  EXPECT_EQ(Scenes().open_owner, 0u);
  EXPECT_TRUE(log.Contains("Native full scene begin: the scene's resources were asked for but "
                           "--qel_native_scene_backend is empty"))
      << log.Text();
  Call(kGuestFullSceneBegin, 0);
  EXPECT_EQ(CountOf(log.Text(), "Native full scene begin: "), 1u) << "owner 0 runs only the guest";
  // The end of a scene that never opened: no count; the output finds no scene.
  Call(kGuestFullSceneEnd, kOwner, 1);
  EXPECT_EQ(GuestCalls::end.load(), 1);
  EXPECT_EQ(Scenes().end_count, 0u);
  EXPECT_TRUE(log.Contains("Native ordinary output pending: "));
}

TEST_F(FullSceneOverrideTest, TheTilingPairReplacesTheGuestAndAuditsItsCallers) {
  // r3 tells the two paths apart: the native routine returns 0, the guest stub 7.
  EXPECT_EQ(Call(kGuestTilingBegin, kTestDevice, 0, kUntiledBeginCaller).r3.u64, 0u);
  EXPECT_TRUE(Scenes().untiled_devices.contains(kTestDevice));
  qel::test::LogCapture log;
  // A second begin fails before anything changed: the guest's own routine.
  EXPECT_EQ(Call(kGuestTilingBegin, kTestDevice, 0, kUntiledBeginCaller).r3.u64, 7u);
  EXPECT_TRUE(log.Contains("untiled scene began before prior scene ended")) << log.Text();
  EXPECT_EQ(Call(kGuestTilingEnd, kTestDevice, 0, kUntiledEndCallerSceneEnd).r3.u64, 0u);
  EXPECT_FALSE(Scenes().untiled_devices.contains(kTestDevice));
  Call(kGuestTilingBegin, kTestDevice, 0, 0x82000000);
  EXPECT_TRUE(log.Contains("untiled scene encountered an unaudited begin caller"));
  EXPECT_FALSE(Scenes().untiled_devices.contains(kTestDevice));
  Call(kGuestTilingEnd, kTestDevice, 0, kUntiledEndCallerOther);
  EXPECT_TRUE(log.Contains("untiled scene ended without a matching begin"));
  // Two begins reached the guest, the repeated one and the one from caller 0x82000000. The single
  // guest end is the last call, which had no open begin.
  EXPECT_EQ(GuestCalls::tiling_begin.load(), 2);
  EXPECT_EQ(GuestCalls::tiling_end.load(), 1);
}

TEST_F(FullSceneOverrideTest, TheSceneBeginViewportIsWrittenNativelyAndItsCallerLoggedOnce) {
  qel::test::LogCapture log;
  Call(kGuestViewportSetter, kTestDevice, kViewportRecord, kViewportCallerSceneBegin, kOwner);
  EXPECT_TRUE(log.Contains("native scene viewport without matching scene begin")) << "no tiling begin yet";
  EXPECT_EQ(GuestCalls::viewport.load(), 1) << "the guest path";
  GuestCalls::Reset();
  Call(kGuestTilingBegin, kTestDevice, 0, kUntiledBeginCaller);
  Call(kGuestViewportSetter, kTestDevice, kViewportRecord, kViewportCallerSceneBegin, kOwner);
  Call(kGuestViewportSetter, kTestDevice, kViewportRecord, kViewportCallerSceneBegin, kOwner);
  EXPECT_EQ(GuestCalls::viewport.load(), 0);
  // Half of the requested width, 1280 / 2. The word below must be 1280 although the first call, on
  // the guest path, had left 640 there.
  EXPECT_FLOAT_EQ(Float(kTestDevice + kGuestDeviceTransformOffset), 640.0f);
  EXPECT_EQ(Word(kTestDevice + kGuestDeviceStateBlockOffset + 8), 1280u);
  EXPECT_EQ(CountOf(log.Text(), "Native untiled scene viewport: caller=0x8219c828, requested=1280x720, "
                                "stored=1280x720, CPU transform/scissor updated without tile packets"),
            1u)
      << log.Text();
}

TEST_F(FullSceneOverrideTest, OutsideAnUntiledSceneTheGuestRunsAndItsClampsAreReportedTwelveTimes) {
  qel::test::LogCapture log;
  // Two calls more than the limit of 12, to show that the guest routine keeps running after the
  // reports stop.
  for (int i = 0; i < 14; ++i) Call(kGuestViewportSetter, kTestDevice, kViewportRecord, 0x82000100);
  EXPECT_EQ(GuestCalls::viewport.load(), 14);
  EXPECT_EQ(CountOf(log.Text(), "Untiled viewport clamp: caller=0x82000100, requested=1280x720 at 0,0, "
                                "stored=640x720 at 0,0, surface=0x82011100"),
            12u)
      << log.Text();
  FLAGS_qel_native_host_storage_() = false;
  Call(kGuestViewportSetter, kTestDevice, kViewportRecord, 0x82000104);
  EXPECT_FALSE(log.Contains("caller=0x82000104"));
  // TearDown does not touch this flag, so the test turns it back on itself.
  FLAGS_qel_native_host_storage_() = true;
}

}  // namespace
}  // namespace qel::native
