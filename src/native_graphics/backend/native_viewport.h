#pragma once

// The viewport record every drawing path uses: a float rectangle with a
// depth range, the matching scissor, and whether the guest gave its depth
// range reversed.

#include <cstddef>
#include <cstdint>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// The first 24 bytes have the layout of a Direct3D 11 viewport, the next 16
// that of a Direct3D 11 rectangle.
struct NativeViewport {
  NativeBackendViewport viewport{};
  NativeBackendScissor scissor{};
  bool depth_inverted = false;
};

static_assert(sizeof(NativeBackendViewport) == 24 && offsetof(NativeViewport, scissor) == 24 &&
              sizeof(NativeBackendScissor) == 16);

// Orders the two depths (the smaller becomes min_depth) and, with clip set,
// intersects the scissor with clip_rect. Throws
// "unsupported native viewport bounds/depth range" for a rectangle reaching
// 0x8000 or a depth range outside [0, 1].
NativeViewport MakeNativeViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                  float depth_a, float depth_b, bool clip, const NativeBackendScissor& clip_rect);

// As MakeNativeViewport, but depth_a must already be the smaller depth.
NativeViewport MakeNativeViewportStrict(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                        float depth_a, float depth_b, bool clip, const NativeBackendScissor& clip_rect);

// Scales the scissor by (scale_x, scale_y) about the viewport's origin or
// centre, clamped to the viewport, in place; returns a copy of the result.
// Throws "invalid native canvas scissor scale" unless both scales are finite
// and positive.
NativeViewport ScaleCanvasScissor(NativeViewport& viewport, float scale_x, float scale_y, bool about_centre);

}  // namespace qel::native
