#pragma once

// Compilation of the converting surfaces' small shaders.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace qel::native {

// HLSL source, entry point, target profile -> bytecode. Throws on failure.
using NativeConvertShaderCompiler =
    std::function<std::vector<std::uint8_t>(std::string_view source, const char* entry, const char* target)>;

// The platform's compiler: CompileTargetConvertShader on Windows; elsewhere
// one that refuses, as there is no shader compiler.
const NativeConvertShaderCompiler& DefaultConvertShaderCompiler();

}  // namespace qel::native

#if defined(_WIN32)
#include <d3dcommon.h>
#include <wrl/client.h>

namespace qel::native {

// Throws "native target conversion shader failed: " and the compiler's text.
Microsoft::WRL::ComPtr<ID3DBlob> CompileTargetConvertShader(std::string_view source, const char* entry,
                                                             const char* target);

}  // namespace qel::native
#endif
