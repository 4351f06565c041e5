#pragma once

// The one root signature every pipeline of the Direct3D 12 back end uses, and
// the check that a shader reads only slots it provides.

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qel::native {

// Slot counts of the root signature per stage: the recorder's binding limits.
inline constexpr std::uint32_t kNativeRootVertexConstantBuffers = 2;
inline constexpr std::uint32_t kNativeRootPixelConstantBuffers = 1;
inline constexpr std::uint32_t kNativeRootPixelTextures = 8;
inline constexpr std::uint32_t kNativeRootPixelSamplers = 8;

// Root parameter indices, in the serialized order.
inline constexpr UINT kNativeRootVertexConstants0 = 0;
inline constexpr UINT kNativeRootVertexConstants1 = 1;
inline constexpr UINT kNativeRootPixelConstants0 = 2;
inline constexpr UINT kNativeRootPixelTextureTable = 3;
inline constexpr UINT kNativeRootPixelSamplerTable = 4;

// Bit n of a mask is set when the shader binds slot n of that kind.
struct NativeShaderSlotUse {
  std::uint32_t constant_buffers = 0;
  std::uint32_t textures = 0;
  std::uint32_t samplers = 0;
};

// The serialized (version 1.0) root signature; the pipeline cache hashes it.
std::vector<std::uint8_t> SerializeNativeRootSignature();

// Serializes any description with the same error reporting; throws
// "D3D12 root signature serialization failed: " + the error blob's text.
std::vector<std::uint8_t> SerializeNativeRootSignatureDesc(const D3D12_ROOT_SIGNATURE_DESC& desc);

Microsoft::WRL::ComPtr<ID3D12RootSignature> CreateNativeRootSignature(ID3D12Device* device);

// Reflects the shader and compares every bound resource, with its whole
// bound range, against the layout. `stage` is 0 for vertex, 1 for pixel.
NativeShaderSlotUse CheckShaderAgainstRootSignature(std::span<const std::uint8_t> bytecode, std::uint8_t stage,
                                                    std::string_view label);

}  // namespace qel::native
