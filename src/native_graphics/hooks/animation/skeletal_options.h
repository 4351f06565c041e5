#pragma once

// The six switches of the native skeletal routines, one byte each so that
// every override tests its switch with one load, and the mode name the
// timing line prints from them. Written by the option registry on any
// thread, read without synchronisation by the guest threads.

#include "kuv/cvar_define.h"

KUV_DECLARE_bool(qel_native_skeletal_eval);
KUV_DECLARE_bool(qel_native_skeletal_propagation);
KUV_DECLARE_bool(qel_native_skeletal_matrix);
KUV_DECLARE_bool(qel_native_skeletal_batched);
KUV_DECLARE_bool(qel_native_skeletal_rotation_cache);
KUV_DECLARE_bool(qel_native_skeletal_audit);
KUV_DECLARE_bool(qel_native_hook_timings);

namespace qel::native {

struct SkeletalSwitches {
  bool audit = false;
  bool eval = true;
  bool propagation = true;
  bool batched = true;
  bool rotation_cache = true;
};

// "audit", "guest", "native_propagation", "native", "native_uncached",
// "native_scalar", "native_eval", "native_eval_uncached" or
// "native_eval_scalar"; the multiply's switch takes no part.
const char* SkeletalModeName(const SkeletalSwitches& switches);
// From the options as they stand.
SkeletalSwitches CurrentSkeletalSwitches();

}  // namespace qel::native
