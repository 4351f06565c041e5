// The guest's vertex and pixel shader setters (0x821498C8, 0x82149608) as a
// native material activation makes them: every device word they leave,
// in their order, with the queue refill still the guest's.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"

#include "kuv/thread/thread_slot.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_shader_defaults.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kVertexFlagWord = 0x2A38;  // holds the flag byte at +0x2A3A
constexpr std::uint32_t kVertexFlagBit = 0x8000;   // bit 7 of that byte
constexpr std::uint32_t kPendingState = 0x10;
constexpr std::uint32_t kSecondPending = 0x18;
constexpr std::uint32_t kRegisterShadow = 0x400;
constexpr std::uint64_t kVertexPending = 0x0008000000000000ull;
constexpr std::uint64_t kPixelPendingFirst = 0x0010000000000000ull;
constexpr std::uint64_t kPixelPending = 0x0012000000000000ull;

constexpr NativeRetirementRow kVertexRetirement{0x80, 0x30, 0x82149924, "invalid native shader setter stack",
                                                "invalid native shader retirement tag"};
constexpr NativeRetirementRow kPixelRetirement{0x80, 0x30, 0x82149664, "invalid native shader setter stack",
                                               "invalid native shader retirement tag"};

// The device as a reader: the window inside the block, validated pages
// beyond it.
struct DeviceReader {
  const NativeActivationDevice& device;
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const {
    return device.ReadBytes(address, length);
  }
};

// Reused by every set on the thread: no allocation once the list grew.
NativeShaderDefaults& ThreadDefaults() {
  static kuv::thread::ThreadSlot<NativeShaderDefaults> slot;
  return slot.Get();
}

std::uint64_t DeviceU64(const NativeActivationDevice& device, std::uint32_t offset) {
  return device.U64(device.At(offset));
}
void SetDeviceU64(const NativeActivationDevice& device, std::uint32_t offset, std::uint64_t value) {
  device.SetU64(device.At(offset), value);
}

// The writes in table order, each run of adjacent words validated and
// logged once: through the window inside the block, else the validated
// write path.
void ApplyDefaults(const NativeActivationDevice& device, const std::vector<NativeShaderDefaultEntry>& entries) {
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].offset == entries[end - 1].offset + 4) ++end;
    const std::uint64_t first = std::uint64_t{kRegisterShadow} + entries[i].offset;
    std::uint8_t* host = device.WriteBytes(device.At(first), 4ull * (end - i));
    for (std::size_t k = i; k < end; ++k, host += 4) {
      const NativeShaderDefaultEntry& entry = entries[k];
      const std::uint32_t word = entry.mask == 0 ? 0 : kuv::LoadBE32(host);
      StoreGuestU32Release(host, (word & entry.mask) | entry.value);
    }
    i = end;
  }
}

}  // namespace

void ApplyNativeShaderDefaults(NativeActivationSteps& record, std::uint32_t shader, std::uint32_t stage) {
  const NativeActivationDevice& device = record.device;
  const bool pixel = stage != 0;
  record.ctx.r3.u64 = device.device();
  record.ctx.r4.u64 = shader;
  record.ctx.lr = pixel ? 0x821B8E84 : 0x821B8E70;

  const std::uint32_t slot = pixel ? kNativeDevicePixelShaderOffset : kNativeDeviceVertexShaderSlotOffset;
  const std::uint32_t replaced = device.Word(slot);
  if (replaced != 0) RetireNativeActivationResource(record, replaced, pixel ? kPixelRetirement : kVertexRetirement);
  device.SetWord(slot, shader);

  // The pending bits are ORed: a bit already raised stays as it was.
  if (pixel) {
    const std::uint64_t pending = DeviceU64(device, kPendingState);
    SetDeviceU64(device, kPendingState, pending | kPixelPendingFirst);
    SetDeviceU64(device, kPendingState, pending | kPixelPending);
  } else {
    device.SetWord(kVertexFlagWord, device.Word(kVertexFlagWord) & ~kVertexFlagBit);
    SetDeviceU64(device, kPendingState, DeviceU64(device, kPendingState) | kVertexPending);
  }

  if (shader != 0) {
    NativeShaderDefaults& defaults = ThreadDefaults();
    // The whole table parses before the first default is written: a
    // malformed one leaves the masks and the register shadow as they were.
    ReadNativeShaderDefaultsWith(DeviceReader{device}, shader, pixel, defaults, true);
    if (defaults.present) {
      const std::uint32_t mask_offset = pixel ? 8 : 0;
      SetDeviceU64(device, mask_offset, DeviceU64(device, mask_offset) & ~defaults.value);
      if (defaults.nonzero) SetDeviceU64(device, kSecondPending, DeviceU64(device, kSecondPending) | 2);
      ApplyDefaults(device, defaults.entries);
    }
  }

  // The binding record: published with the activation's other
  // publications, under one hold of the bridge mutex.
  if (FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge)) {
    record.publications.AddShader(stage, shader);
  }
}

}  // namespace qel::native
