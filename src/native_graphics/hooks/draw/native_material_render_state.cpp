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

// Guest device block words of the render state.
constexpr std::uint32_t kPackedWriteMasks = 0x285C;
constexpr std::uint32_t kTarget0MaskByte = 0x285F;
constexpr std::uint32_t kScissor = 0x2D40;
constexpr std::uint32_t kBlendControl = 0x28B8;
constexpr std::uint32_t kDepthStencilControl = 0x28B4;
constexpr std::uint32_t kModeControl = 0x28C8;
constexpr std::uint32_t kColorControl = 0x28BC;
constexpr std::uint32_t kRequestedBlend = 0x2D38;
constexpr std::uint32_t kBlendFlags = 0x2D3C;
constexpr std::uint32_t kRequestedDepth = 0x2D54;
constexpr std::uint32_t kRequestedStencil = 0x2D58;
constexpr std::uint32_t kDepthTarget = 0x2F98;
constexpr std::uint32_t kAlphaReference = 0x2884;
constexpr std::uint32_t kBlendFactor = 0x2860;
constexpr std::uint32_t kRequestedWriteEnables = 0x2D44;
constexpr std::uint32_t kTargetWords = 0x2F88;
constexpr std::uint32_t kWindowEnd = 0x2F9C;
constexpr std::uint32_t kVertexControl = 0x2940;

// `word(offset)` reads a device word, in the order the window readers take.
template <typename Word>
NativeMaterialState ReadWords(Word&& word) {
  NativeMaterialState s;
  s.packed_write_masks = word(kPackedWriteMasks);
  s.target0_write_mask = s.packed_write_masks & 0xF;
  s.scissor_value = word(kScissor);
  s.scissor_enable = s.scissor_value != 0 ? 1 : 0;
  s.blend_control = word(kBlendControl);
  s.depth_stencil_control = word(kDepthStencilControl);
  s.mode_control = word(kModeControl);
  s.color_control = word(kColorControl);
  s.requested_blend_control = word(kRequestedBlend);
  s.blend_flags = word(kBlendFlags);
  s.requested_depth_enable = word(kRequestedDepth);
  s.requested_stencil_enable = word(kRequestedStencil);
  s.depth_target_word = word(kDepthTarget);
  s.alpha_reference = std::bit_cast<float>(word(kAlphaReference));
  for (std::uint32_t i = 0; i < 4; ++i) s.blend_factor[i] = std::bit_cast<float>(word(kBlendFactor + 4 * i));
  for (std::uint32_t i = 0; i < 4; ++i) s.requested_write_enables[i] = word(kRequestedWriteEnables + 4 * i);
  for (std::uint32_t i = 0; i < 4; ++i) s.target_words[i] = word(kTargetWords + 4 * i);
  return s;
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
  NativeGuestOffset(device, kPackedWriteMasks);
  out.packed_write_masks = word(kPackedWriteMasks);
  out.target0_write_mask = *reader.Bytes(device + kTarget0MaskByte, 1) & 0xF;
  NativeGuestOffset(device, kScissor);
  out.scissor_value = word(kScissor);
  out.scissor_enable = out.scissor_value != 0 ? 1 : 0;
  out.blend_control = word(kBlendControl);
  out.depth_stencil_control = word(kDepthStencilControl);
  out.mode_control = word(kModeControl);
  out.color_control = word(kColorControl);
  out.requested_blend_control = word(kRequestedBlend);
  out.blend_flags = word(kBlendFlags);
  NativeGuestOffset(device, kRequestedDepth);
  out.requested_depth_enable = word(kRequestedDepth);
  NativeGuestOffset(device, kRequestedStencil);
  out.requested_stencil_enable = word(kRequestedStencil);
  NativeGuestOffset(device, kDepthTarget);
  out.depth_target_word = word(kDepthTarget);
  out.alpha_reference = std::bit_cast<float>(word(kAlphaReference));
  const auto factor = words4(kBlendFactor);
  for (std::size_t i = 0; i < 4; ++i) out.blend_factor[i] = std::bit_cast<float>(factor[i]);
  out.requested_write_enables = words4(kRequestedWriteEnables);
  out.target_words = words4(kTargetWords);
  return out;
}

std::uint32_t ReadGuestVertexControl(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  return kuv::LoadBE32(window.Bytes(NativeGuestOffset(device, kVertexControl), 4));
}

}  // namespace qel::native
