#pragma once

#include "qelvane_pch.h"

// The skeletal update and what it calls, and the between-frame skeletal
// step that runs it for the two animated objects.
PPC_EXTERN_FUNC(sub_8210B4E8);  // skeletal update, r3 = object
PPC_EXTERN_FUNC(sub_821C8198);  // 4x4 multiply, r3 = out, r4 = a, r5 = b
PPC_EXTERN_FUNC(sub_821CE848);  // animation slot evaluation, r3 = slot
PPC_EXTERN_FUNC(sub_821D1688);  // hierarchy propagation, r3 = node, r4 = parent world

namespace qel::demo {
// Updates both animated objects.
void RunDemoSkeletalStep(PPCContext& ctx, std::uint8_t* base);
}  // namespace qel::demo
