#pragma once

// The guest's model render routine and its skinning palette routines:
// every model drawn is shown to the model publication observer and offered
// to the hooked model pass (the guest draws it when the pass declines); in
// the unlocked render loop each model's pose is blended between simulation
// ticks and the guest's palette writers store the blended pose instead of
// the simulated one. The palette builder reports its pose vectors to the
// between-frame step's pose collection.

#include <cstdint>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestModelRender = 0x821C9C20;
inline constexpr std::uint32_t kGuestPaletteWriter = 0x821A1738;
inline constexpr std::uint32_t kGuestMatrixWriter = 0x821A17D8;
inline constexpr std::uint32_t kGuestPaletteBuilder = 0x821C9478;

// The pass for one model; false when it is off for the run (after its
// first failure) or declined. A failure after the pass recorded the model
// switches the pass off and still reports the model drawn.
bool TryNativeModelPass(PPCContext& ctx, std::uint8_t* base, const std::vector<NativePoseMatrix>* poses,
                        bool interpolated, bool render_dependent);

// Palette writes refused before the guest call (their guest routine ran
// alone). Any thread.
std::uint64_t NativePaletteWriteRefusalsForTest();

// The four overrides; false (logged) when one has no table slot.
bool InstallModelRenderOverrides();

// For tests: the pass may run again, the refusal count starts again.
void ResetModelRenderOverridesForTest();

}  // namespace qel::native
