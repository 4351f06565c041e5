#pragma once

// The demo title's static world walk (demo_world_walk.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_820B4038);  // gather of one object list for one view
PPC_EXTERN_FUNC(sub_820B4310);  // world dispatch
PPC_EXTERN_FUNC(sub_821C0C00);  // depth-bucket insert
PPC_EXTERN_FUNC(sub_821C3BB8);  // group iteration
PPC_EXTERN_FUNC(sub_821C61D8);  // tree traversal
PPC_EXTERN_FUNC(sub_821D96D8);  // scene queue of one group
PPC_EXTERN_FUNC(sub_821B0198);  // view-space transform of a box centre
PPC_EXTERN_FUNC(sub_821C3070);  // sphere class
PPC_EXTERN_FUNC(sub_821C3178);  // axis-aligned box class
PPC_EXTERN_FUNC(sub_821C33E8);  // oriented box class
PPC_EXTERN_FUNC(sub_821A9600);  // demo: one walk from the render object's draw

namespace qel::demo {
// Lays the walk world out once, its queue source in its second cell.
void StartDemoWorldWalk(PPCContext& ctx, std::uint8_t* base);
}  // namespace qel::demo
