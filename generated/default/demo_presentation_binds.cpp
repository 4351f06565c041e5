// The presentation's binds, as the guest's draw code makes them: the mesh's
// vertex buffer on stream 0 (its data address and size at +24 and +28), its
// index buffer and a texture that alternates with the frame, each through
// the device's setter, which retires what the slot held. The stream and
// texture binds are recorded on the command-buffer device too.

#include "demo_presentation_binds.h"

#include "guest_records.h"
#include "guest_records_buffers.h"
#include "guest_records_material.h"
#include "guest_records_presentation_binds.h"
#include "qelvane_pch.h"

namespace qel::demo {

namespace {

// The stream and texture binds of a frame on `device`.
void BindStreamAndTexture(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t buffer,
                          std::uint32_t texture, std::uint32_t return_address) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = buffer;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = kGuestMeshVertexStride;
  ctx.r8.u64 = kDemoPresentationStreamDirty;
  PPC_CALL_GUEST(kGuestStreamSetter, return_address);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoPresentationTextureSlot;
  ctx.r5.u64 = texture;
  ctx.r6.u64 = std::uint64_t{1} << (43 - kDemoPresentationTextureSlot);
  PPC_CALL_GUEST(kGuestTextureSetter, return_address + 4);
}

// The command-buffer device's busy mask and empty queue, and its vertex
// buffer object over the mesh's vertices.
void SetUpCommandDevice(std::uint8_t* base) {
  const std::uint32_t device = kDemoCommandDeviceAddress;
  PPC_STORE_U32(device + kDeviceRetirementMaskOffset, kDemoCommandBusyMask);
  PPC_STORE_U32(device + kDeviceRetirementCursorOffset, kDemoCommandQueueAddress);
  PPC_STORE_U32(device + kDeviceRetirementEndOffset, kDemoCommandQueueAddress + kDemoCommandQueueSize);
  const std::uint32_t buffer = kDemoCommandVertexBufferAddress;
  PPC_STORE_U32(buffer + kVertexBufferAddressOffset,
                PPC_LOAD_U32(kDemoVertexBufferRecordAddress + kVertexBufferAddressOffset));
  PPC_STORE_U32(buffer + kVertexBufferSizeOffset,
                PPC_LOAD_U32(kDemoVertexBufferRecordAddress + kVertexBufferSizeOffset));
  PPC_STORE_U32(buffer, kDemoCommandVertexBufferState);
}

}  // namespace

void BindDemoPresentationResources(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t frame) {
  const std::uint32_t index_buffer = kDemoMeshIndexBufferAddress;
  if (PPC_LOAD_U32(index_buffer) == 0) {
    PPC_STORE_U32(index_buffer, kDemoMeshIndexBufferState);
    PPC_STORE_U32(index_buffer + kDemoMeshIndexBufferData, kDemoMeshIndicesAddress);
    PPC_STORE_U32(index_buffer + kDemoMeshIndexBufferCount, 6);
  }
  if (PPC_LOAD_U32(kDemoCommandVertexBufferAddress) == 0) SetUpCommandDevice(base);
  const std::uint32_t texture = (frame & 1) != 0 ? kDemoMaterialTexture2Address : kDemoMaterialTextureAddress;
  ctx.r3.u64 = device;
  ctx.r4.u64 = index_buffer;
  PPC_CALL_GUEST(kGuestIndexSetter, 0x821A7140);
  BindStreamAndTexture(ctx, base, device, kDemoVertexBufferRecordAddress, texture, 0x821A7144);
  BindStreamAndTexture(ctx, base, kDemoCommandDeviceAddress, kDemoCommandVertexBufferAddress, texture, 0x821A714C);
}

}  // namespace qel::demo
