#pragma once

// An effect draw's immediate vertices recorded with its activation: each
// vertex range drawn over a generated index pattern on a mesh of the
// bridge's immediate mesh cache, on the scene recorder through the
// recorded-state memory (seam draws on) or on the guest path's Direct3D 11
// context. Bridge mutex held; the full-frame recording thread.

#include <cstdint>

#include "native_graphics/hooks/draw/native_full_frame_effect_activation.h"

namespace qel::native {

// The guest primitive an effect layout is drawn as: triangle strips (6) or
// quads (13).
std::uint32_t NativeImmediatePrimitive(std::uint8_t layout);

// Layouts 2 and 3 draw strips, the others quads.
inline bool NativeEffectLayoutDrawsStrips(std::uint8_t layout) { return layout == 2 || layout == 3; }

// The vertices a mesh of `count` vertices holds: with bucketing the
// smallest power of two not below it, at least 64; else `count`. Pure.
std::uint32_t NativeImmediateMeshVertices(std::uint32_t count, bool bucketed);

// Indices drawn for `count` vertices of the layout. Pure.
std::uint32_t NativeImmediateIndexCount(std::uint8_t layout, std::uint32_t count);

// Throws "native effect encoded calls do not match the draw", "native
// immediate vertices are not whole vertices", "unsupported native
// immediate vertex count", "a recorded draw has no colour target to record
// into", "a vertex shader with textures or samplers cannot be recorded: no
// backend root signature declares them", and what the pattern build, the
// mesh cache, the pipeline creation and the recorder throw. Ranges
// recorded before a failure stay recorded.
void BuildNativeRecordedDraw(Bridge& bridge, const GuestReader& reader,
                             const NativeFullFrameEffectActivation& activation, const NativeEffectDraw& item,
                             const NativeViewportState& viewport);

}  // namespace qel::native
