// The render-state setters' overrides: every producer's setter stands in
// the table through the one boundary, runs the guest's setter, then
// publishes the field it owns.

#include "native_graphics/hooks/frame/render_state_setter_overrides.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>

#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;

// Counts calls by setter address. An address not seen yet starts at zero, and the test clears the
// map first because it outlives a single run.
std::map<std::uint32_t, int> g_guest_calls;

// A guest function is not told the address it was reached by, so each index gets its own
// instantiation that counts for its own setter. It also overwrites r3, so the publication must
// rely on the device noted before the call.
template <std::size_t Index>
void GuestSetter(PPCContext& ctx, std::uint8_t*) {
  ++g_guest_calls[kRenderStateSetterAddresses[Index]];
  ctx.r3.u64 = 0x5E7;
}

// The pack expands to one row per setter address, followed by the null row that ends the list. The
// array is static because a pointer to it is returned.
template <std::size_t... Index>
const PPCFuncMapping* SetterMappings(std::index_sequence<Index...>) {
  static const PPCFuncMapping mappings[] = {{kRenderStateSetterAddresses[Index], &GuestSetter<Index>}...,
                                            {0, nullptr}};
  return mappings;
}

// Serves only as a second function to offer for an address that is taken; the install is refused,
// so it is not run.
void OtherOwner(PPCContext&, std::uint8_t*) {}

TEST(RenderStateSetterOverrides, EverySetterRunsTheGuestsThenPublishesItsFieldThroughTheOneBoundary) {
  test::GuestTestWorld world;
  world.Start(test::GuestTestImage(SetterMappings(std::make_index_sequence<kRenderStateSetterAddresses.size()>{})));
  ResetNativeOverridesStoppedForTest();
  FLAGS_qel_native_render_state_audit_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  g_guest_calls.clear();
  {
    qel::test::LogCapture log;
    ASSERT_TRUE(InstallRenderStateSetterOverrides());
    EXPECT_TRUE(log.Contains("Native render-state setters: installed=39 of 39")) << log.Text();
  }
  // The device's entry stays in place between setters and its ownership flags may already hold the
  // bit from an earlier one, so last_producer is what ties the publication to this very call.
  for (const std::uint32_t setter : kRenderStateSetterAddresses) {
    SCOPED_TRACE(setter);
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    EXPECT_EQ(world.Call(setter, ctx).r3.u64, 0x5E7u) << "the guest's setter ran";
    EXPECT_EQ(g_guest_calls[setter], 1);
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    const auto& entries = bridge.render_state->publications.entries;
    ASSERT_TRUE(entries.contains(kDevice));
    EXPECT_EQ(entries.at(kDevice).last_producer, setter);
    EXPECT_NE(entries.at(kDevice).ownership_flags & NativeRenderStateProducerMask(setter), 0u);
  }
  {
    // One owner per address: a second override is refused.
    GuestOverride other{"another setter override", kRenderStateSetterAddresses[5]};
    qel::test::LogCapture log;
    EXPECT_FALSE(InstallGuestOverride(other, &OtherOwner));
    EXPECT_TRUE(log.Contains("already owns the address")) << log.Text();
  }
  {
    // The publications live in the process-wide bridge, so the entry is removed before the test
    // ends.
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    bridge.render_state->publications.entries.erase(kDevice);
  }
  FLAGS_qel_native_render_state_audit_storage_() = false;
  FLAGS_qel_native_shader_bridge_storage_() = false;
  world.Stop();
}

}  // namespace
}  // namespace qel::native
