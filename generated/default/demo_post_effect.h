#pragma once

// The demo title's post effect, created at start (demo_post_effect.cpp).

#include <cstdint>

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_820B0B80);  // finish stage (demo_post_chain.cpp)
PPC_EXTERN_FUNC(sub_820B09B0);  // post chain loop
PPC_EXTERN_FUNC(sub_821A8F20);  // bloom quad
PPC_EXTERN_FUNC(sub_821A79B8);  // 2D quad
PPC_EXTERN_FUNC(sub_821BCD58);  // effect vector setter
PPC_EXTERN_FUNC(sub_821BCE98);  // effect texture setter
PPC_EXTERN_FUNC(sub_821BCF28);  // effect sampler setter

namespace qel::demo {

// With `name_shaders` the post owner's techniques name the effect's handles.
void StartDemoPostEffect(PPCContext& ctx, std::uint8_t* base, bool name_shaders);
// The finish stage's 2D object and its switch (demo_post_chain.cpp).
void WriteDemoPostChainRecords(std::uint8_t* base, bool enabled);
// The finish stage of the frame: r3 = post owner (demo_post_chain.cpp).
void DemoFinishStage(PPCContext& ctx, std::uint8_t* base);

// The frame's output post ran (the presentation's); the last HUD phase
// runs it when nothing else did (a frame whose native post drew it).
inline constexpr std::uint32_t kDemoOutputPostedAddress = 0x82097200;
inline constexpr std::uint32_t kDemoOutputPostedSize = 4;

}  // namespace qel::demo
