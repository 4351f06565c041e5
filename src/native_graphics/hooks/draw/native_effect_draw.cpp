/*
 * Cuts an effect draw's vertices into ranges and encodes a range as byte-swapped records for
 * upload. The layout selects which of the draw's three vertex lists is in use, and counting and
 * encoding must select alike, since the count bounds what the encoder reads. A range from the
 * splitter can be passed straight to the encoder.
 */
#include "native_graphics/hooks/draw/native_effect_draw.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/effects/native_effect_buffers.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kSlotRangeTechnique = 4;
constexpr std::uint32_t kSlotRange = 16384;
constexpr std::uint32_t kParticleRange = 4000;

void AppendRanges(std::vector<NativeEffectVertexRange>& ranges, std::uint32_t total, std::uint32_t step) {
  // A 64-bit counter, because adding the step near 2^32 would wrap a 32-bit one and the loop would
  // not end. A total of 10000 in steps of 4000 gives {0, 4000}, {4000, 4000} and {8000, 2000}.
  for (std::uint64_t first = 0; first < total; first += step) {
    ranges.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(std::min<std::uint64_t>(step, total - first))});
  }
}

// The range copied whole, then every word swapped in place while the bytes
// are still in the cache: no zero fill and no byte-wise stores, since the
// vertex stream is the bulk of an effect draw's cost.
template <typename Vertex>
void EncodeRecords(const std::vector<Vertex>& vertices, std::uint32_t first, std::uint32_t count,
                   std::vector<std::uint8_t>& out) {
  // Each record is swapped as whole 32-bit words, whatever its fields are. Two 16-bit fields
  // sharing a word would change places, so new fields should be 32 bits wide.
  static_assert(sizeof(Vertex) % 4 == 0);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(vertices.data() + first);
  out.assign(begin, begin + std::size_t{count} * sizeof(Vertex));
  std::uint8_t* bytes = out.data();
  const std::size_t words = out.size() / 4;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word;
    std::memcpy(&word, bytes + 4 * w, 4);
    word = kuv::ByteSwap(word);
    std::memcpy(bytes + 4 * w, &word, 4);
  }
}

}  // namespace

std::uint32_t NativeEffectVertexCount(const NativeEffectDraw& draw) {
  if (draw.layout == 0) return static_cast<std::uint32_t>(draw.quadVertices.size());
  if (draw.layout == 3) return static_cast<std::uint32_t>(draw.elements.size());
  return static_cast<std::uint32_t>(draw.ribbonVertices.size());
}

std::vector<NativeEffectVertexRange> SplitNativeEffectVertexRanges(const NativeEffectDraw& draw) {
  std::vector<NativeEffectVertexRange> ranges;
  const std::uint32_t total = NativeEffectVertexCount(draw);
  if (total == 0) return ranges;
  // Tested before the layout, so technique slot 4 is cut for every layout: 20000 vertices give {0,
  // 16384} and {16384, 3616}.
  if (draw.techniqueSlot == kSlotRangeTechnique) {
    AppendRanges(ranges, total, kSlotRange);
  } else if (draw.layout != 0) {
    ranges.push_back({0, total});
  } else {
    AppendRanges(ranges, total, kParticleRange);
  }
  return ranges;
}

std::vector<std::uint8_t> EncodeNativeEffectVertices(const NativeEffectDraw& draw, std::uint32_t first,
                                                     std::uint32_t count) {
  // Summed in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 and pass. A count of 0 at the
  // very end is accepted and gives no bytes.
  if (std::uint64_t{first} + count > NativeEffectVertexCount(draw)) {
    throw std::runtime_error("native effect vertex range out of bounds");
  }
  const std::uint32_t stride = NativeEffectVertexStride(draw.layout);
  std::vector<std::uint8_t> bytes = ThisThreadEffectBuffers<std::uint8_t>().Take(std::size_t{count} * stride);
  if (draw.layout == 0) {
    EncodeRecords(draw.quadVertices, first, count, bytes);
  } else if (draw.layout == 3) {
    EncodeRecords(draw.elements, first, count, bytes);
  } else {
    EncodeRecords(draw.ribbonVertices, first, count, bytes);
  }
  // The encoder's size comes from sizeof the record, the expected one from the stride table. Ten
  // 36-byte records against a stride of 32 would be 360 bytes against 320 and throw here, before a
  // misaligned stream is returned.
  if (bytes.size() != std::size_t{count} * stride) {
    throw std::runtime_error("native effect vertex encoding does not fill its stride");
  }
  return bytes;
}

}  // namespace qel::native
