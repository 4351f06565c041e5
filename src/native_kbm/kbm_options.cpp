/*
 * Defines the storage behind the keyboard-and-mouse options, with their defaults and ranges, and
 * two switches that read it on each call, so a changed option shows at the next query.
 */
#include "native_kbm/kbm_options.h"

// Registered in this order during static initialisation.
KUV_DEFINE_bool(qel_kbm, true, "QELVANE", "Native keyboard and mouse input (not pad emulation)");
KUV_DEFINE_bool(qel_kbm_mouse_look, true, "QELVANE", "Aim with the mouse");
// By the text below, a setting of 2.0 at a weapon zoom of 4 turns 0.05 * 2 / 4 = 0.025 degrees per
// count.
KUV_DEFINE_double(qel_kbm_sensitivity, 1.0, "QELVANE",
                  "Mouse sensitivity; 1.0 turns 0.05 degrees per count, divided by weapon zoom", .range(0.05, 20));
KUV_DEFINE_bool(qel_kbm_invert_y, false, "QELVANE", "Invert vertical mouse aim");
KUV_DEFINE_int32(qel_kbm_trace, 0, "QELVANE", "Log this many native input events of each kind (diagnostic)",
                 .range(0, 100000));
KUV_DEFINE_int32(qel_kbm_test_counts, 0, "QELVANE",
                 "Pretend the mouse moved this many counts to the right every poll (diagnostic)", .range(-1000, 1000));
KUV_DEFINE_bool(qel_kbm_test_forward, false, "QELVANE", "Pretend the move-forward key is held (diagnostic)");
// At 2 counts per ms a 500 ms sweep adds up to 1000 counts each way; 0 adds no motion.
KUV_DEFINE_int32(qel_kbm_test_sweep, 0, "QELVANE",
                 "Pretend the mouse sweeps right, stops, sweeps left and stops (500 ms each) at this many counts "
                 "per millisecond, from a 1 kHz thread, while the soldier is on foot: timed input for "
                 "qel_native_input_latency_trace with nobody at the mouse (diagnostic)",
                 .range(0, 50));

namespace qel::kbm {

bool IsEnabled() { return FLAGS_qel_kbm_storage_(); }

bool MouseLookActive() { return FLAGS_qel_kbm_storage_() && FLAGS_qel_kbm_mouse_look_storage_(); }

}  // namespace qel::kbm
