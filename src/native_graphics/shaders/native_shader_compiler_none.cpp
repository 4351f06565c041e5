#include "native_graphics/shaders/native_shader_compiler_seam.h"

namespace qel::native {

// Only Windows has the Direct3D shader compiler.
NativeShaderCompiler* SystemNativeShaderCompiler() { return nullptr; }

}  // namespace qel::native
