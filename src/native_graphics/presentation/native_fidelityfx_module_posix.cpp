#include "native_graphics/presentation/native_fidelityfx_module.h"

namespace qel::native {

// The library is a Windows one; portable builds only ever see it missing or
// use a table handed in.
void* OpenNativeFfxModule(const std::wstring& path, NativeFfxEntryPoints&, std::string& reason) {
  reason = "LoadLibrary failed (0): " + NativeFfxPathText(path);
  return nullptr;
}

void CloseNativeFfxModule(void*) {}

}  // namespace qel::native
