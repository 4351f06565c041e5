#pragma once

// Geometry drawn without a mesh: bare position triangles (float2) and the
// post chain's screen quads (float2 position, float2 texture coordinate),
// converted from the guest's big-endian words and drawn as transient
// vertices. Portable; the Direct3D 11 streams are in their own files.

#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

inline constexpr std::uint32_t kPositionTriangleStride = 8;
inline constexpr std::uint32_t kPostQuadStride = 16;

std::span<const NativeBackendInputElement> PositionTriangleInputLayout();
std::span<const NativeBackendInputElement> PostQuadInputLayout();

// Whole triangles of 1..128 KiB whose every word is a finite float, each
// word byte-reversed. Throws "invalid position triangle span" or
// "nonfinite position triangle vertex" before writing anything.
void ConvertPositionTriangles(NativeByteSpan guest, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> ConvertPositionTriangles(NativeByteSpan guest);

// Quads (64 bytes each) become two triangles (vertices 0 1 2 0 2 3); a strip
// (at least three vertices) keeps its order. Throws "invalid immediate quad
// vertex span".
void ConvertQuadVertices(NativeByteSpan guest, bool strip, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> ConvertQuadVertices(NativeByteSpan guest, bool strip);

// Converted, then set as transient vertices of slot 0 and drawn; the
// caller has bound the pipeline and targets. Any thread (per-thread
// scratch).
void RecordPositionTriangles(NativeBackendRecorder& recorder, NativeByteSpan guest);
void RecordPostQuads(NativeBackendRecorder& recorder, NativeByteSpan guest);
void RecordPostQuadVertices(NativeBackendRecorder& recorder, NativeByteSpan guest, bool strip);
void RecordPostQuadStrip(NativeBackendRecorder& recorder, NativeByteSpan guest);

}  // namespace qel::native
