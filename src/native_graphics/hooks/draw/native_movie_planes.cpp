/*
 * Feeds guest register bytes, plane textures and samplers to the movie programs through prebuilt
 * handles. The constants are uploaded in one call per draw, while textures and sampler handles are
 * dealt with plane by plane. Owner tokens tie the constant and texture handles to the binding sets
 * they were made for.
 */
#include "native_graphics/hooks/draw/native_movie_planes.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "native_graphics/hooks/draw/native_movie_register_block.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kPixelBlockBytes = 16;

[[noreturn]] void RefusePlane() { throw std::runtime_error("invalid native movie plane binding"); }

}  // namespace

void CheckNativeMovieBindings(const NativeMovieLayouts& layouts, ShaderBindings& vertex, ShaderBindings& pixel,
                              std::span<const std::uint8_t> vertex_block, std::span<const std::uint8_t> pixel_block) {
  if (vertex_block.size() != kMovieRegisterBlockBytes || pixel_block.size() != kPixelBlockBytes) {
    throw std::runtime_error("invalid native movie register blocks");
  }
  const std::array<const NativeFloatConstantHandle*, 4> constants = {&layouts.transform_rows, &layouts.projection_rows,
                                                                     &layouts.params, &layouts.shadow_offset};
  // All owners, the pixel one included, are compared before the first upload, so a stale layout
  // leaves both sets unwritten.
  const ShaderBindings::OwnerToken vertex_owner = vertex.Owner();
  for (const NativeFloatConstantHandle* handle : constants) {
    if (handle->owner != vertex_owner) throw std::runtime_error("stale native movie vertex bindings");
  }
  if (layouts.color_factor.owner != pixel.Owner()) throw std::runtime_error("stale native movie pixel bindings");
  // The layouts checked the shapes, so no upload below can be refused
  // half-way.
  std::uint64_t offset = 0;
  // The array order must follow the register order, because each handle takes the bytes after the
  // previous one. With 4, 4, 1 and 1 registers the uploads start at bytes 0, 64, 128 and 144.
  for (const NativeFloatConstantHandle* handle : constants) {
    const std::uint64_t bytes = handle->registers * 16;
    vertex.BindGuestConstantRegisters(*handle, vertex_block.subspan(offset, bytes));
    offset += bytes;
  }
  pixel.BindGuestConstantRegisters(layouts.color_factor, pixel_block);
}

void BindNativeMoviePlane(const NativeMovieLayouts& layouts, ShaderBindings& pixel, std::uint32_t plane,
                          std::shared_ptr<NativeBackendTexture> texture) {
  // Taken here, so the reference goes whichever way the call ends.
  std::shared_ptr<NativeBackendTexture> held = std::move(texture);
  const std::array<const NativeResourceHandle*, kNativeMoviePlanes> planes = {&layouts.y_plane, &layouts.u_plane,
                                                                              &layouts.v_plane};
  bool bound = false;
  if (plane < kNativeMoviePlanes) {
    const NativeResourceHandle& handle = *planes[plane];
    // The owner is compared first, so a stale handle never reaches the bind and `held` keeps its
    // reference.
    bound = handle.owner == pixel.Owner() && pixel.BindTexture(handle, std::move(held));
  }
  // Releases the reference if it was not moved into the bind, before the refusal can throw.
  held.reset();
  if (!bound) RefusePlane();
}

// The result refers into `layouts`, so it must not be used after them.
const NativeResourceHandle& NativeMoviePlaneSampler(const NativeMovieLayouts& layouts, std::uint32_t plane) {
  switch (plane) {
    case 0:
      return layouts.y_sampler;
    case 1:
      return layouts.u_sampler;
    case 2:
      return layouts.v_sampler;
    default:
      RefusePlane();
  }
}

}  // namespace qel::native
