#pragma once

// The split of an effect draw into bounded vertex ranges and the encoding
// of a range in the guest's byte order for the vertex stream.

#include <cstdint>
#include <vector>

#include "native_graphics/effects/native_effect_draw.h"

namespace qel::native {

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
