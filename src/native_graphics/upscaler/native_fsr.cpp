/*
 * Holds the arithmetic that surrounds FSR as free functions that touch no device. A mode gives a
 * scale and so a render size, and the ratio of render to display width then sets the LOD bias and
 * the length of the jitter sequence. A jitter sample in pixels is turned into one offset for
 * FidelityFX and one for the projection matrix, and the two must come from the same sample. The
 * one function that changes state is UpdateNativeFsrHistory, which compares a frame's key with the
 * one stored before it.
 */
#include "native_graphics/upscaler/native_fsr.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::native {
namespace {

struct ModeRow {
  std::string_view name;
  float scale;
};

// Indexed by the value of NativeFsrMode, in both directions: ParseNativeFsrMode casts the row
// number back to a mode. Rows and enumerators must therefore keep the same order.
constexpr ModeRow kModes[] = {
    {"off", 1.0f},      {"native_aa", 1.0f},   {"quality", 1.5f},
    {"balanced", 1.7f}, {"performance", 2.0f}, {"ultra_performance", 3.0f},
};

// Entry i names bit i of the reset mask, so the order follows the kNativeFsrReset constants:
// "motion" is entry 6 for 0x40 and "mode" entry 7 for 0x80.
constexpr std::string_view kReasonNames[] = {"first", "resize", "format", "route", "ab_side", "cut", "motion", "mode"};

const ModeRow* RowOf(NativeFsrMode mode) {
  const auto index = static_cast<std::uint32_t>(mode);
  return index < std::size(kModes) ? &kModes[index] : nullptr;
}

// The fraction is cut off, not rounded: 1080 / 1.7 = 635.29 gives 635. A nonzero axis stays at
// least 1, while 0 stays 0 and tells the caller there is no size.
std::uint32_t ScaledAxis(std::uint32_t axis, float scale) {
  if (axis == 0) return 0;
  const float scaled = static_cast<float>(axis) / scale;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
}

// A cut is a change of validity, a field of view that moves by more than 0.25 radians, or a near
// or far plane that more than doubles or halves. A near plane going from 0.1 to 0.15 carries on;
// from 0.1 to 0.25 it is a cut.
bool CameraCut(const NativeFsrCamera& before, const NativeFsrCamera& after) {
  if (before.valid != after.valid) return true;
  if (std::fabs(before.vertical_fov - after.vertical_fov) > 0.25f) return true;
  const auto jumped = [](float a, float b) {
    const float larger = std::max(a, b);
    // The floor keeps a plane at 0 from causing a division by zero.
    const float smaller = std::max(std::min(a, b), 1.0e-30f);
    return larger / smaller > 2.0f;
  };
  return jumped(before.near_plane, after.near_plane) || jumped(before.far_plane, after.far_plane);
}

}  // namespace

// Empty text means Off, but unknown text gives nullopt so that the caller can warn. The match is
// exact, including case.
std::optional<NativeFsrMode> ParseNativeFsrMode(std::string_view text) {
  if (text.empty()) return NativeFsrMode::Off;
  for (std::uint32_t i = 0; i < std::size(kModes); ++i) {
    if (kModes[i].name == text) return static_cast<NativeFsrMode>(i);
  }
  return std::nullopt;
}

std::string_view NativeFsrModeName(NativeFsrMode mode) {
  const ModeRow* row = RowOf(mode);
  return row ? row->name : "unknown";
}

// Quality to UltraPerformance (2 to 5) become 1 to 4; Off, NativeAa and values out of range become
// 0.
std::uint32_t NativeFsrQualityMode(NativeFsrMode mode) {
  const auto value = static_cast<std::uint32_t>(mode);
  return value >= 2 && value <= 5 ? value - 1 : 0;
}

float NativeFsrScaleFactor(NativeFsrMode mode) {
  const ModeRow* row = RowOf(mode);
  return row ? row->scale : 1.0f;
}

std::pair<std::uint32_t, std::uint32_t> NativeFsrRenderSize(NativeFsrMode mode, std::uint32_t width,
                                                            std::uint32_t height) {
  const float scale = NativeFsrScaleFactor(mode);
  return {ScaledAxis(width, scale), ScaledAxis(height, scale)};
}

// Rendering 960 wide for a display of 1920 gives log2(0.5) - 1 = -2. Without upscaling the bias is
// 0, so the extra -1 does not apply to native_aa.
float NativeFsrMipBias(std::uint32_t render_width, std::uint32_t display_width) {
  if (render_width == 0 || render_width >= display_width) return 0.0f;
  return std::log2(static_cast<float>(render_width) / static_cast<float>(display_width)) - 1.0f;
}

// A width of 1280 for 1920 has a bias of about -1.585, which times 32 rounds to -51.
std::int32_t NativeFsrMipBiasFixed(std::uint32_t render_width, std::uint32_t display_width) {
  const long fixed = std::lround(NativeFsrMipBias(render_width, display_width) * 32.0f);
  return static_cast<std::int32_t>(std::clamp<long>(fixed, -512, 511));
}

const char* NativeFsrBlockingAlternate(bool ab_alternate, bool reuse_off_alternate, bool shadow_render) {
  if (ab_alternate) return "qel_native_ab_alternate";
  if (reuse_off_alternate) return "qel_native_reuse_off_alternate";
  if (shadow_render) return "qel_native_shadow_render";
  return nullptr;
}

std::int32_t NativeFsrJitterPhaseCount(std::uint32_t render_width, std::uint32_t display_width) {
  if (render_width == 0 || display_width == 0) return 8;
  const float ratio = static_cast<float>(display_width) / static_cast<float>(render_width);
  const float count = ratio * ratio * 8.0f;
  // Far above any real ratio; keeps the conversion defined.
  if (!(count < 2147483647.0f)) return std::numeric_limits<std::int32_t>::max();
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(count));
}

// Mirrors the digits of the index behind the point. Index 3 in base 2 is 11, which gives 0.5 +
// 0.25 = 0.75.
float NativeFsrHalton(std::int32_t index, std::int32_t base) {
  if (index <= 0 || base < 2) return 0.0f;
  float f = 1.0f;
  float r = 0.0f;
  while (index > 0) {
    f = f / static_cast<float>(base);
    r = r + f * static_cast<float>(index % base);
    index = index / base;
  }
  return r;
}

NativeFsrPixelJitter NativeFsrJitter(std::int32_t index, std::int32_t phase_count) {
  if (phase_count <= 0) return {};
  // The second modulo brings negative indices into range: -1 of 8 phases becomes 7.
  const std::int32_t i = ((index % phase_count) + phase_count) % phase_count;
  // Halton is 0 at index 0, so the sequence starts at 1. Phase 0 is then (0.5 - 0.5, 0.333 - 0.5)
  // = (0, -0.167).
  const std::int32_t k = i + 1;
  return {NativeFsrHalton(k, 2) - 0.5f, NativeFsrHalton(k, 3) - 0.5f};
}

NativeFsrFrameJitter NativeFsrJitterOffsets(NativeFsrPixelJitter jitter, std::uint32_t render_width,
                                            std::uint32_t render_height) {
  if (render_width == 0 || render_height == 0) return {};
  return {-jitter.x, -jitter.y, -2.0f * jitter.x / static_cast<float>(render_width),
          2.0f * jitter.y / static_cast<float>(render_height)};
}

// Adding the w column times the offset adds offset * w to clip x and y. After the divide by w this
// is the same shift at every depth.
NativeFsrMatrix JitterNativeProjection(const NativeFsrMatrix& projection, float clip_x, float clip_y) {
  NativeFsrMatrix jittered = projection;
  for (int row = 0; row < 4; ++row) {
    const float w = projection[row * 4 + 3];
    jittered[row * 4 + 0] += clip_x * w;
    jittered[row * 4 + 1] += clip_y * w;
  }
  return jittered;
}

// Recovers the planes by solving for the distances where depth is 0 (n) and 1 (f). With m23 = 1,
// m22 = -0.001 and m32 = 0.1, n is 100 and f about 0.1: a reversed depth range, which the min and
// max below put in order. A matrix that fails a check returns the defaults with valid false.
NativeFsrCamera NativeFsrCameraFromProjection(const NativeFsrMatrix& m) {
  const NativeFsrCamera defaults;
  const float m11 = m[5], m22 = m[10], m23 = m[11], m32 = m[14], m33 = m[15];
  // The tests are written as negated conditions so that NaN fails them too.
  if (!(std::fabs(std::fabs(m23) - 1.0f) < 0.001f && std::fabs(m33) < 0.001f)) return defaults;
  if (!(m11 > 0.000001f)) return defaults;
  if (!std::isfinite(m22) || !std::isfinite(m32) || m22 == 0.0f) return defaults;
  const float c = m23 < 0.0f ? -m22 : m22;
  const float n = -m32 / c;
  if (!(n > 0.0f)) return defaults;
  // At c == 1 depth reaches 1 only at infinity. The far plane is then stored as the finite 1e30.
  const float f = c == 1.0f ? std::numeric_limits<float>::infinity() : -m32 / (c - 1.0f);
  if (!(f > 0.0f) || f == n) return defaults;
  const float fov = 2.0f * std::atan(1.0f / m11);
  if (!(fov > 0.0f) || !std::isfinite(fov)) return defaults;
  NativeFsrCamera camera;
  camera.near_plane = std::min(n, f);
  camera.far_plane = std::isfinite(f) ? std::max(n, f) : 1.0e30f;
  camera.vertical_fov = fov;
  camera.valid = true;
  return camera;
}

NativeFsrViewInputs NativeFsrCameraInputs(const NativeFsrMotionState& state, const NativeFsrCamera& fallback) {
  NativeFsrViewInputs inputs;
  inputs.motion_vectors = state.motion_vectors;
  // Without motion vectors the old frames cannot be reprojected, so the history is reset even if
  // nobody asked for it.
  inputs.reset = state.motion_vectors == nullptr || state.reset_request;
  inputs.camera = fallback;
  // The frame's own camera replaces the fallback as a whole or not at all; one unset value keeps
  // the fallback. The planes may arrive in either order.
  if (state.near_plane > 0.0f && state.far_plane > 0.0f && state.near_plane != state.far_plane &&
      state.vertical_fov > 0.0f) {
    inputs.camera = {std::min(state.near_plane, state.far_plane), std::max(state.near_plane, state.far_plane),
                     state.vertical_fov, true};
  }
  return inputs;
}

// The first key yields First without further comparison, and a reset request adds Motion in either
// branch. The key is stored even when the history resets, so the next frame is compared with this
// one.
std::uint32_t UpdateNativeFsrHistory(NativeFsrHistory& history, const NativeFsrHistoryKey& key) {
  std::uint32_t mask = 0;
  if (!history.has_previous) {
    mask = kNativeFsrResetFirst;
    history.has_previous = true;
  } else {
    const NativeFsrHistoryKey& before = history.previous;
    if (key.render_width != before.render_width || key.render_height != before.render_height)
      mask |= kNativeFsrResetResize;
    if (key.format != before.format) mask |= kNativeFsrResetFormat;
    // Sequence numbers must follow without a gap: after 41, only 42 carries on, while 43 or a
    // repeated 41 resets.
    if (key.sequence != before.sequence + 1) mask |= kNativeFsrResetRoute;
    if (key.side != before.side) mask |= kNativeFsrResetAbSide;
    if (CameraCut(before.camera, key.camera)) mask |= kNativeFsrResetCut;
    if (key.mode != before.mode) mask |= kNativeFsrResetMode;
  }
  if (key.reset_request) mask |= kNativeFsrResetMotion;
  history.previous = key;
  return mask;
}

// Joins the names from the lowest bit up: 0x42 reads "resize+motion".
std::string NativeFsrResetReasonNames(std::uint32_t mask) {
  std::string names;
  for (std::uint32_t bit = 0; bit < std::size(kReasonNames); ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (!names.empty()) names += '+';
    names += kReasonNames[bit];
  }
  return names.empty() ? "none" : names;
}

}  // namespace qel::native
