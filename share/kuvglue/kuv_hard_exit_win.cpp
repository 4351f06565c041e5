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

// Linux's timer_create and timer_settime: a monotonic timer whose expiry
// sends SIGKILL, which no thread can block or handle.
bool ArmKillTimer(unsigned milliseconds) {
  struct {
    long long value;
    int signal_number;
    int notify;
    int padding[12];
  } event{0, 9 /* SIGKILL */, 0 /* SIGEV_SIGNAL */, {}};
  int timer = 0;
  long long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(222LL), "D"(1LL /* CLOCK_MONOTONIC */), "S"(&event), "d"(&timer)
               : "rcx", "r11", "memory");
  if (result != 0) return false;
  const long long expiry[4] = {0, 0, milliseconds / 1000, (milliseconds % 1000) * 1000000LL};
  register long long old_value asm("r10") = 0;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(223LL), "D"(static_cast<long long>(timer)), "S"(0LL), "d"(expiry), "r"(old_value)
               : "rcx", "r11", "memory");
  return result == 0;
}

}  // namespace

HardExitRoute CurrentHardExitRoute() { return ChooseHardExitRoute(WineHostSystemName()); }

bool ArmHardExitDeadline(unsigned milliseconds) {
  if (CurrentHardExitRoute() != HardExitRoute::kLinuxExitGroup) return false;
  return ArmKillTimer(milliseconds);
}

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
