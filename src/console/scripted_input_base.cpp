/*
 * Holds the atomic counter, created once on first use.
 */
#include "console/scripted_input_base.h"

namespace qel {

std::atomic<std::uint64_t>& ScriptedInputBase() {
  static std::atomic<std::uint64_t> base{0};
  return base;
}

}  // namespace qel
