/*
 * Fills a draw's encodedCalls by splitting its vertices into ranges and encoding each in turn, so
 * buffer i belongs to range i.
 */
#include "native_graphics/hooks/draw/native_effect_item_encoding.h"

namespace qel::native {

void EncodeNativeEffectItemVertices(NativeEffectDraw& draw) {
  draw.encodedCalls.clear();
  const std::vector<NativeEffectVertexRange> ranges = SplitNativeEffectVertexRanges(draw);
  draw.encodedCalls.reserve(ranges.size());
  for (const NativeEffectVertexRange& range : ranges) {
    draw.encodedCalls.push_back(EncodeNativeEffectVertices(draw, range.first, range.count));
  }
}

}  // namespace qel::native
