#pragma once

#include <filesystem>
#include <string>

#include "native_graphics/shaders/native_compiled_shader.h"
#include "native_graphics/shaders/native_effect.h"

namespace qel::native {

// Attaches the variant that reads g_mWorld from four QELINSTANCE inputs,
// when it provably stands in for the plain shader; otherwise leaves the
// entry as it was and returns false with the refusal in `error` (if given).
// Never throws. The caller owns `shader` during the call.
bool InstanceGuestEffectSource(NativeCompiledShader& shader, const Effect& effect,
                               const std::filesystem::path& effect_path, bool reversed_depth, std::string* error);

}  // namespace qel::native
