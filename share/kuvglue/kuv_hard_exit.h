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

}  // namespace kuv
