#pragma once

// The demo title's static world routines (demo_scene_world.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A1628);  // list link
PPC_EXTERN_FUNC(sub_821A1678);  // list unlink
PPC_EXTERN_FUNC(sub_821C4EB8);  // cell initialiser
PPC_EXTERN_FUNC(sub_821C5D28);  // cell initialiser with the list's end marker
PPC_EXTERN_FUNC(sub_820B4250);  // world producer
PPC_EXTERN_FUNC(sub_820B5FA8);  // owner teardown
PPC_EXTERN_FUNC(sub_820B33B0);  // source update
PPC_EXTERN_FUNC(sub_820B2AC0);  // source part update
PPC_EXTERN_FUNC(sub_820B2DF8);  // source transform
PPC_EXTERN_FUNC(sub_820B2870);  // source removal
PPC_EXTERN_FUNC(sub_821A8600);  // demo world start
PPC_EXTERN_FUNC(sub_821A8640);  // demo world step
PPC_EXTERN_FUNC(sub_821A8680);  // demo world end
