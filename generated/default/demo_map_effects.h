#pragma once

// The demo title's map-effect list walk, its effect object manager and the
// effect draws, some of which count an effect's state as they draw it
// (demo_map_effects.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_820B35A0);  // demo: map-effect list walk, r4 list, r5 view
PPC_EXTERN_FUNC(sub_82176708);  // demo: effect lifetime step (+0x128 down, +0x12C phase)
PPC_EXTERN_FUNC(sub_8217C4A0);  // demo: quad list draw, counting +0x264 down
PPC_EXTERN_FUNC(sub_8218ED68);  // demo: effect burst step (+0x44 up)
PPC_EXTERN_FUNC(sub_820B3700);  // demo: effect object manager's gather (world method)
PPC_EXTERN_FUNC(sub_820B3740);  // demo: draw of an effect class no builder knows
PPC_EXTERN_FUNC(sub_8211D250);  // demo: particle emitter draw
PPC_EXTERN_FUNC(sub_8211E7A0);  // demo: strip draw
PPC_EXTERN_FUNC(sub_821897A8);  // demo: segment list draw
