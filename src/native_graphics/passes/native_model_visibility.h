#pragma once

// Whether one registry entry of the frame is drawn by the models pass, and
// if not why: hidden, unsupported sort mode, beyond its drawing distance,
// outside the view volume (sphere first, then the oriented box). With pose
// interpolation an entry failing at its current bounds is tried again at
// its previous bounds, so an object moving into view between two ticks is
// not dropped for the blended frame. Pure; single precision, one fused
// multiply-add per product-sum of the transforms.

#include <array>
#include <cstdint>

namespace qel::native {

struct NativeRenderEntry;
struct NativeFullFrameModelCamera;

// Centre (x, y, z, w), three half-axis vectors, the sphere's radius.
struct NativeModelBounds {
  std::array<float, 4> centre{};
  std::array<std::array<float, 4>, 3> axes{};
  float radius = 0.0f;
};

// The cull camera as floats: 0-15 the view matrix (row vectors), 24-39 the
// side planes (A: 24, 26; B: 28, 30; C: 33, 34; D: 37, 38), 40 the near and
// 41 the far view z, 42 the distance factor.
using NativeModelCullCamera = std::array<float, 43>;

// The models pass's interpolation state.
struct NativeModelInterpolation {
  std::uint64_t tick = 0;
  float fraction = 0.0f;
  std::uint8_t enabled = 0;
};

enum class NativeModelVisibilityCode : std::uint8_t {
  Visible = 0,
  Hidden = 1,
  UnsupportedMode = 2,
  TooFar = 3,
  OutsideSphere = 4,
  OutsideBox = 5,
};

struct NativeModelVisibility {
  NativeModelVisibilityCode code = NativeModelVisibilityCode::Visible;
  std::array<float, 4> viewPosition{};
  float distance = 0.0f;
  // 0 decided before the volume tests, 1 by the sphere, 2 by the box.
  std::uint32_t stage = 0;
  // 1 inside, 2 intersecting the boundary, 0 otherwise.
  std::uint32_t containment = 0;
  std::uint8_t interpolated = 0;
};

// What the test reads of an entry, in the entry's own words: the box at
// +288 (centre and half axes), the radius at +352, the draw distance at
// +76, the sort mode at +52, the hidden flag at +64 and the previous tick's
// box and radius.
struct NativeModelCullInput {
  NativeModelBounds bounds;
  float maxDistance = 0.0f;
  std::uint32_t sortMode = 0;
  bool hidden = false;
  std::uint8_t hasPrevious = 0;
  std::uint64_t previousTick = 0;
  NativeModelBounds previousBounds;
};

NativeModelCullInput ReadNativeModelCullInput(const NativeRenderEntry& entry);
NativeModelCullCamera MakeNativeModelCullCamera(const NativeFullFrameModelCamera& camera);

NativeModelVisibility ClassifyNativeModelBounds(const NativeModelCullInput& input, const NativeModelBounds& bounds,
                                                const NativeModelCullCamera& camera);
NativeModelVisibility ClassifyNativeModelEntry(const NativeModelCullInput& input, const NativeModelCullCamera& camera);
NativeModelVisibility ClassifyNativeModelEntryWithPrevious(const NativeModelCullInput& input,
                                                           const NativeModelCullCamera& camera,
                                                           const NativeModelInterpolation& interpolation);

NativeModelVisibility ClassifyNativeModelEntry(const NativeRenderEntry& entry, const NativeModelCullCamera& camera);
NativeModelVisibility ClassifyNativeModelEntryWithPrevious(const NativeRenderEntry& entry,
                                                           const NativeModelCullCamera& camera,
                                                           const NativeModelInterpolation& interpolation);

}  // namespace qel::native
