#pragma once

namespace kuv {

// Ends the process at once with the exit code: no library's detach or exit
// handlers run. The graphics drivers' own threads may still be running when
// the title is terminated, and their libraries' exit-time clean-up racing
// those threads crashed the process now and then after a clean close.
[[noreturn]] void HardExitProcess(int exit_code);

}  // namespace kuv
