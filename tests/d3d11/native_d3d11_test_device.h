#pragma once

// What the Direct3D 11 tests share: a back end on the hardware device, the
// triangle shaders and small state-query helpers.

#include <d3d11.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"

namespace qel::native::test {

std::unique_ptr<D3D11Backend> MakeTestBackend();

// Throws with the compiler's text when the source is refused.
std::vector<std::uint8_t> CompileShader(std::string_view source, const char* entry, const char* profile);

// A float2 POSITION vertex shader and a pixel shader that returns the
// pixel constant buffer 0's first float4.
const std::vector<std::uint8_t>& TriangleVertexShader();
const std::vector<std::uint8_t>& TrianglePixelShader();

// A triangle-list pipeline description over the two shaders with the given
// guest render-state words; the shader keys distinguish descriptions.
NativeBackendPipelineDesc TrianglePipelineDesc(const std::array<std::uint32_t, 6>& render_state);

inline constexpr std::array<std::uint32_t, 6> kOpaqueState = {0x00010001, 0, 0, 0, 15, 0};

template <typename T, std::size_t N>
NativeByteSpan AsBytes(const std::array<T, N>& values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), sizeof(T) * N};
}

std::string ErrorOf(const std::function<void()>& action);

using Rect4 = std::array<LONG, 4>;
inline Rect4 RectOf(const D3D11_RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// The reference count of a COM object, observed without changing it.
ULONG ReferenceCount(IUnknown* object);

}  // namespace qel::native::test
