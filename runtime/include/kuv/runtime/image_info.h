#pragma once

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace kuv {

namespace system {
class KernelState;
}

// The translated guest image, as the code generator describes it.
struct PPCImageInfo {
  std::uint32_t code_base = 0;
  std::uint32_t code_size = 0;
  std::uint32_t image_base = 0;
  std::uint32_t image_size = 0;
  // Every translated function; the entry {0, nullptr} ends the table.
  const PPCFuncMapping* func_mappings = nullptr;
  // 1 when the guest's run-time library uses the runtime's heap.
  std::uint8_t uses_kuvcrt_heap = 0;
  void (*image_ready_hook)(system::KernelState* kernel_state) = nullptr;
  std::uint64_t reserved = 0;
};

}  // namespace kuv
