// The guest's vertex and pixel shader setters (0x821498C8, 0x82149608) as a
// native material activation makes them: every device word they leave,
// in their order, with the queue refill still the guest's.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "kuv/byte_order.h"

#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_plan.h"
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

constexpr NativeRetirementRow kVertexRetirement{0x80, 0x30, 0x82149924, "invalid native shader setter stack",
                                                "invalid native shader retirement tag"};
constexpr NativeRetirementRow kPixelRetirement{0x80, 0x30, 0x82149664, "invalid native shader setter stack",
                                               "invalid native shader retirement tag"};

// The device as a reader: the window inside the block, validated pages
// beyond it, each read noted for the kept defaults.
struct DeviceReader {
  const NativeActivationDevice& device;
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const {
    return device.ReadNoted(address, length, true);
  }
};

// A stage's parsed defaults kept from one set to the next, with every
// guest word the parse read: a material activated again parses nothing
// while those words and their heaps' mappings are unchanged. Reused by
// every set on the thread: no allocation once the lists grew.
struct KeptDefaults {
  std::uint32_t shader = 0;
  std::uint32_t device = 0;
  const std::uint8_t* block = nullptr;
  bool valid = false;
  NativeActivationInputs inputs;
  NativeShaderDefaults defaults;
};
std::array<KeptDefaults, 2>& ThreadDefaults() {
  static kuv::thread::ThreadSlot<std::array<KeptDefaults, 2>> slot;
  return slot.Get();
}

// The whole table parses before the first default is written: a
// malformed one leaves the masks and the register shadow as they were.
const NativeShaderDefaults& ShaderDefaults(const NativeActivationDevice& device, std::uint32_t shader, bool pixel) {
  KeptDefaults& kept = ThreadDefaults()[pixel ? 1 : 0];
  if (kept.valid && kept.shader == shader && kept.device == device.device() && kept.block == device.block() &&
      kept.block != nullptr && GuestHeapReadsEnabled() && kept.inputs.Unchanged(device.reader().memory())) {
    return kept.defaults;
  }
  kept.valid = false;
  kept.inputs.Clear();
  struct Notes {
    const NativeActivationDevice& device;
    ~Notes() { device.NoteReads(nullptr); }
  } notes{device};
  device.NoteReads(&kept.inputs);
  ReadNativeShaderDefaultsWith(DeviceReader{device}, shader, pixel, kept.defaults, true);
  kept.shader = shader;
  kept.device = device.device();
  kept.block = device.block();
  kept.valid = kept.block != nullptr && !kept.inputs.refused();
  return kept.defaults;
}

std::uint64_t DeviceU64(const NativeActivationDevice& device, std::uint32_t offset) {
  return device.U64(device.At(offset));
}
void SetDeviceU64(const NativeActivationDevice& device, std::uint32_t offset, std::uint64_t value) {
  device.SetU64(device.At(offset), value);
}

// Whether every word of a run already holds its default: then the run's
// stores would leave the block as it is, and are not made. Only inside
// the window, whose bytes need no check to be read.
bool RunUnchanged(const NativeActivationDevice& device, std::uint64_t first,
                  std::span<const NativeShaderDefaultEntry> run) {
  const std::uint64_t length = 4ull * run.size();
  if (device.block() == nullptr || first > kNativeDeviceBlockSize || length > kNativeDeviceBlockSize - first) {
    return false;
  }
  const std::uint8_t* host = device.block() + first;
  for (const NativeShaderDefaultEntry& entry : run) {
    const std::uint32_t word = kuv::LoadBE32(host);
    if (((entry.mask == 0 ? 0 : word & entry.mask) | entry.value) != word) return false;
    host += 4;
  }
  return true;
}

// The writes in table order, each run of adjacent words validated and
// logged once: through the window inside the block, else the validated
// write path.
void ApplyDefaults(const NativeActivationDevice& device, const std::vector<NativeShaderDefaultEntry>& entries) {
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].offset == entries[end - 1].offset + 4) ++end;
    const std::uint64_t first = std::uint64_t{kRegisterShadow} + entries[i].offset;
    if (RunUnchanged(device, first, std::span(entries).subspan(i, end - i))) {
      i = end;
      continue;
    }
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

  // The defaults are read whole before the first store: a malformed
  // table leaves the device as it was.
  const NativeShaderDefaults* defaults = shader != 0 ? &ShaderDefaults(device, shader, pixel) : nullptr;
  const std::uint32_t slot = pixel ? kNativeDevicePixelShaderOffset : kNativeDeviceVertexShaderSlotOffset;
  const std::uint32_t replaced = device.Word(slot);
  if (replaced != 0) RetireNativeActivationResource(record, replaced, pixel ? kPixelRetirement : kVertexRetirement);
  device.SetWord(slot, shader);

  // The pending bits are ORed: a bit already raised stays as it was.
  if (pixel) {
    for (const std::uint64_t stored : NativePixelPendingStores(DeviceU64(device, kPendingState))) {
      SetDeviceU64(device, kPendingState, stored);
    }
  } else {
    device.SetWord(kVertexFlagWord, device.Word(kVertexFlagWord) & ~kVertexFlagBit);
    SetDeviceU64(device, kPendingState, DeviceU64(device, kPendingState) | kVertexPending);
  }

  if (defaults != nullptr && defaults->present) {
    // A word already as the defaults leave it is not stored again.
    const std::uint32_t mask_offset = pixel ? 8 : 0;
    const std::uint64_t mask = DeviceU64(device, mask_offset);
    if ((mask & defaults->value) != 0) SetDeviceU64(device, mask_offset, mask & ~defaults->value);
    if (defaults->nonzero) {
      const std::uint64_t second = DeviceU64(device, kSecondPending);
      if ((second & 2) == 0) SetDeviceU64(device, kSecondPending, second | 2);
    }
    ApplyDefaults(device, defaults->entries);
  }

  // The binding record: published with the activation's other
  // publications, under one hold of the bridge mutex.
  if (FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge)) {
    record.publications.AddShader(stage, shader);
  }
}

}  // namespace qel::native
