#include "native_graphics/scene/native_full_frame_pass_state.h"

#include <stdexcept>

namespace qel::native {
namespace {

// Through the device's own decode, so the words are what the guest's
// setters would leave. Depth test first: it holds only with a depth target.
constexpr NativeMaterialStateOverride kPassOverrides[] = {
    {40, 1},  {48, 1},  {44, 6},  {56, 2},  {60, 0},  {72, 1},
    {76, 0},  {96, 0},  {212, 15}, {216, 15}, {220, 15}, {224, 15},
};

constexpr std::uint32_t kNoBlending = 0x00010001u;
constexpr std::uint8_t kEmptyLevelCeiling = 15;

}  // namespace

NativeDrawMaterialState BuildNativeFullFramePassState(const NativeFullFramePassTargets& targets) {
  if (targets.colour_count > 4) throw std::runtime_error("native full-frame pass has more than four color targets");
  NativeDrawMaterialState pass;
  NativeMaterialState& state = pass.state;
  state.blend_control = kNoBlending;
  for (std::uint32_t k = 0; k < targets.colour_count; ++k) state.target_words[k] = 1;
  state.depth_target_word = targets.depth_target != 0 ? 1 : 0;
  for (const NativeMaterialStateOverride& o : kPassOverrides) state.DecodeNativeMaterialStateOverride(o.id, o.value);
  for (NativeMaterialSamplerState& slot : pass.samplers) {
    slot = NativeMaterialSamplerState{};
    slot.level_ceiling = kEmptyLevelCeiling;
    MaskNativeSamplerEntry(slot);
  }
  return pass;
}

}  // namespace qel::native
