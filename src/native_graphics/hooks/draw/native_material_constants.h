#pragma once

// Where a material's constants lie in guest memory and what they hold now:
// the constant layout of a program (the published parameters its shaders
// declare), the value bytes of one slot behind the guest's parameter
// descriptors, the value list of a group material, and the static scene
// refresh that re-reads only what may have changed.
//
// Descriptors: a local parameter's entry holds its values' address at +4;
// a global parameter's entry names an owned vector {values, -, capacity in
// registers}. Values keep guest byte order.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native_graphics/materials/native_material_constant_slot.h"
#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {

class GuestPageCache;
class GuestReader;

using NativeMaterialParameterLists = std::array<std::vector<NativeMaterialParameters::Parameter>, 4>;

// A shader's answer for a float constant's name: its bytes, 0 for none.
using NativeConstantSizeLookup = std::function<std::uint64_t(const std::string&)>;

inline constexpr std::uint32_t kNativeGlobalCapacityLimit = 4096;

// One entry of a material's slot table: its list entry and the register
// count recorded for it.
struct NativeConstantSlotSource {
  std::uint32_t entry = 0;
  std::uint32_t register_count = 0;
};

struct NativeConstantValueAddress {
  std::uint32_t values = 0;
  std::uint32_t registers = 0;  // the capacity of a global one
};

// Direct: values at the entry's +4; indirect: through the owned vector. The
// slot reads of the materials' constants go through it.
NativeConstantValueAddress ResolveNativeConstantSlotSource(const NativeConstantSlotSource& slot,
                                                           GuestPageCache& cache, bool indirect);

// Class-major, each class in published order. The vertex classes take the
// larger answer of the plain and the instanced compile. Throws "native
// scene material parameter extent mismatch: <name>".
std::vector<NativeMaterialConstantSlot> BuildNativeMaterialConstantLayout(
    const NativeMaterialParameters::Groups& groups, const NativeConstantSizeLookup& vertex,
    const NativeConstantSizeLookup& vertex_variant, const NativeConstantSizeLookup& pixel);

// The slot's `size` bytes in guest memory. Throws "native material constant
// slot is stale", "guest shader reference overflow", "native scene material
// global capacity mismatch: <name>" and the guest reads' messages.
const std::uint8_t* ResolveNativeMaterialConstantBytes(GuestPageCache& cache, const NativeMaterialParameterLists& lists,
                                                       const NativeMaterialConstantSlot& slot);

std::vector<NativeMaterialConstantValue> BuildNativeMaterialConstants(
    GuestPageCache& cache, const NativeMaterialParameters::Groups& groups,
    std::span<const NativeMaterialConstantSlot> slots);

// The parameter's values address and its register count (local) or
// capacity (global).
NativeConstantValueAddress ReadNativeParameterValueAddress(const NativeMaterialParameters::Parameter& parameter,
                                                           const GuestReader& reader, bool global);

// Copy-on-write re-read: `out` stays empty while every re-read constant
// matches; per-frame slots are skipped and world slots keep a value that
// holds no NaN. Throws "native material constants do not match their
// layout" and the slot reads' messages; `current` is never changed.
std::optional<std::vector<NativeMaterialConstantValue>>& BuildStaticSceneMaterialConstants(
    std::optional<std::vector<NativeMaterialConstantValue>>& out, GuestPageCache& cache,
    const NativeMaterialParameterLists& lists, std::span<const NativeMaterialConstantSlot> slots,
    std::span<const NativeMaterialConstantValue> current);

// The slot's current guest bytes (its size) for the scene queue.
const std::uint8_t* ReadNativeMaterialConstantSlot(const GuestReader& reader, const NativeMaterialParameterLists& lists,
                                                   const NativeMaterialConstantSlot& slot);

}  // namespace qel::native
