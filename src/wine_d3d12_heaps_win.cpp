#include "wine_d3d12_heaps_win.h"

#include <windows.h>

#include <cstdlib>

namespace qel {

namespace {

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

void PreferHostDescriptorHeapsUnderWine() { PreferHostDescriptorHeaps(RunningUnderWine()); }

void PreferHostDescriptorHeaps(bool under_wine) {
  if (!under_wine) return;
  if (GetEnvironmentVariableW(L"VKD3D_CONFIG", nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) return;
  SetEnvironmentVariableW(L"VKD3D_CONFIG", L"virtual_heaps");
  // Each C run-time keeps its own copy of the environment; Wine's Direct3D 12
  // reads the one of ucrtbase, which this program does not link.
  _wputenv(L"VKD3D_CONFIG=virtual_heaps");
  if (const HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll")) {
    using PutEnvFn = int(__cdecl*)(const wchar_t*);
    if (auto put_env = reinterpret_cast<PutEnvFn>(reinterpret_cast<void*>(GetProcAddress(ucrt, "_wputenv")))) {
      put_env(L"VKD3D_CONFIG=virtual_heaps");
    }
  }
}

}  // namespace qel
