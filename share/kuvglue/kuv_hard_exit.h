#pragma once

namespace kuv {

// Ends the process at once with the exit code: no library's detach or exit
// handlers run. The graphics drivers' own threads may still be running when
// the title is terminated, and their libraries' exit-time clean-up racing
// those threads crashed the process now and then after a clean close.
[[noreturn]] void HardExitProcess(int exit_code);

enum class HardExitRoute { kTerminateProcess, kLinuxExitGroup };

// The road HardExitProcess takes for the host system Wine names (null when
// the program runs on Windows itself).
HardExitRoute ChooseHardExitRoute(const char* wine_host_sysname);
// The road for the system this process runs on.
HardExitRoute CurrentHardExitRoute();

// Under Wine on Linux, has the kernel end the process after the given time
// whatever its threads are blocked in: Wine's own ending of a thread needs
// the thread's help, and one blocked in a wait the server has forgotten
// stays for good. Elsewhere (where the system ends a process by itself)
// nothing. False when no deadline was armed.
bool ArmHardExitDeadline(unsigned milliseconds);

}  // namespace kuv
