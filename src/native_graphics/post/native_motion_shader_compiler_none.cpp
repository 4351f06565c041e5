#include "native_graphics/post/native_motion_vector_pass.h"

namespace qel::native {

// No Direct3D compiler in a native build; tests install a fake.
NativeMotionShaderCompiler* SystemNativeMotionShaderCompiler() { return nullptr; }

}  // namespace qel::native
