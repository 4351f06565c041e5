#pragma once

// A skinned model's bone palette bound in place of its material's
// "g_mWorldArray": the vertex-global constant the guest's palette writer
// fills at the render object's palette destination takes the packed bones
// of the pose, in a private copy of the material's constant values. Bridge
// mutex held (the program cache's entry is bridge state).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

class GuestReader;

struct NativeModelPaletteTarget {
  // The palette destination P and its capacity C in bones.
  std::uint32_t destination = 0;
  std::uint32_t capacity = 0;
};

// The material's values with every "g_mWorldArray" re-read from the guest
// and its first min(pose count, capacity) bones of 48 bytes replaced. Empty when a binding is not
// the vertex-global constant read from the destination, its layout entry is
// missing, or the palette does not fit it (or is empty). Throws the guest
// reads' messages.
std::optional<std::vector<NativeMaterialConstantValue>> BindNativeModelPaletteConstants(
    const GuestReader& reader, const NativeSceneGroupMaterial& material, const NativeModelPassProgramEntry* entry,
    std::span<const NativePoseMatrix> poses, const NativeModelPaletteTarget& target);

}  // namespace qel::native
