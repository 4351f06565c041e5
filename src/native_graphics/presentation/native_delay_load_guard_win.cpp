// The delay-load notification hook itself. It belongs to the executable that
// delay-loads d3d11.dll (the program, and the guard's test), never to a
// library: the helper reads one hook pointer per module.

#include <windows.h>

#include <delayimp.h>

#include <stdexcept>
#include <string>

#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_delay_load_guard.h"

namespace qel::native {

FARPROC WINAPI DelayLoadNotifyHook(unsigned notification, PDelayLoadInfo info) {
  const std::string scene_backend = FLAGS_qel_native_scene_backend_storage_().Get();
  if (DelayLoadGuardRefuses(notification, info ? info->szDll : nullptr, scene_backend)) {
    // MinGW's helper and its thunk carry unwind data, so this reaches the
    // caller of D3D11CreateDevice; the export stays unbound.
    throw std::runtime_error(kDelayLoadGuardRefusal);
  }
  return nullptr;
}

}  // namespace qel::native

extern "C" {
// Replaces the runtime library's empty hook pointer.
extern PfnDliHook __pfnDliNotifyHook2;
PfnDliHook __pfnDliNotifyHook2 = qel::native::DelayLoadNotifyHook;
}
