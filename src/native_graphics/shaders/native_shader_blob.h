#pragma once

#include <d3dcommon.h>
#include <wrl/client.h>

#include <cstdint>
#include <span>

namespace qel::native {

// A new blob holding a copy of `bytes`; throws "shader blob allocation
// failed".
Microsoft::WRL::ComPtr<ID3DBlob> CreateShaderBlob(std::span<const std::uint8_t> bytes);

}  // namespace qel::native
