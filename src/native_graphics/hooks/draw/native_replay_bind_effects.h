#pragma once

// The replay's bind-effects reader: a draw item is the material its
// activation binds, whose tables are read against the material's binding
// lists and turned into what the replay writes on the host. The caller's
// thread; only guest reads.

#include <cstdint>

#include "native_graphics/hooks/draw/native_guest_draw_replay.h"
#include "native_graphics/hooks/scene/native_static_world_bind_effects.h"

namespace qel::native {

class GuestReader;
struct NativeSceneGroupMaterial;

// A constant's kind is its stage (0 vertex, 1 pixel), its offset and size
// the first register and the register count, its value the source (the
// word naming it for a live one); a texture's first binding word is its
// slot, the next four the sampler descriptor (LOD bias bits, mip,
// minification and magnification filters), and a stage-1 texture is read
// through its table element. Throws "native bind effects constant stage",
// "native bind effects constant range" (outside registers 0 to 255, or no
// register) and "native bind effects texture slot" (above 15).
NativeReplayBindEffects ToNativeReplayBindEffects(const NativeStaticWorldBindEffects& effects);

// The process's reader (SetNativeBindEffectsReader): the item's material
// bindings, its bind effects and their replay form; logs the first reads.
// Throws what those throw.
NativeReplayBindEffects ReadNativeReplayBindEffects(const GuestReader& reader, std::uint32_t draw_item,
                                                    std::uint32_t device, const NativeSceneGroupMaterial& program);

}  // namespace qel::native
