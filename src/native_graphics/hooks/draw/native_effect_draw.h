#pragma once

// One native draw of a guest effect, as the effect builders and the
// full-frame passes hand it to the effect recorder: the seven header
// fields that decide its technique activation, then its vertices in the
// layout's host records. A draw owns its arrays. Pure data and the two
// helpers that cut a draw into bounded ranges and encode a range in the
// guest's byte order for the vertex stream.

#include <cstdint>
#include <vector>

namespace qel::native {

// Position, colour, size, phase.
struct NativeEffectParticle {
  float x = 0, y = 0, z = 0;
  float r = 0, g = 0, b = 0, a = 0;
  float size = 0;
  float phase = 0;
};

// Layout 0: 44 bytes.
struct NativeEffectParticleVertex {
  float x = 0, y = 0, z = 0;
  float u = 0, v = 0;
  float phase = 0;
  float size = 0;
  float r = 0, g = 0, b = 0, a = 0;
};

// Layouts 1 and 2: 36 bytes.
struct NativeEffectRibbonVertex {
  float x = 0, y = 0, z = 0;
  float u = 0, v = 0;
  float r = 0, g = 0, b = 0, a = 0;
};

// Layout 3: 16 bytes, a position and a packed colour.
struct NativeEffectWireVertex {
  float x = 0, y = 0, z = 0;
  std::uint32_t colour = 0;
};

static_assert(sizeof(NativeEffectParticleVertex) == 44 && sizeof(NativeEffectRibbonVertex) == 36 &&
              sizeof(NativeEffectWireVertex) == 16);

struct NativeEffectDraw {
  // 0 particle quads, 1 segment quads, 2 strips, 3 16-byte strip elements.
  std::uint8_t layout = 0;
  // Which technique record (and sampler list) of the owner the draw uses.
  std::uint8_t techniqueSlot = 0;
  std::uint32_t techniqueOwner = 0;
  std::uint32_t texture = 0;
  // 0 alpha blending, 1 additive, else the technique's own blend.
  std::uint32_t blend = 0;
  std::uint8_t depthWriteOverride = 0;
  std::uint8_t depthWrite = 0;
  std::vector<NativeEffectParticle> particles;
  std::vector<NativeEffectParticleVertex> quadVertices;
  std::vector<NativeEffectRibbonVertex> ribbonVertices;
  std::vector<NativeEffectWireVertex> elements;
  // One buffer per draw range, already encoded; empty as built.
  std::vector<std::vector<std::uint8_t>> encodedCalls;
};

// The seven header fields are equal: one activation serves both draws.
inline bool NativeEffectDrawsAlike(const NativeEffectDraw& a, const NativeEffectDraw& b) {
  return a.layout == b.layout && a.techniqueSlot == b.techniqueSlot && a.techniqueOwner == b.techniqueOwner &&
         a.texture == b.texture && a.blend == b.blend && a.depthWriteOverride == b.depthWriteOverride &&
         a.depthWrite == b.depthWrite;
}

// 44 for layout 0, 16 for layout 3, 36 for the others.
inline std::uint32_t NativeEffectVertexStride(std::uint8_t layout) {
  return layout == 0 ? 44u : layout == 3 ? 16u : 36u;
}

// The element count of the array the layout names.
std::uint32_t NativeEffectVertexCount(const NativeEffectDraw& draw);

struct NativeEffectVertexRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool operator==(const NativeEffectVertexRange&) const = default;
};

// None without vertices; ranges of 16,384 for technique slot 4 (whatever
// the layout), of 4,000 for layout 0, else one range.
std::vector<NativeEffectVertexRange> SplitNativeEffectVertexRanges(const NativeEffectDraw& draw);

// The range's vertices with every 32-bit word big-endian. Throws "native
// effect vertex range out of bounds" and "native effect vertex encoding
// does not fill its stride".
std::vector<std::uint8_t> EncodeNativeEffectVertices(const NativeEffectDraw& draw, std::uint32_t first,
                                                     std::uint32_t count);

}  // namespace qel::native
