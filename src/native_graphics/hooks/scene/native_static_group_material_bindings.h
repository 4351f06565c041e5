#pragma once

// The binding lists of a static-world group's material, as the material
// keeps them in guest memory: its shader pair record (the word at
// material + 108) names, after its vertex and pixel objects, a record
// {shader identity, constant bindings, count, texture bindings, count}
// whose identity is the vertex shader the lists were made for. With them
// the two stages' shader bindings: each stage's shader and its default
// block. The caller's thread; only guest reads.

#include <cstdint>

#include "native_graphics/hooks/scene/native_static_world_bind_effects.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeMaterialShaderPairWord = 108;
inline constexpr std::uint32_t kNativeShaderPairBindingListsWord = 8;
inline constexpr std::uint32_t kNativeStaticGroupBindingListsSize = 20;
inline constexpr std::uint32_t kNativeStaticGroupConstantBindingSize = 16;
inline constexpr std::uint32_t kNativeStaticGroupTextureBindingSize = 40;
inline constexpr std::uint32_t kNativeStaticGroupBindingLimit = 4096;

// Throws "native static group material has no binding lists" when the pair
// names none or names lists made for another vertex shader, "native static
// group binding list too long" above 4096 entries, "guest shader reference
// overflow" for an address past 2^32, the shader defaults' messages and the
// reader's.
NativeStaticGroupMaterialBindings ReadNativeStaticGroupMaterialBindings(const GuestReader& reader,
                                                                        std::uint32_t material);

}  // namespace qel::native
