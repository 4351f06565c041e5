// The demo title's mesh routine: a mesh of its own is drawn on the scene's
// device with the material its caller activated, through its model buffers
// (made at start, before the pool's wrap point), the record's declaration
// and the indexed draw, scissored to the viewport; an instance of the
// retained scene only counts, the native scene drawing those.

#include "demo_guest_calls.h"
#include "demo_mesh_draw.h"
#include "guest_records.h"
#include "guest_records_declarations.h"
#include "guest_records_mesh_draw.h"
#include "guest_records_model_buffers.h"
#include "guest_records_view_draws.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kFrameSize = 0x60;
constexpr std::uint32_t kDirtyStream = 0x1000;
// The device's viewport words {x, y, width, height, ...} and after them its
// scissor rectangle {left, top, right, bottom}.
constexpr std::uint32_t kDeviceViewportWords = 0x3058;
constexpr std::uint32_t kDeviceScissorWords = kDeviceViewportWords + 24;

void BuildBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t record) {
  const std::uint32_t stride = PPC_LOAD_U32(record + kMeshRecordVerticesOffset + 8);
  if (stride == 0) return;
  ctx.r3.u64 = kMeshDrawVertexBufferAddress;
  ctx.r4.u64 = PPC_LOAD_U32(record + kMeshRecordVerticesOffset);
  ctx.r5.u64 = stride;
  ctx.r6.u64 = PPC_LOAD_U32(record + kMeshRecordVerticesOffset + 4) / stride;
  PPC_CALL_GUEST(kGuestModelVertexConstructor, 0x821A51B0);
  ctx.r3.u64 = kMeshDrawIndexBufferAddress;
  ctx.r4.u64 = PPC_LOAD_U32(record + kMeshRecordIndicesOffset);
  ctx.r5.u64 = PPC_LOAD_U32(record + kMeshRecordIndicesOffset + 4);
  PPC_CALL_GUEST(kGuestModelIndexConstructor, 0x821A51B4);
  PPC_STORE_U32(kMeshDrawBuiltRecordAddress, record);
}

// The scissor rectangle the viewport covers, for frames that scissor.
void ScissorToViewport(std::uint8_t* base, std::uint32_t device) {
  const std::uint32_t x = PPC_LOAD_U32(device + kDeviceViewportWords);
  const std::uint32_t y = PPC_LOAD_U32(device + kDeviceViewportWords + 4);
  PPC_STORE_U32(device + kDeviceScissorWords, x);
  PPC_STORE_U32(device + kDeviceScissorWords + 4, y);
  PPC_STORE_U32(device + kDeviceScissorWords + 8, x + PPC_LOAD_U32(device + kDeviceViewportWords + 8));
  PPC_STORE_U32(device + kDeviceScissorWords + 12, y + PPC_LOAD_U32(device + kDeviceViewportWords + 12));
}

}  // namespace

void qel::demo::BindDemoMesh(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t declaration,
                             std::uint32_t return_address) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = kMeshDrawVertexBufferAddress;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = kGuestMeshVertexStride;
  ctx.r8.u64 = kDirtyStream;
  PPC_CALL_GUEST(kGuestViewStreamSetter, return_address);
  ctx.r3.u64 = device;
  ctx.r4.u64 = declaration;
  PPC_CALL_GUEST(kGuestViewDeclarationSetter, return_address + 4);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kMeshDrawIndexBufferAddress;
  PPC_CALL_GUEST(kGuestViewIndexSetter, return_address + 8);
}

void qel::demo::DrawDemoMesh(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t primitive,
                             std::uint32_t return_address) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = primitive;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = PPC_LOAD_U32(kDemoMeshRecordAddress + kMeshRecordIndicesOffset + 4);
  PPC_CALL_GUEST(kGuestViewIndexedDraw, return_address);
}

// Mesh draw: r3 = scene manager, r4 = mesh record, r5 = instance table (0
// for a mesh of its own), r6 = instance. Counts the draw.
PPC_FUNC_IMPL(sub_821A5180) {
  const std::uint32_t scene = ctx.r3.u32;
  const std::uint32_t record = ctx.r4.u32;
  AddToU32(base, record + kMeshRecordDrawsOffset, 1);
  if (ctx.r5.u32 != 0) return;
  const std::uint32_t device = PPC_LOAD_U32(scene + kSceneDeviceOffset);
  if (device == 0 || PPC_LOAD_U32(kDemoLoadDeclarationAddress) == 0) return;
  if (PPC_LOAD_U32(kMeshDrawBuiltRecordAddress) != record ||
      PPC_LOAD_U32(kMeshDrawVertexBufferAddress + kModelBufferData) == 0 ||
      PPC_LOAD_U32(kMeshDrawIndexBufferAddress + kModelBufferData) == 0) {
    return;
  }
  EnterFrame(ctx, base, kFrameSize);
  ScissorToViewport(base, device);
  BindDemoMesh(ctx, base, device, PPC_LOAD_U32(kDemoLoadDeclarationAddress), 0x821A51B8);
  DrawDemoMesh(ctx, base, device, 4, 0x821A51C4);
  LeaveFrame(ctx, base, kFrameSize);
}

void qel::demo::StartDemoMesh(PPCContext& ctx, std::uint8_t* base) {
  EnterFrame(ctx, base, kFrameSize);
  BuildBuffers(ctx, base, kDemoMeshRecordAddress);
  LeaveFrame(ctx, base, kFrameSize);
}

void qel::demo::RewriteDemoMeshVertices(PPCContext& ctx, std::uint8_t* base, std::uint32_t source,
                                        std::uint32_t bytes, std::uint32_t return_address) {
  const std::uint32_t data = PPC_LOAD_U32(kMeshDrawVertexBufferAddress + kModelBufferData);
  if (data == 0 || bytes > PPC_LOAD_U32(kMeshDrawVertexBufferAddress + kModelBufferVertexBytes)) return;
  ctx.r3.u64 = data;
  ctx.r4.u64 = source;
  ctx.r5.u64 = bytes;
  PPC_CALL_GUEST(kGuestModelBufferCopyRoutine, return_address);
}
