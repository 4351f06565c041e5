#pragma once

// The guest's render-object lifecycle, recorded into the render registry
// for its tick: the base constructor (a birth once it returns), the
// destructor (a death before it runs, while the object is intact) and the
// update-subscription setter (subscribe for state 1, else unsubscribe,
// once it returns). Each runs the translated routine itself; with the
// registry, the full-frame option and the full_frame gate all off it only
// runs it. Guest threads.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kRenderObjectConstructAddress = 0x821C2090;
inline constexpr std::uint32_t kRenderObjectReleaseAddress = 0x821C1FE8;
inline constexpr std::uint32_t kRenderObjectStateSetAddress = 0x821C0D70;

void ObserveRenderObjectConstruction(PPCContext& ctx, std::uint8_t* base);
void ObserveRenderObjectRelease(PPCContext& ctx, std::uint8_t* base);
void ObserveRenderObjectStateSet(PPCContext& ctx, std::uint8_t* base);

// True when the three took their table slots. UI thread at start-up.
bool InstallRenderObjectOverrides();

// Whether the overrides record (the registry's own rule).
bool RenderObjectEventsOn();

}  // namespace qel::native
