#pragma once

// The engine-side spine of the frame loop: the step dispatch override
// (the heartbeat's grant decides the steps for the main loop's call, the
// console's step pump and the exactness gate bracket the guest
// simulation, the loop trace, region 0 and hook timing measure it), and
// six overrides that only time a guest render routine as a hook phase.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kStepDispatchAddress = 0x821A4BA0;
// The engine loop's step-dispatch call returns here.
inline constexpr std::uint32_t kStepDispatchFromEngineLoop = 0x821A65D8;

struct TimedRenderRoutine {
  std::uint32_t address;
  int phase;
};
inline constexpr TimedRenderRoutine kTimedRenderRoutines[] = {
    {0x821A3BA0, 70}, {0x821B2C28, 72}, {0x820D3FD0, 73}, {0x821BE9D8, 74}, {0x8216DA80, 81}, {0x820A6978, 82}};

// Installs the step dispatch and the six timing overrides; false (logged)
// when one has no slot. UI thread at start-up.
bool InstallEngineStepDispatch();

}  // namespace qel::native
