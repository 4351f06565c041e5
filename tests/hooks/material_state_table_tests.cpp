/*
 * Checks the material state operations against guest memory and against the render state published
 * on the bridge. The fixture tests write state items, setter addresses or the colour scale into
 * the guest records, run the activation through Native(), and then look at device words, the
 * device's publication entry, the error or the counters of the current scene group. Two plain
 * tests cover the producer table's masks and the boundary tracker alone. Flags and the current
 * group's pointers are global, so a test that changes them sets them back after its activation.
 */
#include <gtest/gtest.h>

#include "kuv/byte_order.h"
#include "kuv/runtime/function_table.h"

#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

// The producers publish the words of the owned table.
TEST(MaterialStateTableTest, EachProducerPublishesTheWordOfItsRow) {
  for (const NativeRenderStateProducer& row : kNativeRenderStateProducerTable) {
    SCOPED_TRACE(row.id);
    // Only rows of words 0 to 5 are compared; word 5, for example, must give the mask 1 << 5 = 32.
    if (row.word > 5) continue;
    EXPECT_EQ(NativeRenderStateProducerMask(row.producer), 1u << row.word);
  }
}

TEST(StaticGroupBoundaryTest, MarksCountAndReject) {
  NativeQueuedSceneGroup group;
  // Two marks of one kind count twice but set a single mask bit, 1 << 6 = 64.
  MarkNativeStaticGroupBoundary(group.tracker, 6, false);
  MarkNativeStaticGroupBoundary(group.tracker, 6, false);
  EXPECT_EQ(group.tracker.counts[6], 2u);
  EXPECT_EQ(group.tracker.boundary_mask, 1u << 6);
  EXPECT_THROW(MarkNativeStaticGroupBoundary(group.tracker, 12, false), std::out_of_range);
  EXPECT_EQ(group.tracker.boundary_mask, 1u << 6);
  try {
    // With the last argument true, the mark is counted first and then thrown, so counts[7] is 1
    // after the catch.
    MarkNativeStaticGroupBoundary(group.tracker, 7, true);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "static group compatibility boundary: state callback");
  }
  EXPECT_EQ(group.tracker.counts[7], 1u);
}

using MaterialStateOperationsTest = MaterialActivationWorld;

TEST_F(MaterialStateOperationsTest, OffsetHundredPublishesNothingAndSixtyEightTheBlendFactor) {
  SetWord(kDevice + 56 + 100, 0x82135380);
  SetWord(kDevice + 56 + 68, 0x82135418);
  SetWord(kDemoMaterialStateItemsAddress, 100);
  SetWord(kDemoMaterialStateItemsAddress + 4, 9);
  SetWord(kDemoMaterialStateItemsAddress + 8, 68);
  // The blend factor's bytes are scaled one by one: the low byte 0x40 = 64 becomes component 2 and
  // the top byte 0xFF = 255 becomes component 3, which is 1.0.
  SetWord(kDemoMaterialStateItemsAddress + 12, 0xFF000040);
  SetWord(kMaterial + 104, 2);
  FLAGS_qel_native_owned_render_state_storage_() = false;
  {
    BridgeLock lock(BridgeInstance());
    // The entry is erased so that the one found after the activation must come from this run.
    BridgeInstance().render_state->publications.entries.erase(kDevice);
  }
  Native();
  FLAGS_qel_native_owned_render_state_storage_() = true;
  const float scale = std::bit_cast<float>(kGuestColorScaleBits);
  EXPECT_EQ(Word(kDevice + 0x2884), std::bit_cast<std::uint32_t>(9.0f * scale));
  BridgeLock lock(BridgeInstance());
  const NativeRenderStatePublication& record = BridgeInstance().render_state->publications.entries.at(kDevice);
  EXPECT_TRUE(record.blend_factor_owned);
  EXPECT_EQ(record.blend_factor[2], 64.0f * scale);
  EXPECT_EQ(record.blend_factor[3], 1.0f);
  EXPECT_EQ(record.blend_factor_producer, 0x82135418u);
  EXPECT_EQ(record.ownership_flags, 0u);
}

// What the state operations leave is published once the whole activation
// has succeeded: a later failure publishes nothing (the translated
// activation that follows republishes through the setters), and a producer
// of two operations is published once.
TEST_F(MaterialStateOperationsTest, StatesArePublishedOnlyWhenTheWholeActivationSucceeds) {
  SetWord(kDevice + 56 + 68, 0x82135418);
  SetWord(kDemoMaterialStateItemsAddress, 68);
  SetWord(kDemoMaterialStateItemsAddress + 4, 0x40FF8000);
  SetWord(kDemoMaterialStateItemsAddress + 8, 52);
  SetWord(kDemoMaterialStateItemsAddress + 12, 4);
  SetWord(kMaterial + 104, 2);
  const auto blend_factor_set = [] {
    BridgeLock lock(BridgeInstance());
    const auto found = BridgeInstance().render_state->publications.entries.find(kDevice);
    // An entry that is absent and one whose blend factor is not owned both count as not set.
    return found != BridgeInstance().render_state->publications.entries.end() && found->second.blend_factor_owned;
  };
  {
    BridgeLock lock(BridgeInstance());
    BridgeInstance().render_state->publications.entries.erase(kDevice);
  }
  // With the oracle on, the blend factor's setter does what the native
  // operation does, and the raster setter writes another word: the
  // activation fails after the blend factor's operation.
  PPCFunc* const setter = kuv::runtime::InstallOverride(0x82134EE8, [](PPCContext& ctx, std::uint8_t* base) {
    // The setter stores the value plus one, 5 for the item's 4, so the audit's comparison fails at
    // +0x28C8, the 10440 in the message.
    kuv::StoreBE32(base + ctx.r3.u32 + 0x28C8, ctx.r4.u32 + 1);
  });
  ASSERT_NE(setter, nullptr);
  FLAGS_qel_native_material_state_audit_storage_() = true;
  try {
    Native();
    ADD_FAILURE() << "the raster oracle should have failed the activation";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native material CPU state word differs from original at 10440");
  }
  EXPECT_FALSE(blend_factor_set());
  kuv::runtime::InstallOverride(0x82134EE8, setter);
  FLAGS_qel_native_material_state_audit_storage_() = false;
  // With the saved setter back and the audit off, the same items activate and publish; the earlier
  // absence was therefore due to the failure.
  Native();
  EXPECT_TRUE(blend_factor_set());
}

// Later operations of one activation see the words earlier ones wrote:
// 40 and 108 change the depth word 44 set.
TEST_F(MaterialStateOperationsTest, AnOperationSeesTheWordsOfTheOnesBefore) {
  const struct {
    std::uint32_t offset;
    std::uint32_t producer;
    std::uint32_t value;
  } items[] = {{44, 0x821355A8, 0x11}, {40, 0x82135530, 0x22}, {108, 0x821355E8, 0x33}};
  SetWord(kMaterial + 104, 3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SetWord(kDevice + 56 + items[i].offset, items[i].producer);
    // The state list takes eight bytes an item, the offset and then the value, and is walked in
    // order. The setter for an item is found at device +56 plus that offset.
    SetWord(kScratch + 8 * i, items[i].offset);
    SetWord(kScratch + 8 * i + 4, items[i].value);
  }
  SetWord(kMaterial + 96, kScratch);
  // The depth word starts as 0x77 and ends as 0x15: bits 4 to 6 go from 7 to 1, bit 1 is cleared
  // and bit 0 stays set.
  SetWord(kDevice + 0x28B4, 0x77);
  SetWord(kDevice + 0x2F98, 1);
  Native();
  // 44: compare function 1; 40: depth test off (0x22 bit 0); 108: stencil on.
  EXPECT_EQ(Word(kDevice + 0x28B4), 0x15u);
  EXPECT_EQ(Word(kDevice + 0x2D54), 0x22u);
  EXPECT_EQ(Word(kDevice + 0x2D58), 0x33u);
}

TEST_F(MaterialStateOperationsTest, AnotherColourScaleFailsEveryStateOperation) {
  SetWord(kGuestColorScale, 0x3B808080);
  for (const std::uint32_t offset : {52u, 200u}) {
    SetWord(kDevice + 56 + 200, 0x82137978);
    SetWord(kDemoMaterialStateItemsAddress, offset);
    SetWord(kMaterial + 104, 1);
    try {
      Native();
      ADD_FAILURE() << offset;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "native material color scale changed");
    }
  }
}

TEST_F(MaterialStateOperationsTest, RetainedGuestCallsCountBoundariesOnTheCurrentGroup) {
  NativeQueuedSceneGroup group;
  group.incompatible = false;
  CurrentQueuedSceneGroup() = &group;
  CurrentNativeStaticGroupTracker() = &group.tracker;
  // The pixel constant's source is moved into the device's own constant block, which counts as the
  // aliased boundary; the item of offset 200 counts as the state callback.
  SetWord(kDemoMaterialPixelItemsAddress + 4, kDevice + kDevicePixelConstantsOffset + 8);
  SetWord(kDevice + 56 + 200, 0x82137978);
  SetWord(kDemoMaterialStateItemsAddress + 8, 200);
  Native();
  // The group is a local, so the global pointers must be cleared before it goes out of scope.
  CurrentQueuedSceneGroup() = nullptr;
  CurrentNativeStaticGroupTracker() = nullptr;
  EXPECT_EQ(group.tracker.counts[kBoundaryAliasedConstant], 1u);
  EXPECT_EQ(group.tracker.counts[kBoundaryStateCallback], 1u);
  EXPECT_EQ(group.tracker.boundary_mask, (1u << 6) | (1u << 7));
}

TEST_F(MaterialStateOperationsTest, AnIncompatibleGroupBindsTexturesThroughTheGuestSetter) {
  NativeQueuedSceneGroup group;
  CurrentQueuedSceneGroup() = &group;
  // Static, because a lambda passed as a plain function pointer cannot capture; it is set to 0
  // again for a repeated run in one process.
  static int setter_calls = 0;
  setter_calls = 0;
  kuv::runtime::InstallOverride(0x8213BA98, +[](PPCContext& ctx, std::uint8_t* base) {
    ++setter_calls;
    ::sub_8213BA98(ctx, base);
  });
  Native();
  CurrentQueuedSceneGroup() = nullptr;
  // The local texture and the global node's.
  EXPECT_EQ(setter_calls, 2);
}

}  // namespace
}  // namespace qel::native::material_test
