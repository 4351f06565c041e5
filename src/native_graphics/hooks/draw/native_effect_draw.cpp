#include "native_graphics/hooks/draw/native_effect_draw.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kSlotRangeTechnique = 4;
constexpr std::uint32_t kSlotRange = 16384;
constexpr std::uint32_t kParticleRange = 4000;

void AppendRanges(std::vector<NativeEffectVertexRange>& ranges, std::uint32_t total, std::uint32_t step) {
  for (std::uint64_t first = 0; first < total; first += step) {
    ranges.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(std::min<std::uint64_t>(step, total - first))});
  }
}

template <typename Vertex>
std::size_t EncodeRecords(const std::vector<Vertex>& vertices, std::uint32_t first, std::uint32_t count,
                          std::uint8_t* out) {
  // Whole words through one swap each: the vertex stream is the bulk of an
  // effect draw's cost.
  std::size_t written = 0;
  for (std::uint32_t i = first; i < first + count; ++i) {
    const auto* words = reinterpret_cast<const std::uint8_t*>(&vertices[i]);
    for (std::size_t w = 0; w < sizeof(Vertex) / 4; ++w) {
      std::uint32_t word;
      std::memcpy(&word, words + 4 * w, 4);
      word = kuv::ByteSwap(word);
      std::memcpy(out + written, &word, 4);
      written += 4;
    }
  }
  return written;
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
  if (std::uint64_t{first} + count > NativeEffectVertexCount(draw)) {
    throw std::runtime_error("native effect vertex range out of bounds");
  }
  const std::uint32_t stride = NativeEffectVertexStride(draw.layout);
  std::vector<std::uint8_t> bytes(std::size_t{count} * stride, 0);
  std::size_t written = 0;
  if (draw.layout == 0) {
    written = EncodeRecords(draw.quadVertices, first, count, bytes.data());
  } else if (draw.layout == 3) {
    written = EncodeRecords(draw.elements, first, count, bytes.data());
  } else {
    written = EncodeRecords(draw.ribbonVertices, first, count, bytes.data());
  }
  if (written != bytes.size()) throw std::runtime_error("native effect vertex encoding does not fill its stride");
  return bytes;
}

}  // namespace qel::native
