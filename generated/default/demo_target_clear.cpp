#include "demo_target_clear.h"

#include "demo_guest_calls.h"
#include "guest_records_resources.h"
#include "guest_records_target_clear.h"

using namespace qel::demo;

// Clear: r3 = device, r4 = rectangle count, r5 = rectangles (0: the whole
// target), r6 = flags, r7 = colour (ARGB). The demo's surfaces hold no
// pixels: it counts the clear and keeps the colour.
PPC_FUNC_IMPL(sub_821340D0) {
  PPC_STORE_U32(kDemoClearCountAddress, PPC_LOAD_U32(kDemoClearCountAddress) + 1);
  PPC_STORE_U32(kDemoClearCountAddress + 4, ctx.r7.u32);
}

// Colour target setter: r3 = device, r4 = target index (0..3), r5 = the
// colour surface (0 unbinds).
PPC_FUNC_IMPL(sub_82137F98) {
  PPC_STORE_U32(ctx.r3.u32 + kClearDeviceColourTargetsOffset + 4 * (ctx.r4.u32 & 3), ctx.r5.u32);
}

// Depth target setter: r3 = device, r4 = the depth surface (0 unbinds). The
// stencil enable (bit 0 of the depth-stencil word) follows the stencil
// request only while a depth target is bound.
PPC_FUNC_IMPL(sub_82137CB8) {
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kClearDeviceDepthTargetOffset, ctx.r4.u32);
  const std::uint32_t word = device + kClearDeviceDepthStencilOffset;
  const std::uint32_t bit = ctx.r4.u32 != 0 ? (PPC_LOAD_U32(device + kClearDeviceStencilRequestOffset) & 1u) : 0u;
  PPC_STORE_U32(word, (PPC_LOAD_U32(word) & ~1u) | bit);
}

namespace qel::demo {

void DemoClearRenderTarget(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t device = kDemoClearDeviceAddress;
  const std::uint32_t surface = PPC_LOAD_U32(kDemoRenderTargetOwnerAddress + 12);
  PPC_STORE_U32(device + kClearDeviceColourTargetsOffset, surface);
  PPC_STORE_U32(device + kClearDeviceScissorOffset, 0);
  PPC_STORE_U8(device + kClearDeviceTargetModeOffset, 0);
  const std::uint32_t viewport[4] = {0, 0, kDemoRenderTargetSide, kDemoRenderTargetSide};
  for (std::uint32_t i = 0; i < 4; ++i) PPC_STORE_U32(device + kClearDeviceViewportOffset + 4 * i, viewport[i]);
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = kClearColourTarget0;
  ctx.r7.u64 = kDemoTargetClearColour;
  ctx.f[1].f64 = 1.0;
  ctx.r9.u64 = 0;
  PPC_CALL_GUEST(kGuestClear, kDemoTargetClearReturn);
}

void DemoClearScene(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t colour_surface,
                    std::uint32_t frame, std::uint32_t argb) {
  const std::uint64_t r3 = ctx.r3.u64;
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = colour_surface;
  PPC_CALL_GUEST(kGuestColourTargetSetter, kDemoSceneClearReturn);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoSceneDepthSurfaceAddress;
  PPC_CALL_GUEST(kGuestDepthTargetSetter, kDemoSceneClearReturn + 8);
  const bool rectangles = frame % kDemoSceneClearRectangleEvery == kDemoSceneClearRectangleEvery - 1;
  // One rectangle: left, top, right, bottom.
  const std::uint32_t rectangle[4] = {16, 16, 272, 144};
  for (std::uint32_t i = 0; i < 4; ++i) PPC_STORE_U32(kDemoSceneClearRectanglesAddress + 4 * i, rectangle[i]);
  ctx.r3.u64 = device;
  ctx.r4.u64 = rectangles ? 1 : 0;
  ctx.r5.u64 = rectangles ? kDemoSceneClearRectanglesAddress : 0;
  ctx.r6.u64 = kClearColourTarget0Depth;
  ctx.r7.u64 = argb;
  ctx.f[1].f64 = kDemoSceneClearDepth;
  ctx.r9.u64 = 0;
  PPC_CALL_GUEST(kGuestClear, kDemoSceneClearReturn + 16);
  ctx.r3.u64 = r3;
}

}  // namespace qel::demo
