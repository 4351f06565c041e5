/*
 * Compares a state with a copy that has one changed field, to pin that equality works on bit
 * patterns and not on float values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "native_graphics/materials/native_material_state.h"

namespace qel::native {
namespace {

struct EqualityCase {
  const char* label;
  std::function<void(NativeMaterialState&)> change;
  bool equal;
};

TEST(NativeRenderStateEquality, EveryFieldComparesByItsBits) {
  NativeMaterialState base;
  // The 0.0f and the NaN are where bits and == disagree: 0.0f == -0.0f is true though the sign bit
  // differs, and a NaN never equals itself though its bits match.
  base.blend_factor = {0.0f, 0.5f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
  base.alpha_reference = 0.25f;
  const EqualityCase cases[] = {
      {"unchanged", [](NativeMaterialState&) {}, true},
      {"negative zero", [](NativeMaterialState& s) { s.blend_factor[0] = -0.0f; }, false},
      {"same NaN bits", [](NativeMaterialState& s) { s.blend_factor[3] = std::numeric_limits<float>::quiet_NaN(); },
       true},
      {"scissor value", [](NativeMaterialState& s) { s.scissor_value = 1; }, false},
      {"first word", [](NativeMaterialState& s) { s.blend_control = 1; }, false},
      {"target word", [](NativeMaterialState& s) { s.target_words[3] = 1; }, false},
      {"alpha reference", [](NativeMaterialState& s) { s.alpha_reference = 0.5f; }, false},
  };
  for (const EqualityCase& c : cases) {
    // Each case starts from a fresh copy, so changes do not add up.
    NativeMaterialState other = base;
    c.change(other);
    EXPECT_EQ(NativeRenderStateEquals(base, other), c.equal) << c.label;
  }
}

}  // namespace
}  // namespace qel::native
