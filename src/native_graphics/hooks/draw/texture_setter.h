#pragma once

// The guest's texture setter (0x8213BA98) done on the host while the native
// path with the material activation is on and the thread captures no
// static group: the slot's fetch constant built from the texture's header
// and the slot's current words, the dirty mask, the slot's texture word and
// the replaced texture retired. Every read, destination and stack test
// comes before the first store; a failure there leaves the call to the
// guest's setter, and so does a queue refill whose cursor the queue cannot
// take. Otherwise the guest's setter, with the static group's boundary
// "texture binding" counted.

#include <array>
#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

// The six fetch words of a slot bound to a texture: the header's words at
// +28..+48 merged into the slot's current words, the mip range clamped to
// the slot's bytes, addresses in their physical form.
std::array<std::uint32_t, 6> NativeTextureFetchWords(const std::array<std::uint32_t, 6>& header,
                                                     const std::array<std::uint32_t, 6>& current,
                                                     std::uint8_t lower_clamp, std::uint8_t upper_clamp);

// r3 device, r4 slot (0..25), r5 texture or 0, r6 the 64-bit dirty mask.
// Guest thread; takes no bridge lock.
void sub_8213BA98(PPCContext& ctx, std::uint8_t* base);

// Through the one boundary; logs "Native texture setter: installed=N of
// 1". UI thread, start-up.
bool InstallTextureSetter();

}  // namespace qel::native
