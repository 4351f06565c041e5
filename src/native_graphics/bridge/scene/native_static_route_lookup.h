#pragma once

// Whether the static world pass may draw an object natively, from its first
// 68 bytes: a sort mode (+52) or hidden flag (+64) is returned as it is;
// otherwise the class slot at vtable +16 tells a static world object from a
// fixed source. Each vtable's class is read once per lookup object. A
// failed read gives no route. Render thread of the pass.

#include <memory>

#include "native_graphics/bridge/scene/native_scene_tree_build.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeStaticObjectSlot = 0x820B2670;
inline constexpr std::uint32_t kNativeFixedSourceSlot = 0x820BAF90;

// `reader` must outlive the lookup.
NativeStaticRouteLookup MakeNativeStaticRouteLookup(const GuestReader& reader);

}  // namespace qel::native
