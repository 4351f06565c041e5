#pragma once

// The demo title's game world routines (demo_game_world.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A8D00);  // game world start
PPC_EXTERN_FUNC(sub_821A8D40);  // game world step
PPC_EXTERN_FUNC(sub_820BB460);  // clSky constructor
PPC_EXTERN_FUNC(sub_820BB3D8);  // clSky destructor
PPC_EXTERN_FUNC(sub_821A8D80);  // a building's death branch
PPC_EXTERN_FUNC(sub_821C5AC0);  // map grid sphere query
PPC_EXTERN_FUNC(sub_820B3B10);  // the query's per-object callback
PPC_EXTERN_FUNC(sub_820D59D0);  // kill
PPC_EXTERN_FUNC(sub_821C0ED8);  // remove
PPC_EXTERN_FUNC(sub_821E9348);  // dynamic cast
PPC_EXTERN_FUNC(sub_820B3818);  // hit
PPC_EXTERN_FUNC(sub_821AD100);  // ground ray
PPC_EXTERN_FUNC(sub_8210FF78);  // explosion
PPC_EXTERN_FUNC(sub_820A0D10);  // name from path
PPC_EXTERN_FUNC(sub_820AFAC0);  // model load
PPC_EXTERN_FUNC(sub_820A0858);  // name release
PPC_EXTERN_FUNC(sub_820D5430);  // health
PPC_EXTERN_FUNC(sub_820D5ED0);  // faction
PPC_EXTERN_FUNC(sub_820D4A00);  // activation
PPC_EXTERN_FUNC(sub_821A6E08);  // create

namespace qel::demo {
// The live sky's model drawn in the title's own frame (its batch bound,
// its pass activated, drawn indexed).
void DrawDemoSky(PPCContext& ctx, std::uint8_t* base, std::uint32_t return_address);
}  // namespace qel::demo
