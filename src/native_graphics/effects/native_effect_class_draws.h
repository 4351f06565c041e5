#pragma once

// One guest effect object turned into its native draws by the builder of
// its class kind: which fields are read, which reader and geometry builder
// make its points and vertices, and which draws come out. Reads guest
// memory only; keeps no state.

#include <cstdint>
#include <vector>

#include "native_graphics/effects/native_effect_build_context.h"
#include "native_graphics/effects/native_effect_geometry.h"

namespace qel::native {

class GuestReader;

// The draws of the object at `object` of class `kind` (its low 8 bits), in
// the class's order, those without vertices removed. Throws "unsupported
// native effect class" (kind 0), "clGrassMap is a map effect
// (BuildNativeGrassMapDraws)" (kind 18), "native clEffectEtc01 entry count
// out of range", "guest shader reference overflow" and the reader's errors.
std::vector<NativeEffectDraw> BuildNativeEffectClassDraws(const GuestReader& reader, std::uint32_t object,
                                                          std::uint32_t kind, const NativeEffectBuildContext& context);

// A layout-0 draw of the particles' quads; the list moves into the draw.
void AppendNativeParticleDraw(std::vector<NativeEffectDraw>& out, const NativeEffectBuildContext& context,
                              std::vector<NativeEffectParticle> particles, std::uint32_t texture, std::uint32_t blend);

// An additive segment-quad draw, depth writes off, from the line points at
// `points` taken in pairs; appended even without vertices.
void AppendNativeSegmentDraw(std::vector<NativeEffectDraw>& out, const NativeEffectBuildContext& context,
                             const GuestReader& reader, const NativeEffectColour& colour, std::uint32_t texture,
                             std::uint32_t points, std::int32_t count, float width);

}  // namespace qel::native
