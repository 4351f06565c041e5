#pragma once

// The native movie shader's bindings: its four vertex constants and one
// pixel constant, fed from the guest's movie registers, and its three
// planes (Y, U, V). The state remembers the binding sets it was made for,
// so a set rebuilt since is refused instead of written through stale
// handles. Not synchronised: the draw that owns the sets serialises calls.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

inline constexpr std::uint32_t kNativeMoviePlanes = 3;

class NativeMovieBindingState {
 public:
  // Finds TransformRows (4 registers), ProjectionRows (4), Params (1) and
  // ShadowOffset (1) in the vertex set, ColorFactor (1) and the planes
  // YPlane, UPlane and VPlane in the pixel set; "invalid native movie
  // vertex layout" or "invalid native movie pixel layout" otherwise.
  NativeMovieBindingState(const ShaderBindings& vertex, const ShaderBindings& pixel);

  // Uploads the 160-byte vertex block (c0-c9) and the 16-byte pixel block.
  // "invalid native movie register blocks", "stale native movie vertex
  // bindings" or "stale native movie pixel bindings" before anything is
  // written.
  void CheckNativeMovieBindings(ShaderBindings& vertex, ShaderBindings& pixel,
                                std::span<const std::uint8_t> vertex_block,
                                std::span<const std::uint8_t> pixel_block) const;

  const ShaderBindings::ResourceHandle& PlaneCursor(std::uint32_t plane) const { return planes_.at(plane); }

 private:
  std::array<ShaderBindings::ConstantHandle, 4> vertex_constants_;
  ShaderBindings::ConstantHandle color_factor_;
  std::array<ShaderBindings::ResourceHandle, kNativeMoviePlanes> planes_;
};

// Binds plane 0, 1 or 2 through its cursor; "invalid native movie plane
// binding" for another plane, a cursor of another set or a plane the shader
// has no slot for. The texture reference is released in every case.
void BindNativeMoviePlane(const NativeMovieBindingState& state, ShaderBindings& pixel, std::uint32_t plane,
                          std::shared_ptr<NativeBackendTexture> texture);

}  // namespace qel::native
