#include "kuv_hard_exit.h"

#include <windows.h>

#include <cstdlib>

namespace kuv {

void HardExitProcess(int exit_code) {
  // Unlike ExitProcess (and the C run-time's _Exit, which calls it), this
  // neither notifies the loaded libraries nor runs their exit handlers.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  // Not reached, but a termination that failed must still end the process.
  std::_Exit(exit_code);
}

}  // namespace kuv
