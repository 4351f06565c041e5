/*
 * Deletes an object when its last reference is released, and supplies a default Wait that reports
 * a type mismatch.
 */
#include "kuv/system/xobject.h"

#include "kuv/status.h"

namespace kuv::system {

void XObject::Release() {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::uint32_t XObject::Wait(std::uint32_t, std::uint32_t, bool, const std::int64_t*) {
  return kStatusObjectTypeMismatch;
}

}  // namespace kuv::system
