#pragma once

// One process-wide recursive lock that translated guest code and host code
// take around state both sides touch (guest counters, page watches, the
// physical-memory callbacks). Recursive because a holder may call back into
// code that takes it again (a watch callback, a fault on the same thread).

#include <mutex>

namespace kuv::thread {

class global_critical_region final {
 public:
  static std::recursive_mutex& mutex();

  // Holds the region for the scope of the returned lock, which can be
  // handed on (Memory::TriggerPhysicalMemoryCallbacks takes one).
  [[nodiscard]] static std::unique_lock<std::recursive_mutex> Acquire() {
    return std::unique_lock<std::recursive_mutex>(mutex());
  }
};

}  // namespace kuv::thread
