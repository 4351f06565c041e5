#pragma once

// Short rows of particles made from one guest position and direction of an
// effect object: stepping forwards (uniform, tapering) or backwards
// (decaying, tapering), the step scaled to a length proportional to the
// object's size.

#include <cstdint>
#include <vector>

#include "native_graphics/effects/native_effect_build_context.h"
#include "native_graphics/effects/native_effect_draw.h"

namespace qel::native {

class GuestReader;

// Eight particles from +0x220 along +0x1E0, all of size +0x2A4.
std::vector<NativeEffectParticle> BuildNativeEffectUniformChain(const GuestReader& reader, std::uint32_t object,
                                                                const NativeEffectBuildContext& context);
// Twelve particles from +0x220 along +0x1E0, sizes tapering from s x K2.
std::vector<NativeEffectParticle> BuildNativeEffectForwardTaperChain(const GuestReader& reader, std::uint32_t object,
                                                                     const NativeEffectBuildContext& context);
// Eight particles from +0x390 back along +0x380, each K4 times the last.
std::vector<NativeEffectParticle> BuildNativeEffectDecayChain(const GuestReader& reader, std::uint32_t object,
                                                              const NativeEffectBuildContext& context);
// Twelve particles from +0x220 back along +0x1E0, sizes rising to s x K5.
std::vector<NativeEffectParticle> BuildNativeEffectTaperChain(const GuestReader& reader, std::uint32_t object,
                                                              const NativeEffectBuildContext& context);

}  // namespace qel::native
