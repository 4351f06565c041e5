#include <gtest/gtest.h>

#include "kuv/byte_order.h"
#include "kuv/runtime/function_table.h"

#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A decoded state whose every field holds its own number, F28 with both
// top bits, and dirty masks A and B of 0x1000000000000001 and 0x2.
NativeMaterialRenderState NumberedState() {
  NativeMaterialRenderState state;
  for (std::uint32_t i = 0; i < kStateFieldCount; ++i) state.fields[i] = 0x100 + i;
  state.fields[kStateF28] = 0xC0000000;
  return state;
}

constexpr std::uint64_t kA = 0x1000000000000001ull;
constexpr std::uint64_t kB = 0x2ull;

Writes DirtyA(std::uint64_t mask) {
  return {{16, static_cast<std::uint32_t>((kA | mask) >> 32)}, {20, static_cast<std::uint32_t>(kA | mask)}};
}
Writes DirtyB(std::uint64_t mask) { return {{24, static_cast<std::uint32_t>(kB >> 32)}, {28, static_cast<std::uint32_t>(kB | mask)}}; }
Writes Join(Writes a, const Writes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Writes Word(std::uint32_t offset, std::uint32_t field) { return {{offset, 0x100 + field}}; }
Writes FourF0() { return {{0x28B8, 0x100}, {0x28D8, 0x100}, {0x28DC, 0x100}, {0x28E0, 0x100}}; }

struct Row {
  std::uint32_t offset;
  std::uint32_t producer;
  Writes writes;
  std::uint32_t published_class;  // 0: none (100), 64: the blend factor (68)
};

std::vector<Row> Rows() {
  const std::uint64_t depth = 0x0002000000000800ull;
  const Writes f4 = Word(0x28B4, kStateF4);
  const Writes f8 = Word(0x28C8, kStateF8);
  const Writes f12 = Word(0x28BC, kStateF12);
  const Writes mode = Join(Join(Word(0x2D38, kStateF24), FourF0()), DirtyA(0x407));
  const Writes control = Join(Join(Writes{{0x2D3C, 0xC0000000}}, FourF0()), DirtyA(0x407));
  return {
      {40, 0x82135530, Join(Join(Word(0x2D54, kStateF84), f4), DirtyA(depth)), 2},
      {44, 0x821355A8, Join(f4, DirtyA(depth)), 2},
      {48, 0x82135578, Join(f4, DirtyA(0x800)), 2},
      {52, 0x82134EE8, Join(f8, DirtyA(0x40)), 4},
      {56, 0x82134EB8, Join(f8, DirtyA(0x40)), 4},
      {60, 0x82134F58, control, 1},
      {64, 0x821352E8, control, 1},
      {68, 0x82135418,
       Join({{0x2860, 0x108}, {0x2864, 0x109}, {0x2868, 0x10A}, {0x286C, 0x10B}}, DirtyB(0x3C000)), 64},
      {72, 0x82135078, mode, 1},
      {76, 0x82135108, mode, 1},
      {80, 0x82134FE8, mode, 1},
      {84, 0x82135208, mode, 1},
      {88, 0x82135278, mode, 1},
      {92, 0x82135198, mode, 1},
      {96, 0x82134F18, Join(f12, DirtyA(0x0004000000000200ull)), 8},
      {100, 0x82135380, Join(Word(0x2884, kStateF96), DirtyB(0x100)), 0},
      {104, 0x821353E8, Join(f12, DirtyA(0x200)), 8},
      {108, 0x821355E8, Join(Join(Word(0x2D58, kStateF88), f4), DirtyA(depth)), 2},
      {112, 0x82135630, Join(f4, DirtyA(depth)), 2},
      {116, 0x821356A0, Join(f4, DirtyA(depth)), 2},
      {120, 0x821356E0, Join(f4, DirtyA(depth)), 2},
      {124, 0x82135720, Join(f4, DirtyA(0x800)), 2},
      {128, 0x82135670, Join(f4, DirtyA(0x800)), 2},
      {144, 0x82135780, Join(f4, DirtyA(depth)), 2},
      {148, 0x821357C0, Join(f4, DirtyA(depth)), 2},
      {152, 0x82135800, Join(f4, DirtyA(0x800)), 2},
      {156, 0x82135750, Join(f4, DirtyA(0x800)), 2},
      {192, 0x82135AB8, Join(f8, DirtyA(0x40)), 4},
      {200, 0x82137978, {}, 32},
      {212, 0x82135B08, Join(Join(Word(0x2D44, kStateF48), Word(0x285C, kStateF80)), DirtyB(0x40000)), 16},
      {216, 0x82135B40, Join(Join(Word(0x2D48, kStateF48 + 1), Word(0x285C, kStateF80)), DirtyB(0x40000)), 16},
      {220, 0x82135B78, Join(Join(Word(0x2D4C, kStateF48 + 2), Word(0x285C, kStateF80)), DirtyB(0x40000)), 16},
      {224, 0x82135BB0, Join(Join(Word(0x2D50, kStateF48 + 3), Word(0x285C, kStateF80)), DirtyB(0x40000)), 16},
      {328, 0x82136478, Join(f8, DirtyA(0x40)), 4},
      {336, 0x821364C8, Join(f12, DirtyA(0x200)), 8},
      {340, 0x821364F8, Join(f12, DirtyA(0x200)), 8},
  };
}

TEST(MaterialStateTableTest, The36RowsWritesDirtyBitsAndClasses) {
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 36u);
  ASSERT_EQ(NativeStateSetters().size(), 36u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.offset);
    EXPECT_EQ(NativeStateSetters()[i].offset, row.offset);
    EXPECT_EQ(GuestRenderStateProducerFor(row.offset), row.producer);
    const NativeCpuStateWriteList list = BuildNativeCpuStateWrites(row.offset, NumberedState(), kA, kB);
    Writes actual;
    for (const NativeCpuStateWrite& write : list.writes()) actual.emplace_back(write.offset, write.value);
    EXPECT_EQ(actual, row.writes);
    if (row.published_class != 0 && row.published_class != 64) {
      EXPECT_EQ(NativeRenderStateProducerMask(row.producer), row.published_class);
    }
  }
}

TEST(MaterialStateTableTest, OffsetsOutsideTheTableAreNotDecoded) {
  for (const std::uint32_t offset : {36u, 132u, 140u, 196u, 344u, 41u}) {
    EXPECT_FALSE(NativeStateOffsetDecoded(offset));
    try {
      GuestRenderStateProducerFor(offset);
      ADD_FAILURE() << offset;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "native material state override is not decoded: " + std::to_string(offset));
    }
  }
}

TEST(MaterialStateTableTest, BlendModesFollowF28) {
  const struct {
    std::uint32_t offset;
    std::uint32_t f28;
    std::size_t writes;
  } rows[] = {{72, 0x80000000, 7}, {84, 0x80000000, 1}, {72, 0xC0000000, 7}, {84, 0xC0000000, 7}, {76, 0, 1},
              {92, 0x40000000, 1}};
  for (const auto& row : rows) {
    NativeMaterialRenderState state = NumberedState();
    state.fields[kStateF28] = row.f28;
    EXPECT_EQ(BuildNativeCpuStateWrites(row.offset, state, 0, 0).writes().size(), row.writes)
        << row.offset << " " << std::hex << row.f28;
  }
}

TEST(MaterialStateTableTest, TheDecodeSetsTheSettersField) {
  NativeMaterialRenderState state = NumberedState();
  DecodeNativeMaterialStateOverride(state, 40, 0xAB);
  EXPECT_EQ(state.fields[kStateF84], 0xABu);
  DecodeNativeMaterialStateOverride(state, 68, 0x3F000000);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(state.fields[kStateF32 + i], 0x3F000000u);
  DecodeNativeMaterialStateOverride(state, 200, 7);
  EXPECT_EQ(state.fields[kStateF20], 1u);
}

TEST(MaterialStateTableTest, TheWriteListHoldsEightWrites) {
  NativeCpuStateWriteList list;
  for (int i = 0; i < 8; ++i) list.Append(4 * i, i);
  EXPECT_THROW(list.Append(64, 0), std::runtime_error);
}

TEST(StaticGroupBoundaryTest, MarksCountAndReject) {
  NativeQueuedSceneGroup group;
  MarkNativeStaticGroupBoundary(group, 6, false);
  MarkNativeStaticGroupBoundary(group, 6, false);
  EXPECT_EQ(group.boundaryCounts[6], 2u);
  EXPECT_EQ(group.boundaryMask, 1u << 6);
  EXPECT_THROW(MarkNativeStaticGroupBoundary(group, 12, false), std::out_of_range);
  EXPECT_EQ(group.boundaryMask, 1u << 6);
  try {
    MarkNativeStaticGroupBoundary(group, 7, true);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "static group compatibility boundary: state callback");
  }
  EXPECT_EQ(group.boundaryCounts[7], 1u);
}

using MaterialStateOperationsTest = MaterialActivationWorld;

TEST_F(MaterialStateOperationsTest, OffsetHundredPublishesNothingAndSixtyEightTheBlendFactor) {
  SetWord(kDevice + 56 + 100, 0x82135380);
  SetWord(kDevice + 56 + 68, 0x82135418);
  SetWord(kDemoMaterialStateItemsAddress, 100);
  SetWord(kDemoMaterialStateItemsAddress + 4, 9);
  SetWord(kDemoMaterialStateItemsAddress + 8, 68);
  SetWord(kDemoMaterialStateItemsAddress + 12, std::bit_cast<std::uint32_t>(0.25f));
  FLAGS_qel_native_owned_render_state_storage_() = false;
  {
    BridgeLock lock(BridgeInstance());
    NativeOwnedRenderStateTableInstance().devices.erase(kDevice);
  }
  Native();
  FLAGS_qel_native_owned_render_state_storage_() = true;
  EXPECT_EQ(Word(kDevice + 0x2884), 9u);
  BridgeLock lock(BridgeInstance());
  const NativeOwnedRenderState& record = NativeOwnedRenderStateTableInstance().devices.at(kDevice);
  EXPECT_TRUE(record.blend_factor_set);
  EXPECT_EQ(record.blend_factor[2], 0.25f);
  EXPECT_EQ(record.blend_factor_producer, 0x82135418u);
  EXPECT_EQ(record.valid_mask, 0u);
}

// What the state operations leave is published once the whole activation
// has succeeded: a later failure publishes nothing (the translated
// activation that follows republishes through the setters), and a producer
// of two operations is published once.
TEST_F(MaterialStateOperationsTest, StatesArePublishedOnlyWhenTheWholeActivationSucceeds) {
  SetWord(kDevice + 56 + 68, 0x82135418);
  SetWord(kDemoMaterialStateItemsAddress, 68);
  SetWord(kDemoMaterialStateItemsAddress + 4, std::bit_cast<std::uint32_t>(0.25f));
  SetWord(kDemoMaterialStateItemsAddress + 8, 52);
  SetWord(kDemoMaterialStateItemsAddress + 12, 4);
  const auto blend_factor_set = [] {
    BridgeLock lock(BridgeInstance());
    const auto found = NativeOwnedRenderStateTableInstance().devices.find(kDevice);
    return found != NativeOwnedRenderStateTableInstance().devices.end() && found->second.blend_factor_set;
  };
  {
    BridgeLock lock(BridgeInstance());
    NativeOwnedRenderStateTableInstance().devices.erase(kDevice);
  }
  // With the oracle on, the blend factor's setter does what the native
  // operation does, and the raster setter writes another word: the
  // activation fails after the blend factor's operation.
  PPCFunc* const blend = kuv::runtime::InstallOverride(0x82135418, [](PPCContext& ctx, std::uint8_t* base) {
    for (std::uint32_t i = 0; i < 4; ++i) kuv::StoreBE32(base + ctx.r3.u32 + 0x2860 + 4 * i, ctx.r4.u32);
    const std::uint32_t low = kuv::LoadBE32(base + ctx.r3.u32 + 28);
    kuv::StoreBE32(base + ctx.r3.u32 + 28, low | 0x3C000);
  });
  PPCFunc* const setter = kuv::runtime::InstallOverride(0x82134EE8, [](PPCContext& ctx, std::uint8_t* base) {
    kuv::StoreBE32(base + ctx.r3.u32 + 0x28C8, ctx.r4.u32 + 1);
  });
  ASSERT_NE(blend, nullptr);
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
  kuv::runtime::InstallOverride(0x82135418, blend);
  FLAGS_qel_native_material_state_audit_storage_() = false;
  Native();
  EXPECT_TRUE(blend_factor_set());
}

// Later operations of one activation see the words earlier ones wrote:
// 40 and 108 rewrite the depth word 44 set.
TEST_F(MaterialStateOperationsTest, AnOperationSeesTheWordsOfTheOnesBefore) {
  const struct {
    std::uint32_t offset;
    std::uint32_t producer;
    std::uint32_t value;
  } items[] = {{44, 0x821355A8, 0x11}, {40, 0x82135530, 0x22}, {108, 0x821355E8, 0x33}};
  SetWord(kMaterial + 104, 3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SetWord(kDevice + 56 + items[i].offset, items[i].producer);
    SetWord(kScratch + 8 * i, items[i].offset);
    SetWord(kScratch + 8 * i + 4, items[i].value);
  }
  SetWord(kMaterial + 96, kScratch);
  SetWord(kDevice + 0x28B4, 0x77);
  Native();
  EXPECT_EQ(Word(kDevice + 0x28B4), 0x11u);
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
  SetWord(kDemoMaterialPixelItemsAddress + 4, kDevice + kDevicePixelConstantsOffset + 8);
  SetWord(kDevice + 56 + 200, 0x82137978);
  SetWord(kDemoMaterialStateItemsAddress + 8, 200);
  Native();
  CurrentQueuedSceneGroup() = nullptr;
  EXPECT_EQ(group.boundaryCounts[kBoundaryAliasedConstant], 1u);
  EXPECT_EQ(group.boundaryCounts[kBoundaryStateCallback], 1u);
  EXPECT_EQ(group.boundaryMask, (1u << 6) | (1u << 7));
}

TEST_F(MaterialStateOperationsTest, AnIncompatibleGroupBindsTexturesThroughTheGuestSetter) {
  NativeQueuedSceneGroup group;
  CurrentQueuedSceneGroup() = &group;
  static int setter_calls = 0;
  setter_calls = 0;
  kuv::runtime::InstallOverride(0x8213BA98, +[](PPCContext& ctx, std::uint8_t* base) {
    ++setter_calls;
    ::sub_8213BA98(ctx, base);
  });
  Native();
  CurrentQueuedSceneGroup() = nullptr;
  EXPECT_EQ(setter_calls, 1);
}

}  // namespace
}  // namespace qel::native::material_test
