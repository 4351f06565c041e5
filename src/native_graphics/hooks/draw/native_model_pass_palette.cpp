/*
 * Replaces the bone palette among a material's constant values with the current pose, working on a
 * copy so the material passed in stays as it was. Each value named as the palette must first be
 * shown, through its layout slot, to be kept by the guest at the target address. A single value
 * that fails this refuses the whole material.
 */
#include "native_graphics/hooks/draw/native_model_pass_palette.h"

#include <algorithm>

#include "native_graphics/hooks/draw/native_material_constants.h"
#include "native_graphics/world/native_model_palette.h"

namespace qel::native {
namespace {

constexpr const char* kPaletteName = "g_mWorldArray";
constexpr std::uint32_t kVertexGlobal = static_cast<std::uint32_t>(NativeMaterialSlotClass::VertexGlobal);

// The binding is the vertex-global constant whose values the guest keeps
// at the palette destination.
bool ReadFromDestination(const GuestReader& reader, const NativeMaterialConstantValue& value,
                         const NativeModelPassProgramEntry& entry, std::size_t index, std::uint32_t destination) {
  if (value.stage != 0 || value.global != 1) return false;
  if (!entry.parameters || index >= entry.slots.size()) return false;
  const NativeMaterialConstantSlot& slot = entry.slots[index];
  const std::vector<NativeMaterialParameters::Parameter>& globals = entry.parameters->parameters[kVertexGlobal];
  if (slot.slot_class != kVertexGlobal || slot.index >= globals.size()) return false;
  // The address of the values is compared, not their contents, so a constant of the same name kept
  // elsewhere is refused.
  return ReadNativeParameterValueAddress(globals[slot.index], reader, true).values == destination;
}

}  // namespace

std::optional<std::vector<NativeMaterialConstantValue>> BindNativeModelPaletteConstants(
    const GuestReader& reader, const NativeSceneGroupMaterial& material, const NativeModelPassProgramEntry* entry,
    std::span<const NativePoseMatrix> poses, const NativeModelPaletteTarget& target) {
  std::vector<NativeMaterialConstantValue> values = material.values;
  // 80 poses against a capacity of 60 give 60. Zero on either side gives 0, which refuses only a
  // material that has a palette constant.
  const std::uint64_t bones = std::min<std::uint64_t>(poses.size(), target.capacity);
  for (std::size_t i = 0; i < values.size(); ++i) {
    NativeMaterialConstantValue& value = values[i];
    if (value.name != kPaletteName) continue;
    // A null entry matters only here: a material without the palette constant passes with its
    // values copied unchanged.
    if (entry == nullptr || !ReadFromDestination(reader, value, *entry, i, target.destination)) return std::nullopt;
    if (bones == 0) return std::nullopt;
    // The constant as the guest holds it now, its first bones replaced.
    const NativeMaterialConstantSlot& slot = entry->slots[i];
    const std::uint8_t* now = ReadNativeMaterialConstantSlot(reader, entry->parameters->parameters, slot);
    std::optional<std::vector<std::uint8_t>> palette =
        BuildNativeBonePaletteBytes(poses, target.capacity, std::span(now, slot.size));
    if (!palette) return std::nullopt;
    value.bytes = std::move(*palette);
  }
  return values;
}

}  // namespace qel::native
