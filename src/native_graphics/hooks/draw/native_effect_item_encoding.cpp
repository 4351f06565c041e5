#include "native_graphics/hooks/draw/native_effect_item_encoding.h"

namespace qel::native {

void EncodeNativeEffectItemVertices(NativeEffectDraw& draw) {
  draw.encodedCalls.clear();
  for (const NativeEffectVertexRange& range : SplitNativeEffectVertexRanges(draw)) {
    draw.encodedCalls.push_back(EncodeNativeEffectVertices(draw, range.first, range.count));
  }
}

}  // namespace qel::native
