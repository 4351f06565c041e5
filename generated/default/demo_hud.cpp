// The demo title's HUD, drawn by its output post over the finished scene as
// the title's interface does: the XUI declaration and shaders bound through
// the device's setters with the depth and culling off and a viewport of its own, the registers through the upload routines, then one
// immediate draw of the bar's two triangles.

#include "demo_guest_calls.h"
#include "demo_hud.h"
#include "demo_material.h"
#include "guest_records_declarations.h"
#include "guest_records_full_scene.h"
#include "guest_records_hud.h"
#include "guest_records_middleware.h"
#include "guest_records_ui_draws.h"

namespace qel::demo {
namespace {

void WriteHudRecords(std::uint8_t* base) {
  BigEndianWriter list = GuestRecordWriter(base, kDemoHudDeclarationListAddress, 2 * kDeclarationElementBytes);
  list.U16(0).U16(0).U32(kUtilityTwoFloats).U8(0).U8(0).U8(0).U8(0);
  list.U16(kDeclarationEndStream).U16(0).U32(0).U8(0).U8(0).U8(0).U8(0);
  const std::vector<std::uint8_t> registers = XuiRegisterBlock();
  GuestRecordWriter(base, kDemoHudVertexRegistersAddress, 192).Bytes(registers);
  GuestRecordWriter(base, kDemoHudBiasRegisterAddress, 16).Bytes(XuiBiasRegister(0.0f));
  GuestRecordWriter(base, kDemoHudPixelRegistersAddress, 32)
      .Bytes(GuestRegisterBytes({{kHudBarColour[0], kHudBarColour[1], kHudBarColour[2], kHudBarColour[3]}, {1, 1, 1, 1}}));
  GuestRecordWriter(base, kDemoHudVerticesAddress, kHudVertexCount * kHudVertexStride)
      .Bytes(GuestPoints({{kHudBarLeft, kHudBarTop},
                          {kHudBarRight, kHudBarTop},
                          {kHudBarLeft, kHudBarBottom},
                          {kHudBarRight, kHudBarTop},
                          {kHudBarRight, kHudBarBottom},
                          {kHudBarLeft, kHudBarBottom}},
                         false));
  GuestRecordWriter(base, kDemoHudViewportAddress, 4 * kHudViewportWords)
      .U32(0)
      .U32(0)
      .U32(1280)
      .U32(720)
      .F32(0.0f)
      .F32(1.0f);
}

void SetViewport(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t viewport,
                 std::uint32_t call) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = viewport;
  PPC_CALL_GUEST(kGuestHudViewportSetter, call);
}

}  // namespace

void DemoDrawHud(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  const std::uint32_t vertex_shader = PPC_LOAD_U32(kDemoMiddlewareHandlesAddress + 4 * kHudVertexShaderHandleIndex);
  const std::uint32_t pixel_shader = PPC_LOAD_U32(kDemoMiddlewareHandlesAddress + 4 * kHudSolidShaderHandleIndex);
  if (device == 0 || vertex_shader == 0 || pixel_shader == 0) return;
  const std::uint64_t return_address = ctx.lr;
  std::uint32_t call = kDemoHudCallsReturn;
  if (PPC_LOAD_U32(kDemoHudDeclarationWordAddress) == 0) {
    WriteHudRecords(base);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoHudDeclarationListAddress;
    PPC_CALL_GUEST(kGuestDeclarationCreate, call);
    PPC_STORE_U32(kDemoHudDeclarationWordAddress, ctx.r3.u32);
  }
  const std::uint32_t declaration = PPC_LOAD_U32(kDemoHudDeclarationWordAddress);
  if (declaration == 0) {
    ctx.lr = return_address;
    return;
  }
  for (std::uint32_t word = 0; word < kHudViewportWords; ++word) {
    PPC_STORE_U32(kDemoHudSavedViewportAddress + 4 * word, PPC_LOAD_U32(device + kDeviceViewportBlockOffset + 4 * word));
  }
  SetViewport(ctx, base, device, kDemoHudViewportAddress, call + 40);
  const std::uint32_t depth_control = PPC_LOAD_U32(device + kHudDepthControlOffset);
  ctx.r3.u64 = device;
  ctx.r4.u64 = depth_control & ~kHudDepthOffBits;
  PPC_CALL_GUEST(kGuestHudDepthControlSetter, call + 32);
  const std::uint32_t raster_control = PPC_LOAD_U32(device + kHudRasterControlOffset);
  ctx.r3.u64 = device;
  ctx.r4.u64 = raster_control & ~kHudCullBits;
  PPC_CALL_GUEST(kGuestHudRasterSetter, call + 48);
  ctx.r3.u64 = device;
  ctx.r4.u64 = declaration;
  PPC_CALL_GUEST(kGuestHudDeclarationSetter, call + 4);
  ctx.r3.u64 = device;
  ctx.r4.u64 = vertex_shader;
  PPC_CALL_GUEST(kGuestHudVertexShaderSetter, call + 8);
  ctx.r3.u64 = device;
  ctx.r4.u64 = pixel_shader;
  PPC_CALL_GUEST(kGuestHudPixelShaderSetter, call + 12);
  UploadDemoConstants(ctx, base, device, kGuestHudVertexUpload, call + 16, 0, kDemoHudVertexRegistersAddress, 12);
  UploadDemoConstants(ctx, base, device, kGuestHudVertexUpload, call + 20, 255, kDemoHudBiasRegisterAddress, 1);
  UploadDemoConstants(ctx, base, device, kGuestHudPixelUpload, call + 24, 0, kDemoHudPixelRegistersAddress, 2);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kHudTriangleList;
  ctx.r5.u64 = kHudVertexCount;
  ctx.r6.u64 = kDemoHudVerticesAddress;
  ctx.r7.u64 = kHudVertexStride;
  PPC_CALL_GUEST(kGuestImmediateDraw, call + 28);
  ctx.r3.u64 = device;
  ctx.r4.u64 = depth_control;
  PPC_CALL_GUEST(kGuestHudDepthControlSetter, call + 36);
  ctx.r3.u64 = device;
  ctx.r4.u64 = raster_control;
  PPC_CALL_GUEST(kGuestHudRasterSetter, call + 52);
  SetViewport(ctx, base, device, kDemoHudSavedViewportAddress, call + 44);
  ctx.lr = return_address;
}

}  // namespace qel::demo
