/*
 * Moves the runtime's console off the backtick when its binding is exactly that key.
 */
#include "keys/runtime_console_binding.h"

#include <spdlog/logger.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"

namespace qel {

bool MoveRuntimeConsoleBinding() {
  if (kuv::cvar::GetFlagByName("bind_console") != "Backtick") return false;
  // A refused change answers false and logs nothing.
  if (!kuv::cvar::SetFlagByName("bind_console", "F9")) return false;
  kuv::GetLogger("core")->info(
      "QELVANE: the SDK log console moved from ` to F9 (bind_console); ` opens the QELVANE console");
  return true;
}

}  // namespace qel
