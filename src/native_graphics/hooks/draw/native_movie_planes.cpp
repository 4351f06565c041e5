#include "native_graphics/hooks/draw/native_movie_planes.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "native_graphics/hooks/draw/native_movie_register_block.h"

namespace qel::native {
namespace {

constexpr std::array<const char*, 4> kVertexConstants = {"TransformRows", "ProjectionRows", "Params", "ShadowOffset"};
constexpr std::array<std::uint64_t, 4> kVertexRegisters = {4, 4, 1, 1};
constexpr std::array<const char*, kNativeMoviePlanes> kPlaneNames = {"YPlane", "UPlane", "VPlane"};
constexpr std::uint64_t kPixelBlockBytes = 16;


// A constant with exactly `registers` float registers; anything else
// (absent, another shape, a type the guest upload refuses) is no layout.
bool Find(const ShaderBindings& bindings, const char* name, std::uint64_t registers,
          ShaderBindings::ConstantHandle& handle) {
  try {
    handle = bindings.UploadGuestFloats(name);
  } catch (const std::runtime_error&) {
    return false;
  }
  return handle.registers == registers;
}

}  // namespace

NativeMovieBindingState::NativeMovieBindingState(const ShaderBindings& vertex, const ShaderBindings& pixel) {
  for (std::size_t i = 0; i < kVertexConstants.size(); ++i) {
    if (!Find(vertex, kVertexConstants[i], kVertexRegisters[i], vertex_constants_[i])) {
      throw std::runtime_error("invalid native movie vertex layout");
    }
  }
  if (!Find(pixel, "ColorFactor", 1, color_factor_)) throw std::runtime_error("invalid native movie pixel layout");
  for (std::size_t i = 0; i < kPlaneNames.size(); ++i) {
    planes_[i] = pixel.ConstantCursor(kPlaneNames[i]);
    if (!planes_[i].texture_slot) throw std::runtime_error("invalid native movie pixel layout");
  }
}

void NativeMovieBindingState::CheckNativeMovieBindings(ShaderBindings& vertex, ShaderBindings& pixel,
                                                       std::span<const std::uint8_t> vertex_block,
                                                       std::span<const std::uint8_t> pixel_block) const {
  if (vertex_block.size() != kMovieRegisterBlockBytes || pixel_block.size() != kPixelBlockBytes) {
    throw std::runtime_error("invalid native movie register blocks");
  }
  const ShaderBindings::OwnerToken vertex_owner = vertex.Owner();
  for (const ShaderBindings::ConstantHandle& handle : vertex_constants_) {
    if (handle.owner != vertex_owner) throw std::runtime_error("stale native movie vertex bindings");
  }
  if (color_factor_.owner != pixel.Owner()) throw std::runtime_error("stale native movie pixel bindings");
  // The shapes were checked when the state was made, so no upload below
  // can be refused half-way.
  std::uint64_t offset = 0;
  for (const ShaderBindings::ConstantHandle& handle : vertex_constants_) {
    const std::uint64_t bytes = handle.registers * 16;
    vertex.BindGuestConstantRegisters(handle, vertex_block.subspan(offset, bytes));
    offset += bytes;
  }
  pixel.BindGuestConstantRegisters(color_factor_, pixel_block);
}

void BindNativeMoviePlane(const NativeMovieBindingState& state, ShaderBindings& pixel, std::uint32_t plane,
                          std::shared_ptr<NativeBackendTexture> texture) {
  // Taken here, so the reference goes whichever way the call ends.
  std::shared_ptr<NativeBackendTexture> held = std::move(texture);
  bool bound = false;
  if (plane < kNativeMoviePlanes) {
    const ShaderBindings::ResourceHandle& cursor = state.PlaneCursor(plane);
    bound = cursor.owner == pixel.Owner() && pixel.BindTexture(cursor, std::move(held));
  }
  held.reset();
  if (!bound) throw std::runtime_error("invalid native movie plane binding");
}

}  // namespace qel::native
