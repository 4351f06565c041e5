#pragma once

// Until the frame hooks exist, three small overrides of the engine's step
// routines make the calls the diagnostics need of them: the engine and
// render-helper threads' scheduling quality, the engine region scopes and
// their calibration, the engine-thread marker and the running-helper count.
// The frame hooks replace them.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kEngineStepDispatchAddress = 0x821A4BA0;
inline constexpr std::uint32_t kBetweenFrameStepAddress = 0x821A4DE8;
inline constexpr std::uint32_t kRenderHelperAddress = 0x821A5080;

// Installs the three; false (logged by the installer) when one has no
// slot. UI thread at start-up, once the function table exists.
bool InstallEngineStepSeams();

}  // namespace qel::native
