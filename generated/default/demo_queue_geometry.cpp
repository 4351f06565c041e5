// The demo title's scene queue groups get buffers of their own: the
// routine lays out each group's quad, builds the buffer objects of its
// geometry record through the guest's model buffer constructors (in the
// physical pool) and hands the groups to the static-group producer, as the
// engine does for its static groups, so that the groups' geometry is known
// before the first preload that sees them; the scene world's static box is
// built the same way. Once a run the first group's vertices are copied into
// its buffer again.

#include "demo_guest_calls.h"
#include "demo_queue_geometry.h"
#include "guest_records_model_buffers.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_queue_variant.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_registry_model_buffers.h"
#include "guest_records_tinted_models.h"
#include "guest_records_walk_groups.h"

using namespace qel::demo;

// Called once, after the scene queues are laid out.
PPC_FUNC_IMPL(sub_821A9C00) {
  EnterFrame(ctx, base, 0x60);
  WriteDemoQueueGeometry(GuestPoker(base));
  WriteDemoQueueShaderChains(GuestPoker(base));
  WriteDemoScissorGroupState(GuestPoker(base));
  for (std::uint32_t g = 0; g < kQueueGeometryGroups; ++g) {
    const std::uint32_t geometry = kSceneQueueGeometry[g];
    ctx.r3.u64 = geometry + 4;
    ctx.r4.u64 = kQueueGeometryVerticesAddress[g];
    ctx.r5.u64 = kGuestMeshVertexStride;
    ctx.r6.u64 = kQueueGeometryVertexCount;
    PPC_CALL_GUEST(kGuestModelVertexConstructor, 0x821A9C04 + 8 * g);
    ctx.r3.u64 = geometry + kGeometryIndexBuffer;
    ctx.r4.u64 = kQueueGeometryIndicesAddress[g];
    ctx.r5.u64 = kQueueGeometryIndices;
    PPC_CALL_GUEST(kGuestModelIndexConstructor, 0x821A9C08 + 8 * g);
  }
  WriteDemoVariantGroupBlock(GuestPoker(base));
  // The scene world's static box, whose group the between-frame step
  // publishes from its first frame.
  BuildDemoBoxBuffers(ctx, base, kDemoStaticGroupsAddress + kStaticGroupGeometry, 0x821A9C30);
  for (std::uint32_t m = 0; m < kDemoRegistryModelStorages.size(); ++m) {
    BuildDemoRegistryModelBuffers(ctx, base, kDemoRegistryModelStorages[m], 0x821A9C40 + 8 * m);
  }
  // The tinted box's, which the bit, the person and its weapon draw.
  BuildDemoRegistryModelBuffers(ctx, base, kDemoTintModelStorage, 0x821A9C60);
  // The groups' and models' buffers stay for the run: the pool wraps past
  // them.
  PPC_STORE_U32(kModelBufferPoolWrap, PPC_LOAD_U32(kModelBufferPoolCursor));
  ctx.r3.u64 = kQueueGeometryBlocksAddress;
  ctx.r4.u64 = kQueueGeometryGroups;
  PPC_CALL_GUEST(kGuestStaticGroupsPublish, 0x821A9C10);
  ctx.r3.u64 = kVariantBlock;
  ctx.r4.u64 = 1;
  PPC_CALL_GUEST(kGuestStaticGroupsPublish, 0x821A9C14);
  LeaveFrame(ctx, base, 0x60);
}

namespace qel::demo {

void BuildDemoRegistryModelBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t storage,
                                   std::uint32_t return_address) {
  UseDemoBoxDeclaration(GuestPoker(base), storage);
  BuildDemoBoxBuffers(ctx, base, DemoRegistryModelBatch(storage), return_address);
  AddToU32(base, kDemoRegistryModelBuffersState, 1);
}

void BuildDemoBoxBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t batch, std::uint32_t return_address) {
  ctx.r3.u64 = batch + 4;
  ctx.r4.u64 = kDemoBoxVerticesAddress;
  ctx.r5.u64 = kGuestBoxVertexStride;
  ctx.r6.u64 = kGuestBoxVertexCount;
  PPC_CALL_GUEST(kGuestModelVertexConstructor, return_address);
  ctx.r3.u64 = batch + 84;
  ctx.r4.u64 = kDemoBoxIndicesAddress;
  ctx.r5.u64 = kGuestBoxIndexCount;
  PPC_CALL_GUEST(kGuestModelIndexConstructor, return_address + 4);
}

void StepDemoQueueGeometry(PPCContext& ctx, std::uint8_t* base, std::uint32_t frame) {
  if (frame != kQueueGeometryRewriteFrame) return;
  const std::uint32_t data = PPC_LOAD_U32(kSceneQueueGeometry[0] + 4 + kModelBufferData);
  if (data == 0) return;
  ctx.r3.u64 = data;
  ctx.r4.u64 = kQueueGeometryVerticesAddress[0];
  ctx.r5.u64 = kQueueGeometryVertexBytes;
  PPC_CALL_GUEST(kGuestModelBufferCopyRoutine, 0x821A9C20);
}

}  // namespace qel::demo
