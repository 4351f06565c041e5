#include "kuv_hard_exit.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace kuv {
namespace {

using WineHostVersion = void(__cdecl*)(const char** sysname, const char** release);

bool IsLinuxHost(const char* sysname) { return sysname != nullptr && std::strcmp(sysname, "Linux") == 0; }

// The host system's name when Wine runs the program; null on Windows.
const char* WineHostSystemName() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  const auto host_version =
      reinterpret_cast<WineHostVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
  if (host_version == nullptr) return nullptr;
  const char* sysname = nullptr;
  const char* release = nullptr;
  host_version(&sysname, &release);
  return sysname;
}

// Linux's exit_group: every thread of the process ends at once, none runs
// any code of its own.
[[noreturn]] void ExitGroup(int exit_code) {
  asm volatile("syscall" : : "a"(231LL), "D"(static_cast<long long>(exit_code)) : "rcx", "r11", "memory");
  __builtin_unreachable();
}

}  // namespace

HardExitRoute ChooseHardExitRoute(const char* wine_host_sysname) {
  return IsLinuxHost(wine_host_sysname) ? HardExitRoute::kLinuxExitGroup : HardExitRoute::kTerminateProcess;
}

void HardExitProcess(int exit_code) {
  // Under Wine, TerminateProcess has every other thread run its Unix exit
  // handlers while this one ends the process; those of the system OpenGL
  // library (Direct3D 11 draws through it) assert and crash when several
  // threads end at once. On Linux the process therefore ends as
  // TerminateProcess ends it on Windows: all threads at once.
  if (ChooseHardExitRoute(WineHostSystemName()) == HardExitRoute::kLinuxExitGroup) ExitGroup(exit_code);
  // Unlike ExitProcess (and the C run-time's _Exit, which calls it), this
  // neither notifies the loaded libraries nor runs their exit handlers.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  // Not reached, but a termination that failed must still end the process.
  std::_Exit(exit_code);
}

}  // namespace kuv
