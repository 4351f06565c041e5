/*
 * Runs the demo's guest routines by address under a test fixture and tells a test which of them
 * were reached. SetUp builds an image from a table of counting wrappers, installs the overrides on
 * it and empties the state they share; a test then calls StartWorld or Run and reads Calls. The
 * call counts, the option flags, the scene mirror and the walk and publication trackers outlive a
 * single test, so they are put back between tests rather than rebuilt with the fixture.
 */
#pragma once

// Guest memory for the scene overrides' tests: the demo's static world laid
// out by its own start routine, stand-ins counting the calls of every scene
// routine, the scene overrides installed and the scene mirror emptied.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "demo_render_objects.h"
#include "demo_scene_world.h"
#include "demo_static_walk_events.h"
#include "guest_records_scene_world.h"
#include "kuv/kernel/kernel.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "test_support/guest_test_world.h"

namespace qel::native::scene_hooks_test {

// Calls of each guest routine that reached the function table's stand-in.
inline std::map<std::uint32_t, int>& GuestCalls() {
  static std::map<std::uint32_t, int> calls;
  return calls;
}

// The address is a template argument because a PPCFunc is a plain function with no place for
// state: each address gets its own instantiation, which knows what count to raise.
template <std::uint32_t kAddress, PPCFunc* kWork>
void Counted(PPCContext& ctx, std::uint8_t* base) {
  // Counted before the work runs, so work that looks at the counts already finds its own call in
  // them.
  ++GuestCalls()[kAddress];
  if (kWork != nullptr) kWork(ctx, base);
}

inline void NoWork(PPCContext&, std::uint8_t*) {}

// The render registry's event count as the guest routine found it.
inline std::size_t& RenderEventsSeenByGuest() {
  // Keeps the figure of the latest wrapped call. SetUp does not clear it, so read it only after
  // the test has run one of the wrapped routines.
  static std::size_t seen = 0;
  return seen;
}
// Takes the event count before the wrapped routine runs, so events the routine adds itself are not
// in it.
template <PPCFunc* kWork>
void SeeRenderEvents(PPCContext& ctx, std::uint8_t* base) {
  {
    // The inner scope frees the mutex before kWork runs. A std::mutex is not recursive, so a
    // routine that took it again on the same thread would otherwise hang.
    NativeRenderRegistry& registry = GetNativeRenderRegistry();
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    RenderEventsSeenByGuest() = registry.events.size();
  }
  kWork(ctx, base);
}

inline kuv::PPCImageInfo SceneHooksTestImage() {
  using namespace demo;
  // Entries with NoWork count the call and do nothing else; the others run the demo's routine.
  // Those listed without Counted never raise a count, so Calls gives 0 for them even when they
  // ran. Static storage keeps the table valid after the function returns.
  static const PPCFuncMapping kFunctions[] = {
      {0x820B2870, &Counted<0x820B2870, &sub_820B2870>},
      {0x820B2AC0, &Counted<0x820B2AC0, &NoWork>},
      {0x820B2DF8, &Counted<0x820B2DF8, &sub_820B2DF8>},
      {0x820B33B0, &Counted<0x820B33B0, &NoWork>},
      {0x820B4250, &Counted<0x820B4250, &NoWork>},
      {0x820B5F38, &Counted<0x820B5F38, &NoWork>},
      {0x820B5FA8, &Counted<0x820B5FA8, &NoWork>},
      {0x820BAF98, &Counted<0x820BAF98, &sub_820BAF98>},
      {0x820BB208, &Counted<0x820BB208, &sub_820BB208>},
      {0x821A1628, &Counted<0x821A1628, &sub_821A1628>},
      {0x821A1678, &Counted<0x821A1678, &sub_821A1678>},
      {0x821A8600, &sub_821A8600},
      {0x821A8640, &sub_821A8640},
      {0x821A8680, &sub_821A8680},
      {0x821A9540, &sub_821A9540},
      {0x821BE8D0, &Counted<0x821BE8D0, &sub_821BE8D0>},
      {0x821BEF10, &Counted<0x821BEF10, &NoWork>},
      {0x821C0B88, &Counted<0x821C0B88, &NoWork>},
      {0x821C0D70, &Counted<0x821C0D70, &SeeRenderEvents<&sub_821C0D70>>},
      {0x821C1FE8, &Counted<0x821C1FE8, &SeeRenderEvents<&sub_821C1FE8>>},
      {0x821C2090, &Counted<0x821C2090, &SeeRenderEvents<&sub_821C2090>>},
      {0x821C4EB8, &Counted<0x821C4EB8, &sub_821C4EB8>},
      {0x821C49A0, &Counted<0x821C49A0, &NoWork>},
      {0x821C5488, &Counted<0x821C5488, &NoWork>},
      {0x821C5730, &Counted<0x821C5730, &NoWork>},
      {0x821C5D28, &Counted<0x821C5D28, &sub_821C5D28>},
      {0x821C7740, &Counted<0x821C7740, &NoWork>},
      {0x821CDDF8, &Counted<0x821CDDF8, &sub_821CDDF8>},
      {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

class SceneHooksTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    GuestCalls().clear();
    // Start comes before InitializeKernel, which is handed the kernel object.
    Start(SceneHooksTestImage());
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    // A failure here ends SetUp and GoogleTest skips the test body, but TearDown still runs.
    ASSERT_TRUE(InstallSceneOverrides());
    ResetNativeOverridesStoppedForTest();
    ResetMirror();
  }
  void TearDown() override {
    // The flags are global, so one left on would change the tests that follow.
    for (bool* option : Options()) *option = false;
    ResetMirror();
    Stop();
    ResetNativeOverridesStoppedForTest();
  }

  // AllOn and TearDown both go through this list, so an option added here is switched on and
  // cleaned up together.
  static std::vector<bool*> Options() {
    return {&FLAGS_qel_native_scene_membership_owned_storage_(), &FLAGS_qel_native_scene_sources_owned_storage_(),
            &FLAGS_qel_native_scene_static_walk_storage_(), &FLAGS_qel_native_scene_tree_published_storage_(),
            &FLAGS_qel_native_scene_group_order_storage_(), &FLAGS_qel_native_scene_material_audit_storage_(),
            &FLAGS_qel_native_scene_queued_storage_()};
  }
  static void AllOn() {
    for (bool* option : Options()) *option = true;
  }

  static void ResetMirror() {
    {
      // The bridge lock covers the mirror's fields alone; the trackers below are reset after it is
      // released.
      BridgeLock lock(BridgeInstance());
      NativeSceneMirror& mirror = SceneMirror();
      mirror.membership = NativeSceneMembership(&MembershipPrefilter());
      mirror.sources = NativeSceneSources();
      // Only the demo world's owner is forgotten, here and in the trackers below. A test that uses
      // another owner address must clear that owner itself.
      mirror.walk_plans.ForgetOwner(demo::kDemoWorldOwnerAddress);
      mirror.producer = NativeProducerPublications();
      mirror.rock_failures = 0;
      mirror.rock_publications = 0;
      mirror.source_publications = 0;
    }
    NativeProducerPublicationTracker& tracker = ProducerPublicationTracker();
    tracker.ForgetGroupOrder(demo::kDemoWorldOwnerAddress);
    tracker.ForgetPassAnimation(demo::kDemoWorldOwnerAddress);
    StaticWalkState().ForgetOwner(demo::kDemoWorldOwnerAddress);
  }

  // Each call starts from a zeroed context, so registers do not carry over from one Run to the
  // next. Results are read from the context it returns.
  PPCContext Run(std::uint32_t address, std::uint32_t r3 = 0, std::uint32_t r4 = 0) {
    PPCContext ctx{};
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    return Call(address, ctx);
  }
  // The demo's world start: cells, objects, source.
  void StartWorld() { Run(demo::kGuestDemoSceneWorldStart); }
  // An address that was never reached gets a new entry of 0 from the map's operator[], so asking
  // about it is fine.
  int Calls(std::uint32_t address) { return GuestCalls()[address]; }
};

}  // namespace qel::native::scene_hooks_test
