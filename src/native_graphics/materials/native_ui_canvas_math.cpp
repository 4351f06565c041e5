/*
 * Fits UI drawn for a 1280 by 720 canvas into a target of another shape and computes where its
 * vertices land. ComputeNativeUiCanvasTransform gives a scale and offset in normalized device
 * coordinates, which the rectangle, projection and constant functions then apply to their own kind
 * of input. The two bounds functions share one projector and differ in where the projection rows
 * come from and in the vertex stride. Registers, constants and vertices are read as big-endian
 * floats, and no state is kept between calls.
 */
#include "native_graphics/materials/native_ui_canvas_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

constexpr double kCanvasWidth = 1280.0;
constexpr double kCanvasHeight = 720.0;
// Absorbs float error before an edge is rounded outwards: a low edge at 1279.99995 becomes 1280,
// where floor would give 1279.
constexpr double kSnap = 1e-4;
constexpr std::size_t kXuiRegisterBytes = 160;  // c0..c9
constexpr std::size_t kMovieRegisterBytes = 160;
constexpr std::size_t kProjectionRowsOffset = 64;  // c4
constexpr std::size_t kParamsOffset = 128;         // c8

using Row = std::array<double, 4>;

Row LoadRow(const std::uint8_t* bytes) {
  return {kuv::LoadBEFloat(bytes), kuv::LoadBEFloat(bytes + 4), kuv::LoadBEFloat(bytes + 8),
          kuv::LoadBEFloat(bytes + 12)};
}

// Turns away NaN and infinity as well as zero and negative values.
bool Positive(float value) { return std::isfinite(value) && value > 0.0f; }

bool IsIdentity(const NativeUiCanvasTransform& t) { return t == NativeUiCanvasTransform{}; }

// A coordinate that is not a number clamps to 0.
std::int32_t ToPixel(double value, double limit, bool low_edge) {
  value = value >= 0.0 ? std::min(value, limit) : 0.0;
  const double nearest = std::round(value);
  if (std::fabs(value - nearest) <= kSnap) return static_cast<std::int32_t>(nearest);
  // Low edges round down and high edges up, so a partly covered pixel stays inside the rectangle.
  return static_cast<std::int32_t>(low_edge ? std::floor(value) : std::ceil(value));
}

// The transform rows T0, T1, T3 of c0..c3 and a projected (X, Y, W') for a
// vertex; then rows R of the projection with the depth parameter `a`.
struct Projector {
  Row t0, t1, t3;
  std::array<Row, 4> r;
  double a = 0;
  double bias = 0;

  // Takes the vertex as (x, y, 0, 1), which is why the third column of the transform rows is not
  // used. The bias shifts X and Y but not W.
  bool Project(double x, double y, double& px, double& py) const {
    const double X = t0[0] * x + t0[1] * y + t0[3] + bias;
    const double Y = t1[0] * x + t1[1] * y + t1[3] + bias;
    const double W = t3[0] * x + t3[1] * y + t3[3];
    // The projection's third input is the constant `a` instead of a transformed z, so register row
    // c2 is never loaded.
    const auto apply = [&](const Row& row) { return row[0] * X + row[1] * Y + row[3] * W + a * row[2]; };
    const double w = apply(r[3]);
    // A w near zero would blow up the division; such a vertex is reported as not projectable.
    if (!std::isfinite(w) || std::fabs(w) < 1e-12) return false;
    px = apply(r[0]) / w;
    py = apply(r[1]) / w;
    return std::isfinite(px) && std::isfinite(py);
  }
};

// Smallest box around the vertices that can be projected; `valid` stays false when there are none.
// Each vertex begins with x and y, so the stride must be at least 8 bytes.
NativeUiScreenBounds Bounds(const Projector& projector, std::span<const std::uint8_t> vertices, std::size_t stride) {
  NativeUiScreenBounds bounds;
  // `at` advances only while a whole vertex remains, so the unsigned subtraction cannot wrap, and
  // a partial vertex at the end is ignored.
  for (std::size_t at = 0; vertices.size() - at >= stride; at += stride) {
    double px = 0, py = 0;
    if (!projector.Project(kuv::LoadBEFloat(vertices.data() + at), kuv::LoadBEFloat(vertices.data() + at + 4), px,
                           py)) {
      continue;
    }
    const float fx = static_cast<float>(px);
    const float fy = static_cast<float>(py);
    if (!bounds.valid) {
      bounds = {fx, fx, fy, fy, true};
      continue;
    }
    bounds.min_x = std::min(bounds.min_x, fx);
    bounds.max_x = std::max(bounds.max_x, fx);
    bounds.min_y = std::min(bounds.min_y, fy);
    bounds.max_y = std::max(bounds.max_y, fy);
  }
  return bounds;
}

// Reads up to byte 132, so callers check the register size first. The projection rows and the bias
// are left for them to fill in.
Projector TransformRows(std::span<const std::uint8_t> registers) {
  Projector projector;
  projector.t0 = LoadRow(registers.data());
  projector.t1 = LoadRow(registers.data() + 16);
  projector.t3 = LoadRow(registers.data() + 48);
  projector.a = kuv::LoadBEFloat(registers.data() + kParamsOffset);
  return projector;
}

}  // namespace

// For 1920 by 1200 the scale is min(1.667, 1.5) = 1.5 and the content 1920 by 1080 with 60 rows
// above it, giving scale_y 0.9 and offset_y 0.
NativeUiCanvasTransform ComputeNativeUiCanvasTransform(std::uint32_t width, std::uint32_t height, bool letterbox) {
  NativeUiCanvasTransform transform;
  // An exact 16:9 test without division, in 64 bits so that large sizes cannot overflow: 1920 * 9
  // equals 1080 * 16.
  if (width == 0 || height == 0 || !letterbox || std::uint64_t{width} * 9 == std::uint64_t{height} * 16) {
    return transform;
  }
  const double scale = std::min(height / kCanvasHeight, width / kCanvasWidth);
  const double content_width = std::min<double>(std::round(kCanvasWidth * scale), width);
  const double content_height = std::min<double>(std::round(kCanvasHeight * scale), height);
  // With an odd remainder the spare pixel goes to the right or bottom bar.
  const double x = std::floor((width - content_width) / 2.0);
  const double y = std::floor((height - content_height) / 2.0);
  // Sizes just off 16:9 can round to the full target: 1365 by 768 gives content of 1365 by 768 and
  // needs no transform.
  if (content_width == width && content_height == height && x == 0 && y == 0) return transform;
  transform.scale_x = static_cast<float>(content_width / width);
  // The offset is the content's centre in device coordinates. For y the sign is turned round, as
  // pixels count downwards and device y upwards.
  transform.offset_x = static_cast<float>((2.0 * x + content_width) / width - 1.0);
  transform.scale_y = static_cast<float>(content_height / height);
  transform.offset_y = static_cast<float>(1.0 - (2.0 * y + content_height) / height);
  return transform;
}

// Takes each edge from pixels to device coordinates, through the transform and back. With scale_y
// 0.9 on 1200 rows, top 0 becomes 60 and bottom 1200 becomes 1140.
NativeGuestRect MapNativeUiRectToCanvas(const NativeGuestRect& rect, const NativeUiCanvasTransform& t,
                                        std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || IsIdentity(t)) return rect;
  const double w = width;
  const double h = height;
  const auto map_x = [&](std::int32_t x) {
    const double ndc = 2.0 * x / w - 1.0;
    return (ndc * t.scale_x + t.offset_x + 1.0) * w / 2.0;
  };
  const auto map_y = [&](std::int32_t y) {
    const double ndc = 1.0 - 2.0 * y / h;
    return (1.0 - (ndc * t.scale_y + t.offset_y)) * h / 2.0;
  };
  NativeGuestRect out{ToPixel(map_x(rect.left), w, true), ToPixel(map_y(rect.top), h, true),
                      ToPixel(map_x(rect.right), w, false), ToPixel(map_y(rect.bottom), h, false)};
  // Keeps an empty rectangle empty: two equal edges mapped to 100.5 would round to 100 and 101 and
  // open one pixel.
  if (rect.left >= rect.right) out.right = out.left;
  if (rect.top >= rect.bottom) out.bottom = out.top;
  return out;
}

std::array<float, 16> BuildNativeXuiCanvasProjection(std::span<const std::uint8_t> rows, float x_scale, float y_scale,
                                                     const NativeUiCanvasTransform& t) {
  if (rows.size() != 64 || !Positive(x_scale) || !Positive(y_scale)) {
    throw std::runtime_error("invalid XUI canvas projection");
  }
  std::array<float, 16> p;
  for (std::size_t i = 0; i < 16; ++i) p[i] = kuv::LoadBEFloat(rows.data() + 4 * i);
  for (std::size_t c = 0; c < 4; ++c) {
    const float p3 = p[12 + c];
    // Scales about the top left corner. Adding multiples of the w row acts as an offset after the
    // division by w: with x_scale 2, x = -1 stays at -1 and x = 0 moves to 1. The y line likewise
    // holds y = 1 in place.
    p[c] = x_scale * p[c] + (x_scale - 1.0f) * p3;
    p[4 + c] = y_scale * p[4 + c] + (1.0f - y_scale) * p3;
    if (!IsIdentity(t)) {
      // Must follow the scaling above, as the canvas transform works on its result. The w row
      // itself is never changed.
      p[c] = t.scale_x * p[c] + t.offset_x * p3;
      p[4 + c] = t.scale_y * p[4 + c] + t.offset_y * p3;
    }
  }
  return p;
}

// Changes only the first two floats; the last eight bytes are passed through. For x = 0.5, x_scale
// 2, scale_x 0.75 and offset_x 0.125 the result is 0.875, or 0.75 without the offset.
std::array<std::uint8_t, 16> BuildNativeCanvasConstant(std::span<const std::uint8_t> constant, float x_scale,
                                                       float y_scale, const NativeUiCanvasTransform& t,
                                                       bool with_offset) {
  if (constant.size() != 16 || !Positive(x_scale) || !Positive(y_scale)) {
    throw std::runtime_error("invalid native canvas constant");
  }
  std::array<std::uint8_t, 16> out;
  std::memcpy(out.data(), constant.data(), 16);
  float x = kuv::LoadBEFloat(out.data());
  float y = kuv::LoadBEFloat(out.data() + 4);
  // The new value is also kept in `x`, which the canvas transform below starts from. A scale of 1
  // leaves the bytes as they came.
  if (x_scale != 1.0f) kuv::StoreBEFloat(out.data(), x = x_scale * x);
  if (y_scale != 1.0f) kuv::StoreBEFloat(out.data() + 4, y = y_scale * y);
  if (IsIdentity(t)) return out;
  // Checked only for a transform that will be applied; the identity has already returned.
  if (!Positive(t.scale_x) || !Positive(t.scale_y) || !std::isfinite(t.offset_x) || !std::isfinite(t.offset_y)) {
    throw std::runtime_error("invalid native canvas layout");
  }
  kuv::StoreBEFloat(out.data(), (with_offset ? t.offset_x : 0.0f) + t.scale_x * x);
  kuv::StoreBEFloat(out.data() + 4, (with_offset ? t.offset_y : 0.0f) + t.scale_y * y);
  return out;
}

// Expects the projection as host floats in row order, the layout BuildNativeXuiCanvasProjection
// returns, and vertices of 8 bytes. Register or bias data that is too short gives bounds that are
// not valid, not an error.
NativeUiScreenBounds ComputeNativeXuiScreenBounds(std::span<const std::uint8_t> registers,
                                                  std::span<const std::uint8_t> bias,
                                                  const std::array<float, 16>& projection,
                                                  std::span<const std::uint8_t> vertices) {
  if (registers.size() < kXuiRegisterBytes || bias.size() < 4) return {};
  Projector projector = TransformRows(registers);
  projector.bias = kuv::LoadBEFloat(bias.data());
  for (std::size_t i = 0; i < 4; ++i) {
    projector.r[i] = {projection[4 * i], projection[4 * i + 1], projection[4 * i + 2], projection[4 * i + 3]};
  }
  return Bounds(projector, vertices, 8);
}

NativeUiScreenBounds ComputeNativeMovieScreenBounds(std::span<const std::uint8_t> registers,
                                                    std::span<const std::uint8_t> vertices) {
  // Here the size must match exactly, while the XUI variant accepts longer register data.
  if (registers.size() != kMovieRegisterBytes) return {};
  Projector projector = TransformRows(registers);
  // The projection comes from the registers themselves, c4 to c7. The bias stays 0, and of each
  // 16-byte vertex only the first two floats are read.
  for (std::size_t i = 0; i < 4; ++i) projector.r[i] = LoadRow(registers.data() + kProjectionRowsOffset + 16 * i);
  return Bounds(projector, vertices, 16);
}

}  // namespace qel::native
