/*
 * Decides whether a draw is a full-screen post pass by requiring every check to hold: shader
 * identity and entry names, render state, viewport, and finally the vertex data. The Windows
 * overload reduces its shader records to the same facts and forwards to the portable one.
 */
#include "native_graphics/resources/native_post_quad_match.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qel::native {
namespace {

// The post effect's source: its hash and length.
constexpr std::array<std::uint64_t, 2> kPostEffectIdentity = {0x6B7926F9747C6933ull, 6292};
constexpr std::array<std::string_view, 8> kPostPixelEntries = {
    "PS_Tone",     "PS_Base",           "PS_Bloom",           "PS_GaussBlur",
    "PS_Downsample", "PS_Downsample_Mono", "PS_Downsample_Tone", "PS_GaussBlur_Illuminance"};
// Clockwise from the top left in clip space. Corners are compared by position in the list, so the
// same quad started at another corner does not match.
constexpr std::array<std::array<float, 2>, 4> kCorners = {{{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}}};

float LoadBigEndianFloat(const std::uint8_t* bytes) {
  // Widening before the shift keeps the top byte out of the sign bit of int. The bytes 3F 80 00 00
  // give 0x3F800000, which is 1.0f.
  const std::uint32_t word = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                             (std::uint32_t{bytes[2]} << 8) | bytes[3];
  return std::bit_cast<float>(word);
}

// Reads 64 bytes without checking the size, so the caller must do so first. The first two words of
// a vertex must equal its corner exactly; the other two need only be finite.
bool FullScreenQuad(NativeByteSpan vertices) {
  for (std::size_t vertex = 0; vertex < 4; ++vertex) {
    float values[4];
    for (std::size_t word = 0; word < 4; ++word) values[word] = LoadBigEndianFloat(vertices.data() + vertex * 16 + word * 4);
    if (!std::all_of(std::begin(values), std::end(values), [](float value) { return std::isfinite(value); })) {
      return false;
    }
    if (values[0] != kCorners[vertex][0] || values[1] != kCorners[vertex][1]) return false;
  }
  return true;
}

}  // namespace

bool MatchesPostQuadShaders(const NativePostQuadShaderFacts& vertex, const NativePostQuadShaderFacts& pixel,
                            NativeByteSpan guest_vertices, const NativeViewport& viewport,
                            const NativeGuestRenderState& state, std::uint32_t width, std::uint32_t height,
                            bool enabled) {
  if (!enabled || vertex.pixel || !pixel.pixel) return false;
  if (vertex.identity != kPostEffectIdentity || pixel.identity != kPostEffectIdentity) return false;
  if (vertex.entry_name != "VS_Main") return false;
  if (std::find(kPostPixelEntries.begin(), kPostPixelEntries.end(), pixel.entry_name) == kPostPixelEntries.end()) {
    return false;
  }
  // Four vertices of 16 bytes make exactly 64.
  if (width == 0 || height == 0 || guest_vertices.size() != 64) return false;
  // The two raster masks combine to 0x3FFB, so bit 2 and the bits from 14 up are ignored: a value
  // of 4 passes and 1 does not.
  if (state.blend_control != 0x10001 || (state.depth_control & 3) != 0 ||
      (state.raster_control & 0xFFFF & 0x3FFB) != 0 || (state.alpha_control & 0x18) != 0 ||
      state.color_write_mask != 0xF || state.scissor_enable != 0) {
    return false;
  }
  const NativeBackendViewport& view = viewport.viewport;
  // The comparison is exact: a 1280 by 720 target needs a viewport of 1280.0 by 720.0 at the
  // origin, with the full 0 to 1 depth range.
  if (view.x != 0.0f || view.y != 0.0f || view.width != static_cast<float>(width) ||
      view.height != static_cast<float>(height) || view.min_depth != 0.0f || view.max_depth != 1.0f ||
      viewport.depth_inverted) {
    return false;
  }
  return FullScreenQuad(guest_vertices);
}

#if defined(_WIN32)
bool MatchesPostQuadShaders(const NativeCompiledShader& vertex, const NativeCompiledShader& pixel,
                            NativeByteSpan guest_vertices, const NativeViewport& viewport,
                            const NativeGuestRenderState& state, std::uint32_t width, std::uint32_t height,
                            bool enabled) {
  const auto facts = [](const NativeCompiledShader& shader) {
    return NativePostQuadShaderFacts{shader.IsPixel(), {shader.source_hash, shader.source_length}, shader.entry_name};
  };
  return MatchesPostQuadShaders(facts(vertex), facts(pixel), guest_vertices, viewport, state, width, height, enabled);
}
#endif

}  // namespace qel::native
