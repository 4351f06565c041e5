// The render-target setters over the demo's guest setters: each is timed on
// its phase, the depth target's publishes the depth-stencil word (class 2).

#include "native_graphics/hooks/draw/target_setters.h"

#include <gtest/gtest.h>

#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kSurface = 0x82180000;
constexpr int kPhaseTargetColour = 23;
constexpr int kPhaseTargetDepth = 24;

TEST(TargetSetters, TheColourAndDepthSettersAreTimedAndTheDepthSetterPublishesClassTwo) {
  qel::test::GuestTestWorld world;
  world.Start(qel::test::GuestTestImage(PPCFuncMappings));
  ResetNativeOverridesStoppedForTest();
  {
    qel::test::LogCapture log;
    ASSERT_TRUE(InstallTargetSetters());
    EXPECT_TRUE(log.Contains("Native target setters: installed=2 of 2")) << log.Text();
  }
  EXPECT_STREQ(HookPhaseName(kPhaseTargetColour), "target.color");
  EXPECT_STREQ(HookPhaseName(kPhaseTargetDepth), "target.depth");
  FLAGS_qel_native_hook_timings_storage_() = true;
  // Phase totals accumulate on this thread, so the counts taken here are the baseline for the
  // final check, which expects two more calls per setter, one from each pass of the loop.
  const HookPhaseStats colour_before = ThisThreadHookState().phase_stats[kPhaseTargetColour];
  const HookPhaseStats depth_before = ThisThreadHookState().phase_stats[kPhaseTargetDepth];

  // The pass with the path off comes first, so its check that kDevice has no publication is made
  // before the other pass creates one.
  for (const bool path : {false, true}) {
    SCOPED_TRACE(path ? "path on" : "path off");
    FLAGS_qel_native_shader_bridge_storage_() = path;
    world.SetWord(kDevice + 0x2D58, 1);  // stencil requested
    // Bit 0 starts clear. With word 0x2D58 at 1 and a nonzero depth target, the depth setter turns
    // 0x00700000 into 0x00700001 and leaves the other bits alone.
    world.SetWord(kDevice + 0x28B4, 0x00700000);
    PPCContext colour{};
    colour.r3.u64 = kDevice;
    colour.r4.u64 = 2;
    colour.r5.u64 = kSurface;
    world.Call(kColourTargetSetter, colour);
    EXPECT_EQ(world.Word(kDevice + 0x2F90), kSurface);
    PPCContext depth{};
    depth.r3.u64 = kDevice;
    depth.r4.u64 = kSurface + 0x1000;
    world.Call(kDepthTargetSetter, depth);
    EXPECT_EQ(world.Word(kDevice + 0x2F98), kSurface + 0x1000);
    EXPECT_EQ(world.Word(kDevice + 0x28B4), 0x00700001u) << "the stencil enable follows the bound target";

    Bridge& bridge = BridgeInstance();
    // Held while the shared publications are read and changed, and released at the end of the
    // pass, before the next setter call.
    const BridgeLock lock(bridge);
    auto& entries = bridge.render_state->publications.entries;
    ASSERT_EQ(entries.contains(kDevice), path);
    if (path) {
      // The published word matches the guest word at 0x28B4, and its producer is the depth setter
      // although the colour setter ran first.
      EXPECT_EQ(entries.at(kDevice).words[1], 0x00700001u);
      EXPECT_EQ(entries.at(kDevice).word_producers[1], kDepthTargetSetter);
      EXPECT_EQ(entries.at(kDevice).ownership_flags, 2u);
      // The bridge is reached through a global accessor, so an entry left here could be seen by
      // another test that uses the same device address.
      entries.erase(kDevice);
    }
  }
  EXPECT_EQ(ThisThreadHookState().phase_stats[kPhaseTargetColour].calls, colour_before.calls + 2);
  EXPECT_EQ(ThisThreadHookState().phase_stats[kPhaseTargetDepth].calls, depth_before.calls + 2);
  FLAGS_qel_native_hook_timings_storage_() = false;
  FLAGS_qel_native_shader_bridge_storage_() = false;
  world.Stop();
}

}  // namespace
}  // namespace qel::native
