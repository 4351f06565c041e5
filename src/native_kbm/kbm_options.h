#pragma once

// The keyboard-and-mouse options (qel_kbm*) and the switches read from them.

#include <cstdint>

#include "kuv/cvar_define.h"

KUV_DECLARE_bool(qel_kbm);
KUV_DECLARE_bool(qel_kbm_mouse_look);
KUV_DECLARE_double(qel_kbm_sensitivity);
KUV_DECLARE_bool(qel_kbm_invert_y);
KUV_DECLARE_int32(qel_kbm_trace);
KUV_DECLARE_int32(qel_kbm_test_counts);
KUV_DECLARE_bool(qel_kbm_test_forward);
KUV_DECLARE_int32(qel_kbm_test_sweep);

namespace qel::kbm {

bool IsEnabled();
// Keyboard and mouse on, and mouse look on.
bool MouseLookActive();

}  // namespace qel::kbm
