/*
 * Defines the switches that choose between native and translated skeletal code, and turns their
 * present values into the mode name for the timing line. The overrides read the switches directly
 * on each call; the struct serves the naming.
 */
#include "native_graphics/hooks/animation/skeletal_options.h"

// Standard boolean entries: "true", "1" and "yes" switch an option on; any
// other text switches it off, and the registry warns about a text that is
// no switch spelling at all (such as "on"), so a typo is never silent.
KUV_DEFINE_bool(qel_native_skeletal_eval, true, "QELVANE",
                "Evaluate animation slots (821CE848: DXA key lerp, Euler rotation build, blend, node locals) "
                "natively, bit for bit as the recompiled code");
KUV_DEFINE_bool(qel_native_skeletal_propagation, true, "QELVANE",
                "Propagate model hierarchies (821D1688: node world = local x parent, recursively) natively, bit for "
                "bit as the recompiled code");
// Governs only calls that reach the multiply override. Native propagation multiplies without
// consulting it.
KUV_DEFINE_bool(qel_native_skeletal_matrix, true, "QELVANE",
                "Run every 4x4 multiply 821C8198 (hierarchy worlds, skinning palettes 821C9478, view and effect "
                "matrices) natively with its guest memory effects, bit for bit");
KUV_DEFINE_bool(qel_native_skeletal_batched, true, "QELVANE",
                "Evaluate animation slots natively four records at a time (the rotations in AVX2 lanes); off: one "
                "record at a time. The same bits either way");
// Has an effect only while the batched evaluation is on.
KUV_DEFINE_bool(qel_native_skeletal_rotation_cache, true, "QELVANE",
                "Memoise the batched native evaluation's constant Euler rotations (channel flag 16) by their angles' "
                "bits, a pure function of them under the usual constants and MXCSR (checked)");
// Takes precedence over the evaluation, propagation and matrix switches.
KUV_DEFINE_bool(qel_native_skeletal_audit, false, "QELVANE",
                "Run the native skeletal evaluation and propagation beside the originals and compare every output "
                "byte; the originals' results are kept (development)");

namespace qel::native {

// Switches without effect are left out of the name: with evaluation and propagation on but
// batching off, it is "native_scalar" whatever the cache switch says.
const char* SkeletalModeName(const SkeletalSwitches& s) {
  if (s.audit) return "audit";
  if (!s.eval) return s.propagation ? "native_propagation" : "guest";
  if (s.propagation) {
    if (!s.batched) return "native_scalar";
    return s.rotation_cache ? "native" : "native_uncached";
  }
  if (!s.batched) return "native_eval_scalar";
  return s.rotation_cache ? "native_eval" : "native_eval_uncached";
}

SkeletalSwitches CurrentSkeletalSwitches() {
  // The values must follow the struct's field order; all are bool, so a swap would still compile.
  return {FLAGS_qel_native_skeletal_audit_storage_(), FLAGS_qel_native_skeletal_eval_storage_(),
          FLAGS_qel_native_skeletal_propagation_storage_(), FLAGS_qel_native_skeletal_batched_storage_(),
          FLAGS_qel_native_skeletal_rotation_cache_storage_()};
}

}  // namespace qel::native
