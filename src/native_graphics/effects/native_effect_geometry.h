#pragma once

// Camera-facing particle quads and eye-facing ribbons (segment lists and
// strips) built from host point records, as the guest's effect code writes
// its vertex streams. Pure: no guest memory, no state.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/effects/native_effect_draw.h"

namespace qel::native {

using NativeEffectColour = std::array<float, 4>;
using NativeEffectVector3 = std::array<float, 3>;
using NativeEffectConstants = std::array<std::uint32_t, 12>;

// A segment list takes at most this many segments, a strip this many points.
inline constexpr std::size_t kNativeEffectRibbonLimit = 100;

// The sideways offset of a ribbon point: the eye vector from `base` crossed
// with `direction`, scaled to `half_width`; (K0, K0, K0) when the squared
// length equals K0.
NativeEffectVector3 NativeEffectSideOffset(const NativeEffectVector3& base, const NativeEffectVector3& direction,
                                           float half_width, const NativeEffectVector3& eye,
                                           const NativeEffectConstants& constants);

// Four vertices a particle, corners (K0,K0) (K1,K0) (K1,K1) (K0,K1), phases
// offset by K9, K10, K11.
std::vector<NativeEffectParticleVertex> BuildNativeEffectParticleQuads(std::span<const NativeEffectParticle> particles,
                                                                      const NativeEffectConstants& constants);

// Points taken in pairs, four vertices a segment, at most 100 segments.
std::vector<NativeEffectRibbonVertex> BuildNativeEffectLineSegments(std::span<const NativeEffectLinePoint> points,
                                                                   const NativeEffectColour& colour, float width,
                                                                   const NativeEffectVector3& eye,
                                                                   const NativeEffectConstants& constants);

// Two vertices a point, at most 100 points; none below two points.
std::vector<NativeEffectRibbonVertex> BuildNativeEffectLineStrip(std::span<const NativeEffectLinePoint> points,
                                                                const NativeEffectColour& colour, float width,
                                                                const NativeEffectVector3& eye,
                                                                const NativeEffectConstants& constants);

// As the line builders, colour, width and v from the records.
std::vector<NativeEffectRibbonVertex> BuildNativeEffectRecordSegments(std::span<const NativeEffectLineRecord> points,
                                                                     const NativeEffectVector3& eye,
                                                                     const NativeEffectConstants& constants);
std::vector<NativeEffectRibbonVertex> BuildNativeEffectRecordStrip(std::span<const NativeEffectLineRecord> points,
                                                                  const NativeEffectVector3& eye,
                                                                  const NativeEffectConstants& constants);

}  // namespace qel::native
