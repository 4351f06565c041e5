#pragma once

// The engine's pacing on a host clock in place of the console's vertical
// blank: the setup (no vblank callback), the heartbeat at the end of every
// engine-loop iteration (paced, free-running with qel_native_unlock_framerate,
// deterministic for the exactness gate; holds the engine while the settings
// menu asks for a pause) and the tick refresh before the guest reads the
// tick. Native when qel_native_host or the host gate is on; otherwise each
// only runs the guest routine.

#include <cstdint>

#include "native_graphics/hooks/frame/native_pacing_clock.h"

namespace qel::native {

inline constexpr std::uint32_t kPacingSetupAddress = 0x821BEBF0;
inline constexpr std::uint32_t kHeartbeatAddress = 0x821BEAB0;
inline constexpr std::uint32_t kTickRefreshAddress = 0x821BEB38;
inline constexpr std::uint32_t kPerformanceCounterReadAddress = 0x821FAC28;
// The engine loop's heartbeat call returns here.
inline constexpr std::uint32_t kHeartbeatFromEngineLoop = 0x821A6894;
inline constexpr std::uint32_t kEngineTickAddress = 0x8257C300;
inline constexpr std::uint32_t kEngineLastStepTickAddress = 0x8257C308;
inline constexpr std::uint32_t kPacingObjectTypeWord = 0x82019918;

// Installs the three; false (logged) when one has no slot. UI thread at
// start-up.
bool InstallEnginePacingOverrides();

// For tests: the engine clock as the setup left it (read under the pacing
// lock), and a state as before any setup.
NativePacingClock EnginePacingClockForTest();
void ResetEnginePacingForTest();

}  // namespace qel::native
