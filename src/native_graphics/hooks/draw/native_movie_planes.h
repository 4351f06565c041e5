#pragma once

// The native movie shader's bindings through its layouts (one per pixel
// entry, BuildNativeMovieLayouts): its four vertex constants and one pixel
// constant, fed from the guest's movie registers, and its three planes (Y,
// U, V) with their samplers. A layout's handles name the binding sets it
// was built for, so a set rebuilt since is refused instead of written
// through stale handles. Not synchronised: the draw that owns the sets
// serialises calls.

#include <cstdint>
#include <memory>
#include <span>

#include "native_graphics/materials/native_ui_draw_layouts.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

inline constexpr std::uint32_t kNativeMoviePlanes = 3;

// Uploads the 160-byte vertex block (c0-c9: TransformRows, ProjectionRows,
// Params, ShadowOffset) and the 16-byte pixel block (ColorFactor).
// "invalid native movie register blocks", "stale native movie vertex
// bindings" or "stale native movie pixel bindings" before anything is
// written.
void CheckNativeMovieBindings(const NativeMovieLayouts& layouts, ShaderBindings& vertex, ShaderBindings& pixel,
                              std::span<const std::uint8_t> vertex_block, std::span<const std::uint8_t> pixel_block);

// Binds plane 0, 1 or 2 through its texture handle; "invalid native movie
// plane binding" for another plane, a handle of another set or a plane the
// shader has no slot for. The texture reference is released in every case.
void BindNativeMoviePlane(const NativeMovieLayouts& layouts, ShaderBindings& pixel, std::uint32_t plane,
                          std::shared_ptr<NativeBackendTexture> texture);

// The sampler handle of plane 0, 1 or 2; "invalid native movie plane
// binding" for another plane.
const NativeResourceHandle& NativeMoviePlaneSampler(const NativeMovieLayouts& layouts, std::uint32_t plane);

}  // namespace qel::native
