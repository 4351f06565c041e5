/*
 * Reads the guest device's render-state words into a NativeMaterialState. With a validated device
 * block the words come straight from host memory, otherwise one by one through the activation
 * device; both ways feed the same header template, so fields and order agree. The colour-scale
 * check is a separate step that ReadNativeMaterialState runs first.
 */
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

// One past the last byte read: the depth target word at 0x2F98 plus its 4 bytes.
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
  // Called only for its throw, so that a device address too near 2^32 fails before the first word
  // is read: 0xFFFFE000 + 0x2F9B already passes the limit.
  NativeGuestOffset(device.device(), kWindowEnd - 1);
  return ReadWords([&](std::uint32_t offset) { return device.U32(device.At(offset)); });
}

NativeMaterialState ReadNativeMaterialState(const NativeActivationDevice& device) {
  CheckNativeMaterialColorScale(device);
  return ReadNativeMaterialStateWords(device);
}

std::uint32_t ReadGuestVertexControl(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device) {
  return kuv::LoadBE32(window.Bytes(NativeGuestOffset(device, kVertexControl), 4));
}

std::uint32_t ReadGuestVertexControl(const GuestReader& reader, std::uint32_t device) {
  return kuv::LoadBE32(reader.Bytes(NativeGuestOffset(device, kVertexControl), 4));
}

}  // namespace qel::native
