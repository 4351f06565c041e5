#pragma once

// A full-motion movie's vertex registers (c0 to c9: transform rows,
// projection rows, parameters, shadow offset; big-endian floats) adapted to
// a native render size other than the guest's 1280 x 720: a full-target
// quad keeps 16:9 inside the target, a quad over the guest's 1280 x 720
// canvas is stretched to the target first.

#include <array>
#include <cstdint>
#include <span>

namespace qel::native {

inline constexpr std::uint64_t kMovieRegisterBlockBytes = 160;
inline constexpr std::uint64_t kMovieQuadVertexBytes = 16;

struct NativeMovieQuadBounds {
  float min_x = 0;
  float max_x = 0;
  float min_y = 0;
  float max_y = 0;
  bool valid = false;
};

// Each whole 16-byte vertex (big-endian x, y, u, v) transformed as the
// movie vertex shader does, in device coordinates. Vertices whose w is not
// finite or below 1e-12 are skipped; a block of another size, no vertex
// left, or a coordinate that is not finite gives valid = false.
NativeMovieQuadBounds ComputeNativeMovieQuadBounds(std::span<const std::uint8_t> block,
                                                   std::span<const std::uint8_t> quad);

struct NativeMovieRegisterBlock {
  std::array<std::uint8_t, kMovieRegisterBlockBytes> block{};
  // 0 unchanged, 1 full-target quad, 2 quad over the top-left 1280 x 720.
  std::uint32_t mode = 0;
};

// The block with projection rows 0 and 1 rewritten for the render size
// (`pixel_offset` pixels, when finite, shift the quad like the guest's
// half-pixel centres). "invalid native movie register block" unless the
// block is 160 bytes; geometry it does not recognise comes back unchanged
// with mode 0.
NativeMovieRegisterBlock BuildNativeMovieRegisterBlock(std::span<const std::uint8_t> block,
                                                       std::span<const std::uint8_t> quad, std::uint32_t width,
                                                       std::uint32_t height, double pixel_offset);

}  // namespace qel::native
