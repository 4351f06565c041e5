// The presentation's binds, as the guest's draw code makes them: the mesh's
// vertex buffer on stream 0 (its data address and size at +24 and +28), its
// index buffer and a texture that alternates with the frame, each through
// the device's setter, which retires what the slot held.

#include "demo_presentation_binds.h"

#include "guest_records.h"
#include "guest_records_buffers.h"
#include "guest_records_material.h"
#include "guest_records_presentation_binds.h"
#include "qelvane_pch.h"

namespace qel::demo {

void BindDemoPresentationResources(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t frame) {
  const std::uint32_t index_buffer = kDemoMeshIndexBufferAddress;
  if (PPC_LOAD_U32(index_buffer) == 0) {
    PPC_STORE_U32(index_buffer, kDemoMeshIndexBufferState);
    PPC_STORE_U32(index_buffer + kDemoMeshIndexBufferData, kDemoMeshIndicesAddress);
    PPC_STORE_U32(index_buffer + kDemoMeshIndexBufferCount, 6);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = kDemoVertexBufferRecordAddress;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = kGuestMeshVertexStride;
  ctx.r8.u64 = kDemoPresentationStreamDirty;
  PPC_CALL_GUEST(kGuestStreamSetter, 0x821A7140);
  ctx.r3.u64 = device;
  ctx.r4.u64 = index_buffer;
  PPC_CALL_GUEST(kGuestIndexSetter, 0x821A7144);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoPresentationTextureSlot;
  ctx.r5.u64 = (frame & 1) != 0 ? kDemoMaterialTexture2Address : kDemoMaterialTextureAddress;
  ctx.r6.u64 = std::uint64_t{1} << (43 - kDemoPresentationTextureSlot);
  PPC_CALL_GUEST(kGuestTextureSetter, 0x821A7148);
}

}  // namespace qel::demo
