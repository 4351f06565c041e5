#pragma once

// Whether a draw that samples a texture can be checked on this machine.
// Wine 8's Direct3D 12 (vkd3d 1.6) binds no descriptor table on a Vulkan
// device without descriptor indexing, which is what the software device of
// the test machines offers: there a sampling draw reads zeros. Tests then
// check everything but the sampled pixels.

#include <windows.h>

namespace qel::native::testing {

inline bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline bool SampledDrawsCanBeChecked() { return !RunningUnderWine(); }

}  // namespace qel::native::testing
