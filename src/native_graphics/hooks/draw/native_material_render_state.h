#pragma once

// The guest device's render-state words read into a NativeMaterialState:
// through the activation's device window (with or without the title's
// colour-scale check) and through the guest reader, the device-block
// readers of the utility draws, and the guest constant the decode relies on.

#include <bit>
#include <cstdint>

#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

class NativeActivationDevice;
class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

// The guest float at this address holds 1/255 (0x3B808081) while the
// device's colour words mean what the decode assumes.
inline constexpr std::uint32_t kGuestColorScaleAddress = 0x8200964C;
inline constexpr std::uint32_t kGuestColorScaleBits = 0x3B808081;

// Guest device block words of the render state.
inline constexpr std::uint32_t kDeviceStatePackedWriteMasks = 0x285C;
inline constexpr std::uint32_t kDeviceStateTarget0MaskByte = 0x285F;
inline constexpr std::uint32_t kDeviceStateScissor = 0x2D40;
inline constexpr std::uint32_t kDeviceStateBlendControl = 0x28B8;
inline constexpr std::uint32_t kDeviceStateDepthStencilControl = 0x28B4;
inline constexpr std::uint32_t kDeviceStateModeControl = 0x28C8;
inline constexpr std::uint32_t kDeviceStateColorControl = 0x28BC;
inline constexpr std::uint32_t kDeviceStateRequestedBlend = 0x2D38;
inline constexpr std::uint32_t kDeviceStateBlendFlags = 0x2D3C;
inline constexpr std::uint32_t kDeviceStateRequestedDepth = 0x2D54;
inline constexpr std::uint32_t kDeviceStateRequestedStencil = 0x2D58;
inline constexpr std::uint32_t kDeviceStateDepthTarget = 0x2F98;
inline constexpr std::uint32_t kDeviceStateAlphaReference = 0x2884;
inline constexpr std::uint32_t kDeviceStateBlendFactor = 0x2860;
inline constexpr std::uint32_t kDeviceStateRequestedWriteEnables = 0x2D44;
inline constexpr std::uint32_t kDeviceStateTargetWords = 0x2F88;

// `word(offset)` reads a device word, in the order the window readers take.
template <typename Word>
NativeMaterialState ReadNativeMaterialStateFromWords(Word&& word) {
  NativeMaterialState s;
  s.packed_write_masks = word(kDeviceStatePackedWriteMasks);
  s.target0_write_mask = s.packed_write_masks & 0xF;
  s.scissor_value = word(kDeviceStateScissor);
  s.scissor_enable = s.scissor_value != 0 ? 1 : 0;
  s.blend_control = word(kDeviceStateBlendControl);
  s.depth_stencil_control = word(kDeviceStateDepthStencilControl);
  s.mode_control = word(kDeviceStateModeControl);
  s.color_control = word(kDeviceStateColorControl);
  s.requested_blend_control = word(kDeviceStateRequestedBlend);
  s.blend_flags = word(kDeviceStateBlendFlags);
  s.requested_depth_enable = word(kDeviceStateRequestedDepth);
  s.requested_stencil_enable = word(kDeviceStateRequestedStencil);
  s.depth_target_word = word(kDeviceStateDepthTarget);
  s.alpha_reference = std::bit_cast<float>(word(kDeviceStateAlphaReference));
  for (std::uint32_t i = 0; i < 4; ++i) s.blend_factor[i] = std::bit_cast<float>(word(kDeviceStateBlendFactor + 4 * i));
  for (std::uint32_t i = 0; i < 4; ++i) s.requested_write_enables[i] = word(kDeviceStateRequestedWriteEnables + 4 * i);
  for (std::uint32_t i = 0; i < 4; ++i) s.target_words[i] = word(kDeviceStateTargetWords + 4 * i);
  return s;
}


// The activation's device window: the colour-scale check ("native material
// color scale changed") before any device word, then
// ReadNativeMaterialStateWords. Every other reader kind reads the same
// words through ReadNativeMaterialStateVia (native_activation_readers.h).
NativeMaterialState ReadNativeMaterialState(const NativeActivationDevice& device);
// The words alone; "guest shader reference overflow" when device + 0x2F9C
// passes 2^32.
NativeMaterialState ReadNativeMaterialStateWords(const NativeActivationDevice& device);
void CheckNativeMaterialColorScale(const NativeActivationDevice& device);


// The device word at 0x2940, the guest's PA_SU_VTX_CNTL shadow, through
// the draw's device window or the reader; "guest shader reference
// overflow" past 2^32.
std::uint32_t ReadGuestVertexControl(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);
std::uint32_t ReadGuestVertexControl(const GuestReader& reader, std::uint32_t device);

}  // namespace qel::native
