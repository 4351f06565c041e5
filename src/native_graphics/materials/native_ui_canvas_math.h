#pragma once

// The guest lays its UI out on a 1280 x 720 canvas. On a native target
// that is not 16:9 the UI draws may keep that canvas at 16:9, centred: a
// scale and offset in device coordinates, applied to pixel rectangles, to
// the XUI projection rows and to two-component constants; and the screen
// bounds of a batch of XUI or movie vertices. Pure; no lock.

#include <array>
#include <cstdint>
#include <span>

#include "native_graphics/materials/native_guest_rect_scale.h"

namespace qel::native {

// (x, y) -> (x scale_x + offset_x, y scale_y + offset_y).
struct NativeUiCanvasTransform {
  float scale_x = 1.0f;
  float offset_x = 0.0f;
  float scale_y = 1.0f;
  float offset_y = 0.0f;
  bool operator==(const NativeUiCanvasTransform&) const = default;
};

// Device-coordinate bounds; valid is false when no vertex projected.
struct NativeUiScreenBounds {
  float min_x = 0.0f;
  float max_x = 0.0f;
  float min_y = 0.0f;
  float max_y = 0.0f;
  bool valid = false;
};

// The identity unless the size is non-zero, `letterbox` is set and the
// size is not 16:9.
NativeUiCanvasTransform ComputeNativeUiCanvasTransform(std::uint32_t width, std::uint32_t height, bool letterbox);

// Each corner through the transform in device coordinates, back to pixels
// clamped to the target; within 1e-4 of a whole pixel it snaps, otherwise
// the rectangle grows outwards. An empty rectangle stays empty.
NativeGuestRect MapNativeUiRectToCanvas(const NativeGuestRect& rect, const NativeUiCanvasTransform& transform,
                                        std::uint32_t width, std::uint32_t height);

// 64 bytes of guest projection rows with x scaled about the left and y
// about the top edge, then the canvas transform; host floats. "invalid XUI
// canvas projection" for another size or a scale that is not finite and
// positive.
std::array<float, 16> BuildNativeXuiCanvasProjection(std::span<const std::uint8_t> rows, float x_scale, float y_scale,
                                                     const NativeUiCanvasTransform& transform);

// A guest two-component constant (16 bytes, guest byte order in and out)
// scaled, then moved into the canvas (offset only when `with_offset`).
// "invalid native canvas constant" for bad input, "invalid native canvas
// layout" for a transform that is not finite with positive scales.
std::array<std::uint8_t, 16> BuildNativeCanvasConstant(std::span<const std::uint8_t> constant, float x_scale,
                                                       float y_scale, const NativeUiCanvasTransform& transform,
                                                       bool with_offset);

// `registers` from c0 (at least c0..c9), `bias` the c255 bytes, `projection`
// the host rows the draw binds, `vertices` 8-byte (x, y) big-endian floats.
NativeUiScreenBounds ComputeNativeXuiScreenBounds(std::span<const std::uint8_t> registers,
                                                  std::span<const std::uint8_t> bias,
                                                  const std::array<float, 16>& projection,
                                                  std::span<const std::uint8_t> vertices);

// `registers` exactly c0..c9 (160 bytes); 16-byte vertices (x, y, u, v).
// No draw decides anything by a movie's bounds yet: kept beside the XUI
// bounds for the movie draw that will.
NativeUiScreenBounds ComputeNativeMovieScreenBounds(std::span<const std::uint8_t> registers,
                                                    std::span<const std::uint8_t> vertices);

}  // namespace qel::native
