/*
 * Pins the material state that a full-frame pass gets from its targets: what follows the number of
 * color targets and the presence of a depth target, and what stays the same in all cases. Targets
 * go into BuildNativeFullFramePassState, and the tests compare the state words and sampler slots
 * it returns; more than four color targets are refused with an exception.
 */
#include "native_graphics/scene/native_full_frame_pass_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

TEST(NativeFullFramePassStateTest, TheStateFollowsTheTargets) {
  struct Case {
    std::uint32_t colours;
    std::uint32_t depth_target;
    std::uint32_t depth_word;
    std::uint32_t packed_masks;
  };
  // Each color target takes four write-mask bits, so 2 targets give 0xFF and 4 give 0xFFFF. A
  // depth target adds one bit to the depth word, turning 0x64 into 0x66.
  const Case cases[] = {
      {2, 0, 0x64, 0xFF},  {2, 0x7C00, 0x66, 0xFF}, {0, 0, 0x64, 0x0},
      {1, 1, 0x66, 0xF},   {4, 0, 0x64, 0xFFFF},
  };
  for (const Case& c : cases) {
    NativeFullFramePassTargets targets;
    targets.colour_count = c.colours;
    targets.depth_target = c.depth_target;
    const NativeMaterialState s = BuildNativeFullFramePassState(targets).state;
    const std::string at = std::to_string(c.colours) + " colour, depth " + std::to_string(c.depth_target);
    EXPECT_EQ(s.depth_stencil_control, c.depth_word) << at;
    EXPECT_EQ(s.mode_control, 2u) << at;
    EXPECT_EQ(s.color_control, 0u) << at;
    EXPECT_EQ(s.blend_control, 0x00010001u) << at;
    EXPECT_EQ(s.requested_blend_control, 0x1u) << "source one, destination zero: " << at;
    EXPECT_EQ(s.blend_flags, 0u) << at;
    EXPECT_EQ(s.packed_write_masks, c.packed_masks) << at;
    EXPECT_EQ(s.target0_write_mask, c.packed_masks & 0xF) << at;
    EXPECT_EQ(s.scissor_enable, 0u) << at;
    EXPECT_EQ(s.requested_depth_enable, 1u) << at;
    for (std::uint32_t k = 0; k < 4; ++k) {
      // The requested write enables stay 15 for all four targets, used or not; the packed masks
      // and the target words are what follow the count.
      EXPECT_EQ(s.requested_write_enables[k], 15u) << at;
      EXPECT_EQ(s.target_words[k] != 0, k < c.colours) << at << " target " << k;
    }
    EXPECT_EQ(s.depth_target_word != 0, c.depth_target != 0) << at;
  }
}

TEST(NativeFullFramePassStateTest, EverySamplerSlotIsEmpty) {
  NativeMaterialSamplerState empty;
  empty.level_ceiling = 15;
  MaskNativeSamplerEntry(empty);
  const NativeDrawMaterialState pass = BuildNativeFullFramePassState({});
  for (const NativeMaterialSamplerState& slot : pass.samplers) {
    EXPECT_EQ(slot, empty);
    EXPECT_EQ(slot.level_floor, 0u);
    EXPECT_EQ(slot.level_ceiling, 15u);
    EXPECT_EQ(slot.filter_selector, 0u);
    EXPECT_EQ(slot.words[4], 0u);
  }
}

TEST(NativeFullFramePassStateTest, FiveColourTargetsAreRefused) {
  NativeFullFramePassTargets targets;
  targets.colour_count = 5;
  try {
    (void)BuildNativeFullFramePassState(targets);
    FAIL() << "five targets built a state";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "native full-frame pass has more than four color targets");
  }
}

}  // namespace
}  // namespace qel::native
