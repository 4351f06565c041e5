#pragma once

#include <filesystem>

#include "native_graphics/shaders/native_compiled_shader.h"
#include "native_graphics/shaders/native_effect.h"

struct ID3D11Device;

namespace qel::native {

// Compiles one entry of an effect to Shader Model 5 (vs_5_0 or ps_5_0), with
// its reflection and, when a device is given, the device's shader object.
// Throws with the compiler's text on failure. Any thread.
NativeCompiledShader CompileGuestEffect(ID3D11Device* device, const Effect& effect, const GuestShaderEntry& entry,
                                        const std::filesystem::path& effect_path, bool reversed_depth);

// The host-authored effects' entry point (compositor, UI renderer): the same
// compilation, always with reversed depth off at the call sites.
NativeCompiledShader CompileGuestEffectEntry(ID3D11Device* device, const Effect& effect,
                                             const GuestShaderEntry& entry,
                                             const std::filesystem::path& effect_path, bool reversed_depth);

}  // namespace qel::native
