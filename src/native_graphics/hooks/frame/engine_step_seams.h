#pragma once

// Until the between-frame step's own hook exists, a small override of it
// makes the calls the diagnostics need: the engine-thread marker and the
// transition region with its calibration. The step dispatch and the render
// helper have overrides of their own (engine_step_dispatch.h,
// native_render_helper.h).

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kBetweenFrameStepAddress = 0x821A4DE8;

// Installs it; false (logged by the installer) when it has no slot. UI
// thread at start-up, once the function table exists.
bool InstallEngineStepSeams();

}  // namespace qel::native
