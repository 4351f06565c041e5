#pragma once

// The platform half of the FidelityFX loader: opening the library.

#include <string>

#include "native_graphics/presentation/native_fidelityfx.h"

namespace qel::native {

// Loads the library at an absolute path that names a file and resolves the
// five entry points; on failure returns null with the reason.
void* OpenNativeFfxModule(const std::wstring& path, NativeFfxEntryPoints& entries, std::string& reason);
void CloseNativeFfxModule(void* module);

}  // namespace qel::native
