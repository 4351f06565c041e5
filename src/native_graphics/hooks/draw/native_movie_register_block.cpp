/*
 * Fits the movie quad into the target's centred 16:9 area by rewriting two projection rows in a
 * copy of the guest's constants. It first runs the quad through the vertex transform on the CPU to
 * see where it would land. A quad that covers the target, or one laid out for a 1280x720 canvas,
 * is then reframed; whatever else it finds goes back as an unchanged copy with mode 0. Values are
 * big-endian on the way in and out.
 */
#include "native_graphics/hooks/draw/native_movie_register_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kProjectionOffset = 64;
constexpr std::uint64_t kParamsOffset = 128;

using Row = std::array<float, 4>;

Row LoadRow(const std::uint8_t* block, std::uint64_t offset) {
  return {kuv::LoadBEFloat(block + offset), kuv::LoadBEFloat(block + offset + 4), kuv::LoadBEFloat(block + offset + 8),
          kuv::LoadBEFloat(block + offset + 12)};
}

struct Box {
  double hx = 1, hy = 1, gx = 0, gy = 0;
};

// The 16:9 area of the target, as scale and centre in device coordinates.
Box LetterBox(std::uint32_t width, std::uint32_t height) {
  // 64-bit: the products of two large sizes do not fit 32 bits.
  if (std::uint64_t{width} * 9 == std::uint64_t{height} * 16) return {};
  const double w = width;
  const double h = height;
  // The larger scale that still fits both sides. For 1024x768 it is min(0.8, 1.067) = 0.8, giving
  // a 1024x576 box with 96 rows above it: hx 1, hy 0.75, centre 0, 0.
  const double u = std::min(w / 1280.0, h / 720.0);
  const double box_w = std::min(std::round(1280.0 * u), w);
  const double box_h = std::min(std::round(720.0 * u), h);
  const double left = std::floor((w - box_w) / 2.0);
  const double top = std::floor((h - box_h) / 2.0);
  return {box_w / w, box_h / h, (2.0 * left + box_w) / w - 1.0, 1.0 - (2.0 * top + box_h) / h};
}

}  // namespace

NativeMovieQuadBounds ComputeNativeMovieQuadBounds(std::span<const std::uint8_t> block,
                                                   std::span<const std::uint8_t> quad) {
  NativeMovieQuadBounds bounds;
  if (block.size() != kMovieRegisterBlockBytes) return bounds;
  const Row t0 = LoadRow(block.data(), 0);
  const Row t1 = LoadRow(block.data(), 16);
  const Row t3 = LoadRow(block.data(), 48);
  std::array<Row, 4> p{};
  for (std::uint64_t i = 0; i < 4; ++i) p[i] = LoadRow(block.data(), kProjectionOffset + 16 * i);
  const float depth = kuv::LoadBEFloat(block.data() + kParamsOffset);
  bool any = false;
  // Stops at an incomplete last vertex. The subtraction cannot wrap, as `at` advances only while a
  // whole vertex remains.
  for (std::uint64_t at = 0; quad.size() - at >= kMovieQuadVertexBytes; at += kMovieQuadVertexBytes) {
    const float x = kuv::LoadBEFloat(quad.data() + at);
    const float y = kuv::LoadBEFloat(quad.data() + at + 4);
    // The shader's order of operations, in float.
    const float a = t0[0] * x + t0[1] * y + t0[3];
    const float b = t1[0] * x + t1[1] * y + t1[3];
    const float c = t3[0] * x + t3[1] * y + t3[3];
    float position[4];
    for (int i = 0; i < 4; ++i) position[i] = a * p[i][0] + b * p[i][1] + c * p[i][3] + depth * p[i][2];
    const float w = position[3];
    // A vertex whose w cannot be divided by is skipped and the others still count.
    if (!std::isfinite(w) || std::fabs(w) < 1e-12f) continue;
    const float nx = position[0] / w;
    const float ny = position[1] / w;
    // One unusable coordinate makes the box unknown, whatever the others say.
    if (!std::isfinite(nx) || !std::isfinite(ny)) return {};
    if (!any) {
      bounds = {nx, nx, ny, ny, true};
      any = true;
      continue;
    }
    bounds.min_x = std::min(bounds.min_x, nx);
    bounds.max_x = std::max(bounds.max_x, nx);
    bounds.min_y = std::min(bounds.min_y, ny);
    bounds.max_y = std::max(bounds.max_y, ny);
  }
  return bounds;
}

NativeMovieRegisterBlock BuildNativeMovieRegisterBlock(std::span<const std::uint8_t> block,
                                                       std::span<const std::uint8_t> quad, std::uint32_t width,
                                                       std::uint32_t height, double pixel_offset) {
  if (block.size() != kMovieRegisterBlockBytes) throw std::runtime_error("invalid native movie register block");
  NativeMovieRegisterBlock result;
  std::memcpy(result.block.data(), block.data(), kMovieRegisterBlockBytes);
  // A zero size would divide by zero below, and at 1280x720 the canvas already is the target.
  if (width == 0 || height == 0 || (width == 1280 && height == 720)) return result;
  const NativeMovieQuadBounds bounds = ComputeNativeMovieQuadBounds(block, quad);
  if (!bounds.valid) return result;

  const double w = width;
  const double h = height;
  // Device coordinates span 2 across the target, so 4 / w is a tolerance of two pixels.
  const double rx = 4.0 / w;
  const double ry = 4.0 / h;
  const auto within = [](double value, double target, double tolerance) {
    return std::fabs(value - target) <= tolerance;
  };
  if (!within(bounds.min_x, -1.0, rx)) return result;
  std::uint32_t mode = 0;
  double sx = 1;
  double sy = 1;
  if (within(bounds.max_x, 1.0, rx) && within(bounds.min_y, -1.0, ry) && within(bounds.max_y, 1.0, ry)) {
    // A 1280x720 pixel quad in the top left corner. On 1920x1080 its right edge is at 0.333 and
    // its bottom edge at -0.333, and both scales become 1.5.
    mode = 1;
  } else if (within(bounds.max_x, 2560.0 / w - 1.0, rx) && within(bounds.max_y, 1.0, ry) &&
             within(bounds.min_y, 1.0 - 1440.0 / h, ry)) {
    mode = 2;
    sx = w / 1280.0;
    sy = h / 720.0;
  } else {
    return result;
  }
  const Box box = LetterBox(width, height);
  // A full-target quad on a 16:9 target needs no change, so the mode stays 0.
  if (sx == 1 && sy == 1 && box.hx == 1 && box.hy == 1 && box.gx == 0 && box.gy == 0) return result;

  // An offset of 0.5 makes d 1, and d / w is then half a pixel in device coordinates. A non-finite
  // offset counts as none.
  const double d = std::isfinite(pixel_offset) ? 2.0 * pixel_offset : 0.0;
  std::uint8_t* rows = result.block.data() + kProjectionOffset;
  const Row r0 = LoadRow(rows, 0);
  const Row r1 = LoadRow(rows, 16);
  const Row r3 = LoadRow(rows, 48);
  for (int c = 0; c < 4; ++c) {
    const double x = r0[c];
    const double y = r1[c];
    const double wr = r3[c];
    // Offsets are multiplied by the w row so that they survive the divide by w. With the 1920x1080
    // canvas quad, w 1 and no pixel offset, the right edge gives 0.5 + 1.5 * 0.333 = 1 and the
    // left 0.5 - 1.5 = -1; the box then scales and centres that. Rows 2 and 3 keep the guest's
    // values.
    const double x2 = box.gx * wr + box.hx * ((sx - 1.0) * wr + sx * (x + (d / w) * wr));
    const double y2 = box.gy * wr + box.hy * ((1.0 - sy) * wr + sy * (y - (d / h) * wr));
    kuv::StoreBEFloat(rows + 4 * c, static_cast<float>(x2));
    kuv::StoreBEFloat(rows + 16 + 4 * c, static_cast<float>(y2));
  }
  result.mode = mode;
  return result;
}

}  // namespace qel::native
