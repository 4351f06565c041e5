/*
 * Decides whether one set of bounds can be drawn, going from cheap tests to costly ones and
 * stopping at the first that settles it. Raw entry and view words are first turned into floats;
 * ClassifyNativeModelBounds then tests flags, distance, sphere and at last the eight box corners.
 * The WithPrevious form may run the same classifier again on the older bounds. No state is kept
 * between calls.
 */
#include "native_graphics/passes/native_model_visibility.h"

#include <bit>
#include <cmath>

#include "native_graphics/bridge/native_render_entry.h"
#include "native_graphics/passes/native_full_frame_models.h"

namespace qel::native {
namespace {

using Code = NativeModelVisibilityCode;

// Words 0 to 3 are the centre and each later group of four is one half axis, so component 2 of
// axis 1 is word 4 + 4 + 2 = 10.
NativeModelBounds BoundsOf(const std::array<std::uint32_t, 16>& words, std::uint32_t radius) {
  NativeModelBounds bounds;
  for (std::size_t i = 0; i < 4; ++i) bounds.centre[i] = std::bit_cast<float>(words[i]);
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t i = 0; i < 4; ++i) bounds.axes[a][i] = std::bit_cast<float>(words[4 + 4 * a + i]);
  }
  bounds.radius = std::bit_cast<float>(radius);
  return bounds;
}

// Row vector times the view matrix's column `c`, fused term by term.
float ViewComponent(const NativeModelCullCamera& m, float x, float y, float z, float w, std::size_t c) {
  float t = x * m[c];
  t = std::fma(y, m[4 + c], t);
  t = std::fma(z, m[8 + c], t);
  return std::fma(w, m[12 + c], t);
}

// The planes have no constant term, so they pass through the view origin; a positive value lies
// outside.
std::array<float, 4> PlaneValues(const NativeModelCullCamera& m, float vx, float vy, float vz) {
  return {std::fma(m[26], vz, m[24] * vx), std::fma(m[30], vz, m[28] * vx), std::fma(m[34], vz, m[33] * vy),
          std::fma(m[38], vz, m[37] * vy)};
}

}  // namespace

NativeModelCullInput ReadNativeModelCullInput(const NativeRenderEntry& entry) {
  NativeModelCullInput input;
  input.bounds = BoundsOf(entry.transform, entry.transform_word);
  input.maxDistance = std::bit_cast<float>(entry.guest_word_76);
  input.sortMode = entry.guest_word_52;
  input.hidden = entry.guest_flag_64;
  input.hasPrevious = entry.previous_transform.valid ? 1 : 0;
  input.previousTick = entry.previous_transform.tick;
  if (entry.previous_transform.valid) {
    input.previousBounds = BoundsOf(entry.previous_transform.transform, entry.previous_transform.transform_word);
  }
  return input;
}

NativeModelCullCamera MakeNativeModelCullCamera(const NativeFullFrameModelCamera& camera) {
  // The view block's 43 words, in the guest view object's order.
  NativeModelCullCamera floats{};
  const NativeFullFrameViewCamera& view = camera.view;
  std::size_t k = 0;
  for (const std::uint32_t word : view.matrices) floats[k++] = std::bit_cast<float>(word);
  for (const std::uint32_t word : view.block) floats[k++] = std::bit_cast<float>(word);
  // The classifier reads these three at 40, 41 and 42, so the two arrays above must fill 0 to 39
  // exactly.
  floats[k++] = std::bit_cast<float>(view.word_384);
  floats[k++] = std::bit_cast<float>(view.word_388);
  floats[k++] = std::bit_cast<float>(view.word_400);
  return floats;
}

NativeModelVisibility ClassifyNativeModelBounds(const NativeModelCullInput& input, const NativeModelBounds& bounds,
                                                const NativeModelCullCamera& m) {
  NativeModelVisibility result;
  if (input.hidden) {
    result.code = Code::Hidden;
    return result;
  }
  if (input.sortMode > 2) {
    result.code = Code::UnsupportedMode;
    return result;
  }
  const auto& c = bounds.centre;
  for (std::size_t i = 0; i < 4; ++i) result.viewPosition[i] = ViewComponent(m, c[0], c[1], c[2], c[3], i);
  const float z = result.viewPosition[2];
  // With z = -50 and a factor of 1 the distance is 50; a limit of 50 still passes, as the test is
  // strict.
  result.distance = z * -m[42];
  if (result.distance > input.maxDistance) {
    result.code = Code::TooFar;
    return result;
  }
  const float r = bounds.radius, n = m[40], f = m[41];
  bool straddles = false;
  // With n = -100, f = -1 and r = 5, z = -106 is outside, -104 straddles and -50 is clear of both
  // ends.
  if (z < n - r) {
    result.code = Code::OutsideSphere;
    result.stage = 1;
    return result;
  }
  if (z > f - r) {
    if (z > f + r) {
      result.code = Code::OutsideSphere;
      result.stage = 1;
      return result;
    }
    straddles = true;
  } else if (z < n + r) {
    straddles = true;
  }
  for (const float value : PlaneValues(m, result.viewPosition[0], result.viewPosition[1], z)) {
    // For r = 5 a value of 7 is outside, 3 straddles and -6 is inside.
    if (value > r) {
      result.code = Code::OutsideSphere;
      result.stage = 1;
      return result;
    }
    if (value > -r) straddles = true;
  }
  if (!straddles) {
    result.stage = 1;
    result.containment = 1;
    return result;
  }

  result.stage = 2;
  bool inside = true, all_near = true, all_far = true, all_a = true, all_b = true, all_c = true, all_d = true;
  for (int corner = 0; corner < 8; ++corner) {
    std::array<float, 3> p{c[0], c[1], c[2]};
    for (std::size_t a = 0; a < 3; ++a) {
      // Corner 5 is binary 101, so axes 0 and 2 are subtracted and axis 1 is added.
      const bool minus = ((corner >> a) & 1) != 0;
      for (std::size_t i = 0; i < 3; ++i) p[i] = minus ? p[i] - bounds.axes[a][i] : p[i] + bounds.axes[a][i];
    }
    const float vx = ViewComponent(m, p[0], p[1], p[2], 1.0f, 0);
    const float vy = ViewComponent(m, p[0], p[1], p[2], 1.0f, 1);
    const float vz = ViewComponent(m, p[0], p[1], p[2], 1.0f, 2);
    const auto planes = PlaneValues(m, vx, vy, vz);
    if (vz < n || vz > f || planes[0] > 0 || planes[1] > 0 || planes[2] > 0 || planes[3] > 0) inside = false;
    // Each flag holds while all corners so far are beyond that one plane. A corner beyond both A
    // and B counts for A alone, so a box with some corners beyond B and the others beyond both is
    // kept; C and D pair up likewise.
    all_near = all_near && vz < n;
    all_far = all_far && vz > f;
    all_a = all_a && planes[0] > 0;
    all_b = all_b && !(planes[0] > 0) && planes[1] > 0;
    all_c = all_c && planes[2] > 0;
    all_d = all_d && !(planes[2] > 0) && planes[3] > 0;
  }
  if (inside) {
    result.containment = 1;
  } else if (all_near || all_far || all_a || all_b || all_c || all_d) {
    result.code = Code::OutsideBox;
  } else {
    // Boxes whose corners fail different planes also end here, so one may be kept though no part
    // of it is in view.
    result.containment = 2;
  }
  return result;
}

NativeModelVisibility ClassifyNativeModelEntry(const NativeModelCullInput& input, const NativeModelCullCamera& camera) {
  return ClassifyNativeModelBounds(input, input.bounds, camera);
}

NativeModelVisibility ClassifyNativeModelEntryWithPrevious(const NativeModelCullInput& input,
                                                           const NativeModelCullCamera& camera,
                                                           const NativeModelInterpolation& interpolation) {
  NativeModelVisibility result = ClassifyNativeModelBounds(input, input.bounds, camera);
  const auto code = static_cast<std::uint8_t>(result.code);
  // Codes below 3 are visible, hidden and unsupported, which other bounds cannot alter; the test
  // relies on the enum's numbering.
  if (code < 3 || interpolation.enabled != 1 || input.hasPrevious != 1 || input.previousTick != interpolation.tick ||
      !std::isfinite(interpolation.fraction) || !(interpolation.fraction < 1.0f)) {
    return result;
  }
  const NativeModelVisibility previous = ClassifyNativeModelBounds(input, input.previousBounds, camera);
  if (previous.code == Code::Visible) {
    // Later steps keep the current bounds' view position and distance.
    result.code = Code::Visible;
    // Stage and containment stay as the failed test left them, so an entry too far at its current
    // bounds comes back visible with both at 0.
    result.interpolated = 1;
  }
  return result;
}

NativeModelVisibility ClassifyNativeModelEntry(const NativeRenderEntry& entry, const NativeModelCullCamera& camera) {
  return ClassifyNativeModelEntry(ReadNativeModelCullInput(entry), camera);
}

NativeModelVisibility ClassifyNativeModelEntryWithPrevious(const NativeRenderEntry& entry,
                                                           const NativeModelCullCamera& camera,
                                                           const NativeModelInterpolation& interpolation) {
  // The entry is read once, so both tests share its hidden flag, sort mode and drawing distance.
  return ClassifyNativeModelEntryWithPrevious(ReadNativeModelCullInput(entry), camera, interpolation);
}

}  // namespace qel::native
