/*
 * Opens the library with LoadLibraryExW and looks up its entry points by name. It is all or
 * nothing: the caller gets a module with a complete table, or null with a reason and its table
 * untouched. A returned module belongs to the caller, who gives it back through
 * CloseNativeFfxModule.
 */
#include "native_graphics/presentation/native_fidelityfx_module.h"

#include <windows.h>

#include <string>

namespace qel::native {

void* OpenNativeFfxModule(const std::wstring& path, NativeFfxEntryPoints& entries, std::string& reason) {
  // No system dialog for a damaged or foreign file.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // With this flag and an absolute path, the library's own dependencies are searched for in its
  // folder rather than the executable's.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Read at once, because the calls that follow may replace the thread's last error.
  const DWORD error = GetLastError();
  SetErrorMode(previous);
  if (!module) {
    reason = "LoadLibrary failed (" + std::to_string(error) + "): " + NativeFfxPathText(path);
    return nullptr;
  }
  // Through void*: FARPROC has no parameters of its own.
  const auto find = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  // Filled locally first, so a library that lacks one entry point never leaves a partial table in
  // entries.
  NativeFfxEntryPoints found;
  found.create_context = reinterpret_cast<decltype(found.create_context)>(find("ffxCreateContext"));
  found.destroy_context = reinterpret_cast<decltype(found.destroy_context)>(find("ffxDestroyContext"));
  found.configure = reinterpret_cast<decltype(found.configure)>(find("ffxConfigure"));
  found.query = reinterpret_cast<decltype(found.query)>(find("ffxQuery"));
  found.dispatch = reinterpret_cast<decltype(found.dispatch)>(find("ffxDispatch"));
  if (!found.create_context || !found.destroy_context || !found.configure || !found.query || !found.dispatch) {
    FreeLibrary(module);
    reason = "missing ffx entry points: " + NativeFfxPathText(path);
    return nullptr;
  }
  entries = found;
  return module;
}

void CloseNativeFfxModule(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace qel::native
