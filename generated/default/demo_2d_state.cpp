/*
 * Runs the demo's 2D device changes as guest calls: each helper loads its arguments from r3 upward
 * and calls a guest address under the return address its caller supplies. SetDemo2dState hands
 * back a Demo2dState, which the caller holds through its draws and passes to RestoreDemo2dState.
 * That struct carries the control words by value but the viewport only as a guest address, so the
 * record there must stay intact until the restore.
 */
#include "demo_2d_state.h"

#include "guest_records_declarations.h"
#include "guest_records_full_scene.h"
#include "guest_records_hud.h"

namespace qel::demo {

void SetDeviceWord(PPCContext& ctx, std::uint8_t* base, std::uint32_t setter, std::uint32_t device, std::uint32_t value,
                   std::uint32_t call) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = value;
  PPC_CALL_GUEST(setter, call);
}

void DrawImmediate(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t primitive,
                   std::uint32_t count, std::uint32_t vertices, std::uint32_t stride, std::uint32_t call) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = primitive;
  ctx.r5.u64 = count;
  ctx.r6.u64 = vertices;
  ctx.r7.u64 = stride;
  PPC_CALL_GUEST(kGuestImmediateDraw, call);
}

std::uint32_t DemoDeclarationOnce(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t word,
                                  std::uint32_t record, std::uint32_t list, std::uint32_t call) {
  // Zero in the guest word means not yet initialised. Once it is set, later calls skip the guest
  // call and ignore record and list.
  if (PPC_LOAD_U32(word) == 0) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = record;
    ctx.r5.u64 = list;
    PPC_CALL_GUEST(kGuestDeclarationInitialize, call);
    PPC_STORE_U32(word, record);
  }
  return PPC_LOAD_U32(word);
}

Demo2dState SetDemo2dState(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t saved_viewport,
                           std::uint32_t viewport, std::uint32_t blend, std::uint32_t write_enables,
                           const Demo2dStateCalls& calls) {
  // Copied before the setter below runs, since that call replaces the viewport.
  for (std::uint32_t word = 0; word < kHudViewportWords; ++word) {
    PPC_STORE_U32(saved_viewport + 4 * word, PPC_LOAD_U32(device + kDeviceViewportBlockOffset + 4 * word));
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = viewport;
  PPC_CALL_GUEST(kGuestHudViewportSetter, calls.viewport);
  Demo2dState state;
  state.device = device;
  state.saved_viewport = saved_viewport;
  // These four must be read ahead of their setters, or the restore would give back the 2D values.
  state.depth_control = PPC_LOAD_U32(device + kHudDepthControlOffset);
  state.raster_control = PPC_LOAD_U32(device + kHudRasterControlOffset);
  state.blend_control = PPC_LOAD_U32(device + kHudBlendControlOffset);
  state.write_enables = PPC_LOAD_U32(device + kHudWriteEnableRequestOffset);
  // Depth and raster clear only the masked bits of the word just read and keep the rest, while
  // blend and write enables are replaced whole by the caller's values.
  SetDeviceWord(ctx, base, kGuestHudDepthControlSetter, device, state.depth_control & ~kHudDepthOffBits, calls.depth);
  SetDeviceWord(ctx, base, kGuestHudRasterSetter, device, state.raster_control & ~kHudCullBits, calls.raster);
  SetDeviceWord(ctx, base, kGuestHudBlendSetter, device, blend, calls.blend);
  SetDeviceWord(ctx, base, kGuestHudWriteEnableSetter, device, write_enables, calls.write_enables);
  return state;
}

void RestoreDemo2dState(PPCContext& ctx, std::uint8_t* base, const Demo2dState& state, const Demo2dStateCalls& calls) {
  const std::uint32_t device = state.device;
  SetDeviceWord(ctx, base, kGuestHudWriteEnableSetter, device, state.write_enables, calls.write_enables);
  SetDeviceWord(ctx, base, kGuestHudBlendSetter, device, state.blend_control, calls.blend);
  SetDeviceWord(ctx, base, kGuestHudRasterSetter, device, state.raster_control, calls.raster);
  SetDeviceWord(ctx, base, kGuestHudDepthControlSetter, device, state.depth_control, calls.depth);
  // r3 is loaded again because it is also the return register, so a setter may have changed it.
  ctx.r3.u64 = device;
  ctx.r4.u64 = state.saved_viewport;
  PPC_CALL_GUEST(kGuestHudViewportSetter, calls.viewport);
}

}  // namespace qel::demo
