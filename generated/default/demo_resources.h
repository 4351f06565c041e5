#pragma once

// The demo title's GPU resources: at start a shader set, a DDS import, an
// allocation, device surfaces, a copy-kind render target and the engine's
// resource initialisation with its device; each frame a begin, a clear and
// an end of the target; at exit their release.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

void DemoResourcesStart(PPCContext& ctx, std::uint8_t* base);
void DemoResourcesFrame(PPCContext& ctx, std::uint8_t* base);
void DemoResourcesEnd(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_820AB2F8);  // shader owner release
PPC_EXTERN_FUNC(sub_82134220);  // resource release
PPC_EXTERN_FUNC(sub_82135418);  // blend factor setter
PPC_EXTERN_FUNC(sub_82139638);  // render-state block allocation
PPC_EXTERN_FUNC(sub_82139760);  // render-state release
PPC_EXTERN_FUNC(sub_82139A40);  // engine resource initialisation
PPC_EXTERN_FUNC(sub_8213B730);  // texture allocation
PPC_EXTERN_FUNC(sub_8213B850);  // device surface allocation
PPC_EXTERN_FUNC(sub_821B6880);  // shader set creation
PPC_EXTERN_FUNC(sub_821B8828);  // render target begin
PPC_EXTERN_FUNC(sub_821B88B0);  // render target end
PPC_EXTERN_FUNC(sub_821B8C30);  // render target registration
PPC_EXTERN_FUNC(sub_821FFB38);  // 2D texture upload
PPC_EXTERN_FUNC(sub_82201458);  // texture import
