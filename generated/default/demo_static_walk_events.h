#pragma once

// The demo world's structure events, owner teardown and visibility refreshes
// (guest_records_static_walk_events.h), made from its world step.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// Each world step refreshes the source's visibility both ways; every 300
// steps the world's structure changes (a cell rebuilt, the change chain),
// an owner is torn down, the rock is registered or removed in turn and
// "Demo static walk: step N, structure events E, untagged cells C, owner
// teardowns T, visibility refreshes V, rocks registered R, removed M" is
// printed.
void DemoStaticWalkEvents(PPCContext& ctx, std::uint8_t* base, std::uint32_t step);

// At the world's end: a registered rock is removed.
void DemoStaticWalkEnd(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_820B5F38);  // owner teardown of what the options made
PPC_EXTERN_FUNC(sub_821BEF10);  // source visibility from its bounds
PPC_EXTERN_FUNC(sub_821C0B88);  // source visibility
PPC_EXTERN_FUNC(sub_821C49A0);  // structure change, last
PPC_EXTERN_FUNC(sub_821C5488);  // structure change, inner
PPC_EXTERN_FUNC(sub_821C5730);  // structure change
PPC_EXTERN_FUNC(sub_821C7740);  // cell rebuild
PPC_EXTERN_FUNC(sub_820BAF98);  // rock registration
PPC_EXTERN_FUNC(sub_820BB208);  // rock removal
