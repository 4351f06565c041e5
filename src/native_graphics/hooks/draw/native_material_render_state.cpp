#include "native_graphics/hooks/draw/native_material_render_state.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_device.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kWindowEnd = 0x2F9C;
constexpr std::uint32_t kVertexControl = 0x2940;

template <typename Word>
NativeMaterialState ReadWords(Word&& word) {
  return ReadNativeMaterialStateFromWords(word);
}

[[noreturn]] void ThrowColorScaleChanged() { throw std::runtime_error("native material color scale changed"); }

}  // namespace

void CheckNativeMaterialColorScale(const NativeActivationDevice& device) {
  if (device.GuestU32(kGuestColorScaleAddress) != kGuestColorScaleBits) ThrowColorScaleChanged();
}

NativeMaterialState ReadNativeMaterialStateWords(const NativeActivationDevice& device) {
  if (const std::uint8_t* block = device.block()) {
    // Every word lies inside the validated block.
    return ReadWords([&](std::uint32_t offset) { return kuv::LoadBE32(block + offset); });
  }
  NativeGuestOffset(device.device(), kWindowEnd - 1);
  return ReadWords([&](std::uint32_t offset) { return device.U32(device.At(offset)); });
}

NativeMaterialState ReadNativeMaterialState(const NativeActivationDevice& device) {
  CheckNativeMaterialColorScale(device);
  return ReadNativeMaterialStateWords(device);
}

NativeMaterialState ReadNativeMaterialStateWords(const NativeSceneCpuWindow<GuestReader>& window,
                                                 std::uint32_t device) {
  NativeGuestOffset(device, kWindowEnd - 1);
  return ReadWords([&](std::uint32_t offset) { return kuv::LoadBE32(window.Bytes(device + offset, 4)); });
}

NativeMaterialState ReadNativeMaterialState(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  if (kuv::LoadBE32(window.Bytes(kGuestColorScaleAddress, 4)) != kGuestColorScaleBits) ThrowColorScaleChanged();
  return ReadNativeMaterialStateWords(window, device);
}

NativeMaterialState& ReadGuestDeviceMaterialState(NativeMaterialState& out, const GuestReader& reader,
                                                  std::uint32_t device) {
  std::uint32_t scale = 0;
  std::memcpy(&scale, reader.Bytes(kGuestColorScaleAddress, 4), 4);
  if (scale != kGuestColorScaleUnswapped) ThrowColorScaleChanged();
  const auto word = [&](std::uint32_t offset) { return ReadGuestU32(reader, device + offset); };
  const auto words4 = [&](std::uint32_t offset) {
    const std::uint8_t* bytes = reader.Bytes(device + offset, 16);
    std::array<std::uint32_t, 4> words;
    for (std::size_t i = 0; i < 4; ++i) words[i] = kuv::LoadBE32(bytes + 4 * i);
    return words;
  };
  NativeGuestOffset(device, kDeviceStatePackedWriteMasks);
  out.packed_write_masks = word(kDeviceStatePackedWriteMasks);
  out.target0_write_mask = *reader.Bytes(device + kDeviceStateTarget0MaskByte, 1) & 0xF;
  NativeGuestOffset(device, kDeviceStateScissor);
  out.scissor_value = word(kDeviceStateScissor);
  out.scissor_enable = out.scissor_value != 0 ? 1 : 0;
  out.blend_control = word(kDeviceStateBlendControl);
  out.depth_stencil_control = word(kDeviceStateDepthStencilControl);
  out.mode_control = word(kDeviceStateModeControl);
  out.color_control = word(kDeviceStateColorControl);
  out.requested_blend_control = word(kDeviceStateRequestedBlend);
  out.blend_flags = word(kDeviceStateBlendFlags);
  NativeGuestOffset(device, kDeviceStateRequestedDepth);
  out.requested_depth_enable = word(kDeviceStateRequestedDepth);
  NativeGuestOffset(device, kDeviceStateRequestedStencil);
  out.requested_stencil_enable = word(kDeviceStateRequestedStencil);
  NativeGuestOffset(device, kDeviceStateDepthTarget);
  out.depth_target_word = word(kDeviceStateDepthTarget);
  out.alpha_reference = std::bit_cast<float>(word(kDeviceStateAlphaReference));
  const auto factor = words4(kDeviceStateBlendFactor);
  for (std::size_t i = 0; i < 4; ++i) out.blend_factor[i] = std::bit_cast<float>(factor[i]);
  out.requested_write_enables = words4(kDeviceStateRequestedWriteEnables);
  out.target_words = words4(kDeviceStateTargetWords);
  return out;
}

std::uint32_t ReadGuestVertexControl(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  return kuv::LoadBE32(window.Bytes(NativeGuestOffset(device, kVertexControl), 4));
}

}  // namespace qel::native
