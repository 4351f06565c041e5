#pragma once

// The guest's utility draw (fonts, XUI brushes, movies, small 2D and 3D
// primitives) uses a handful of fixed shaders. The active pair, by guest
// address or by the host shader it was translated into, says which native
// path records the draw.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel::native {

class ShaderBindings;

// A guest shader as the device holds it: its address and stage (0 vertex,
// 1 pixel).
struct GuestUtilityShader {
  std::uint32_t address = 0;
  std::uint8_t stage = 0;
};

// A host shader's source identity (64-bit hash of its HLSL) and the entry
// point it was compiled from.
struct NativeUtilityShaderSource {
  std::uint64_t identity = 0;
  std::string_view entry;
};

// The OR of the draw-kind codes of every matching row, 0 when none
// matches. Address codes need both guest shaders with stages 0 and 1; entry codes
// need both sources with one identity. Either pair may be absent.
std::uint32_t ClassifyGuestUtilityShaderPair(const std::optional<GuestUtilityShader>& vertex,
                                             const std::optional<GuestUtilityShader>& pixel,
                                             const std::optional<NativeUtilityShaderSource>& vertex_source,
                                             const std::optional<NativeUtilityShaderSource>& pixel_source);

// The source a binding set was compiled from; none for a set made over a
// reflection alone (it has no HLSL).
std::optional<NativeUtilityShaderSource> NativeUtilitySourceOf(const ShaderBindings& bindings);

}  // namespace qel::native
