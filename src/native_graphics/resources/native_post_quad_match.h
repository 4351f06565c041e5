#pragma once

// Recognises the guest's full-screen post passes, so that the post hooks
// can draw them as post quads. Portable over the few facts of the two
// shader records it reads; the Windows overload takes the records.

#include <array>
#include <cstdint>
#include <string_view>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/backend/native_viewport.h"

namespace qel::native {

struct NativePostQuadShaderFacts {
  bool pixel = false;
  // The record's 128-bit identity: hash and length of its source.
  std::array<std::uint64_t, 2> identity{};
  std::string_view entry_name;
};

bool MatchesPostQuadShaders(const NativePostQuadShaderFacts& vertex, const NativePostQuadShaderFacts& pixel,
                            NativeByteSpan guest_vertices, const NativeViewport& viewport,
                            const NativeGuestRenderState& state, std::uint32_t width, std::uint32_t height,
                            bool enabled);

}  // namespace qel::native

#if defined(_WIN32)
#include "native_graphics/shaders/native_compiled_shader.h"

namespace qel::native {

bool MatchesPostQuadShaders(const NativeCompiledShader& vertex, const NativeCompiledShader& pixel,
                            NativeByteSpan guest_vertices, const NativeViewport& viewport,
                            const NativeGuestRenderState& state, std::uint32_t width, std::uint32_t height,
                            bool enabled);

}  // namespace qel::native
#endif
