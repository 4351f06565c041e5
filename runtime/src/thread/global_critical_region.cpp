#include "kuv/thread/global_critical_region.h"

namespace kuv::thread {

// Defined out of line so that the runtime library holds the only instance.
std::recursive_mutex& global_critical_region::mutex() {
  static std::recursive_mutex instance;
  return instance;
}

}  // namespace kuv::thread
