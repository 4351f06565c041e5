#include <string>

#include "native_graphics/cache/native_module_version.h"

namespace qel::native {

// The compiler's file version and size: a different DLL changes every key.
std::string NativeShaderCompilerIdentityFromModule() { return ModuleVersionText(L"d3dcompiler_47.dll"); }

}  // namespace qel::native
