/*
 * Locates the shader constant values of a material's parameters in guest memory and copies or
 * compares them. BuildNativeMaterialConstantLayout turns parameters and shader sizes into slots,
 * and the other functions follow a slot's descriptor to its values. A local descriptor holds the
 * values address in its second word and takes its register count from the parameter; a global one
 * points to a 12-byte record that holds both. Slots refer to parameters by class and index, so
 * they must be used with the lists they were built from. BuildStaticSceneMaterialConstants then
 * finds which values have since changed.
 */
#include "native_graphics/hooks/draw/native_material_constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kAddressSpace = 0x100000000ull;
// From this address on, adding 4 to reach the second word would wrap past the 32-bit limit to 0.
constexpr std::uint32_t kLocalDescriptorLimit = 0xFFFFFFFCu;
// Sixteen floats, or four registers of 16 bytes.
constexpr std::size_t kNaNCheckBytes = 64;

// Takes 64 bits so that a caller's `entry + 4` reaches the check without wrapping. A word at
// 0xFFFFFFFC still fits, ending exactly at the limit; one at 0xFFFFFFFD is refused.
std::uint32_t WordAt(GuestPageCache& cache, std::uint64_t address) {
  if (address + 4 > kAddressSpace) throw std::runtime_error("invalid guest shader address");
  return kuv::LoadBE32(cache.Resolve(static_cast<std::uint32_t>(address), 4, false));
}

// Checks range only: an index that is still in range is accepted whatever parameter now stands
// there.
const NativeMaterialParameters::Parameter& SlotParameter(const NativeMaterialParameterLists& lists,
                                                         const NativeMaterialConstantSlot& slot) {
  if (slot.slot_class >= kNativeMaterialSlotClasses || slot.index >= lists[slot.slot_class].size()) {
    throw std::runtime_error("native material constant slot is stale");
  }
  return lists[slot.slot_class][slot.index];
}

// Capacity is in registers of 16 bytes: 64 bytes need at least 4, and a capacity of 3 covers 48
// and throws. The product is taken in 64 bits so it cannot wrap.
void CheckCapacity(std::uint32_t capacity, std::uint32_t size, const std::string& name) {
  if (capacity > kNativeGlobalCapacityLimit || std::uint64_t{capacity} * 16 < size) {
    throw std::runtime_error("native scene material global capacity mismatch: " + name);
  }
}

// The values address of the slot's parameter, its capacity checked for a
// global one. Descriptor words come through the page cache.
std::uint32_t SlotValuesAddress(GuestPageCache& cache, const NativeMaterialParameterLists& lists,
                                const NativeMaterialConstantSlot& slot) {
  const NativeMaterialParameters::Parameter& parameter = SlotParameter(lists, slot);
  const bool global = NativeSlotClassIsGlobal(slot.slot_class);
  // WordAt would refuse these addresses too, but with another text; this gives the same error as
  // ReadNativeParameterValueAddress.
  if (!global && parameter.address >= kLocalDescriptorLimit) throw std::runtime_error("guest shader reference overflow");
  const NativeConstantValueAddress source =
      ResolveNativeConstantSlotSource({parameter.address, parameter.register_count}, cache, global);
  if (global) CheckCapacity(source.registers, slot.size, parameter.name);
  return source.values;
}

// Tests whole words within the first 64 bytes only; a NaN further on goes unnoticed, and an empty
// vector holds none.
bool HoldsNaN(const std::vector<std::uint8_t>& bytes) {
  const std::size_t checked = std::min(bytes.size(), kNaNCheckBytes) / 4 * 4;
  for (std::size_t at = 0; at < checked; at += 4) {
    float value;
    // Guest words are big-endian, so each is swapped before its bits are taken as a float.
    const std::uint32_t word = kuv::LoadBE32(bytes.data() + at);
    std::memcpy(&value, &word, sizeof(value));
    if (std::isnan(value)) return true;
  }
  return false;
}

}  // namespace

NativeConstantValueAddress ResolveNativeConstantSlotSource(const NativeConstantSlotSource& slot,
                                                           GuestPageCache& cache, bool indirect) {
  if (!indirect) return {WordAt(cache, std::uint64_t{slot.entry} + 4), slot.register_count};
  const std::uint32_t object = WordAt(cache, slot.entry);
  // Checked in 64 bits, since an object address near the top would wrap when 12 is added. The
  // middle word of the record is not used.
  if (std::uint64_t{object} + 12 > kAddressSpace) throw std::runtime_error("invalid guest shader address");
  const std::uint8_t* words = cache.Resolve(object, 12, false);
  return {kuv::LoadBE32(words), kuv::LoadBE32(words + 8)};
}

std::vector<NativeMaterialConstantSlot> BuildNativeMaterialConstantLayout(
    const NativeMaterialParameters::Groups& groups, const NativeConstantSizeLookup& vertex,
    const NativeConstantSizeLookup& vertex_variant, const NativeConstantSizeLookup& pixel) {
  std::vector<NativeMaterialConstantSlot> slots;
  for (std::uint32_t slot_class = 0; slot_class < kNativeMaterialSlotClasses; ++slot_class) {
    const auto& list = groups.parameters[slot_class];
    const bool global = NativeSlotClassIsGlobal(slot_class);
    for (std::uint32_t index = 0; index < list.size(); ++index) {
      const NativeMaterialParameters::Parameter& parameter = list[index];
      // Vertex parameters serve both the shader and its variant, so the larger of the two sizes is
      // taken; 48 and 64 give 64.
      const std::uint64_t size = NativeSlotClassIsPixel(slot_class)
                                     ? pixel(parameter.name)
                                     : std::max(vertex(parameter.name), vertex_variant(parameter.name));
      // No shader concerned uses the parameter, so it gets no slot; slot positions therefore
      // differ from parameter indices.
      if (size == 0) continue;
      // A local parameter must match exactly: 4 registers need 64 bytes. A global one's capacity
      // lies in guest memory, so it is checked when the slot is resolved.
      if (size % 16 != 0 || size > 0xFFFFFFFFu || (!global && size != 16ull * parameter.register_count)) {
        throw std::runtime_error("native scene material parameter extent mismatch: " + parameter.name);
      }
      NativeMaterialConstantSlot slot{slot_class, index, static_cast<std::uint32_t>(size), 0, 0};
      // Only global slots can carry these flags; a local parameter named g_mWorld keeps both at 0.
      if (global) {
        slot.per_frame = IsNativeDynamicConstantName(true, parameter.name) ? 1 : 0;
        slot.world = parameter.name == "g_mWorld" ? 1 : 0;
      }
      slots.push_back(slot);
    }
  }
  return slots;
}

const std::uint8_t* ResolveNativeMaterialConstantBytes(GuestPageCache& cache, const NativeMaterialParameterLists& lists,
                                                       const NativeMaterialConstantSlot& slot) {
  const std::uint32_t values = SlotValuesAddress(cache, lists, slot);
  return cache.Resolve(values, slot.size, false);
}

// Yields one value per slot in slot order, which BuildStaticSceneMaterialConstants relies on when
// it pairs slots with values by position.
std::vector<NativeMaterialConstantValue> BuildNativeMaterialConstants(
    GuestPageCache& cache, const NativeMaterialParameters::Groups& groups,
    std::span<const NativeMaterialConstantSlot> slots) {
  std::vector<NativeMaterialConstantValue> values;
  values.reserve(slots.size());
  for (const NativeMaterialConstantSlot& slot : slots) {
    // This call has checked the slot's class and index, so the plain indexing below stays in
    // range. The bytes are copied before the next slot goes through the cache.
    const std::uint8_t* bytes = ResolveNativeMaterialConstantBytes(cache, groups.parameters, slot);
    values.push_back({static_cast<std::uint8_t>(NativeSlotClassIsPixel(slot.slot_class) ? 1 : 0),
                      groups.parameters[slot.slot_class][slot.index].name,
                      std::vector<std::uint8_t>(bytes, bytes + slot.size),
                      static_cast<std::uint8_t>(NativeSlotClassIsGlobal(slot.slot_class) ? 1 : 0)});
  }
  return values;
}

// Follows the same two descriptor forms as ResolveNativeConstantSlotSource, but through the reader
// instead of the page cache.
NativeConstantValueAddress ReadNativeParameterValueAddress(const NativeMaterialParameters::Parameter& parameter,
                                                           const GuestReader& reader, bool global) {
  const std::uint32_t descriptor = parameter.address;
  if (!global) {
    if (descriptor >= kLocalDescriptorLimit) throw std::runtime_error("guest shader reference overflow");
    return {ReadGuestU32(reader, descriptor + 4), parameter.register_count};
  }
  const std::uint32_t record = ReadGuestU32(reader, descriptor);
  if (std::uint64_t{record} + 12 > kAddressSpace) throw std::runtime_error("invalid guest shader address");
  const std::uint8_t* words = reader.Bytes(record, 12);
  return {kuv::LoadBE32(words), kuv::LoadBE32(words + 8)};
}

// Leaves `out` empty when nothing changed. `current` must not view the vector inside `out`,
// because the reset destroys it before the comparison.
std::optional<std::vector<NativeMaterialConstantValue>>& BuildStaticSceneMaterialConstants(
    std::optional<std::vector<NativeMaterialConstantValue>>& out, GuestPageCache& cache,
    const NativeMaterialParameterLists& lists, std::span<const NativeMaterialConstantSlot> slots,
    std::span<const NativeMaterialConstantValue> current) {
  // Tested before the reset, so a mismatch leaves `out` as it was.
  if (slots.size() != current.size()) throw std::runtime_error("native material constants do not match their layout");
  out.reset();
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const NativeMaterialConstantSlot& slot = slots[k];
    // Per-frame slots are never compared, so they keep their current bytes even when `out` is
    // filled.
    if (slot.per_frame != 0) continue;
    // A world matrix is kept as it is, even if guest memory differs, unless its size is wrong or
    // it holds a NaN; then it is compared and replaced like any other slot.
    if (slot.world == 1 && current[k].bytes.size() == slot.size && !HoldsNaN(current[k].bytes)) continue;
    const std::uint32_t values = SlotValuesAddress(cache, lists, slot);
    const std::uint8_t* bytes = cache.reader->Bytes(values, slot.size);
    // The size test must come first, as memcmp reads slot.size bytes from both sides.
    if (current[k].bytes.size() == slot.size && std::memcmp(current[k].bytes.data(), bytes, slot.size) == 0) continue;
    // The full copy is made at the first difference only. With three slots of which the second
    // differs, `out` gets all three values and just the second is overwritten.
    if (!out) out.emplace(current.begin(), current.end());
    (*out)[k].bytes.assign(bytes, bytes + slot.size);
  }
  return out;
}

// Reads one slot without a page cache, with the same stale-slot and capacity checks as the cached
// path.
const std::uint8_t* ReadNativeMaterialConstantSlot(const GuestReader& reader, const NativeMaterialParameterLists& lists,
                                                   const NativeMaterialConstantSlot& slot) {
  const NativeMaterialParameters::Parameter& parameter = SlotParameter(lists, slot);
  const bool global = NativeSlotClassIsGlobal(slot.slot_class);
  const NativeConstantValueAddress address = ReadNativeParameterValueAddress(parameter, reader, global);
  if (global) CheckCapacity(address.registers, slot.size, parameter.name);
  return reader.Bytes(address.values, slot.size);
}

}  // namespace qel::native
