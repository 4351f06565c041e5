// The demo title's between-frame routine: the between-frame step calls it
// to move the engine's resource state, as the guest's loading would, to
// turn its two camera views and, once, to give its mesh another colour
// (between frames, so that every render of a frame draws one colour).

#include "guest_records.h"
#include "demo_guest_calls.h"
#include "demo_mesh_draw.h"
#include "guest_records_buffers.h"
#include "guest_records_between_frames.h"
#include "guest_records_material_publish.h"
#include "guest_records_queue_variant.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_scene_draw.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// r3 = scene manager.
PPC_FUNC_IMPL(sub_821A8900) {
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset);
  const DemoResourceState state = DemoResourceStateAt(frame);
  PPC_STORE_U8(ctx.r3.u32 + kSceneResourceActualOffset, state.actual);
  PPC_STORE_U8(ctx.r3.u32 + kSceneResourceDesiredOffset, state.desired);
  // Repeated until the step has run its first frames: the preloads see the
  // group from the first step on.
  if (frame <= 1) {
    const std::uint32_t scene = ctx.r3.u32;
    ctx.r3.u64 = kDemoStaticGroupsAddress;
    ctx.r4.u64 = kDemoStaticGroups;
    PPC_CALL_GUEST(kGuestStaticGroupsPublish, 0x821A8908);
    ctx.r3.u64 = scene;
  }
  if (frame % kDemoCameraTurnEvery == 0) WriteDemoCameraMatrices(GuestPoker(base), frame / kDemoCameraTurnEvery);
  if (frame == kDemoBufferRewriteFrame) {
    const std::uint32_t scene = ctx.r3.u32;
    EnterFrame(ctx, base, 0x60);
    RewriteDemoMeshVertices(ctx, base, kDemoRewrittenVerticesAddress, kDemoQuadVertexBytes, 0x821A890C);
    LeaveFrame(ctx, base, 0x60);
    ctx.r3.u64 = scene;
  }
}

// Static-group producer: r3 = first block, r4 = count. The engine keeps its
// group blocks where they are; the host registers what they name. The
// scene world's groups and the scene queues' groups (the third group's
// block on its own) rebuild their materials once, which names their
// parameters.
PPC_FUNC_IMPL(sub_821A8910) {
  const std::uint32_t first = ctx.r3.u32;
  std::uint32_t known = 0;
  if (first == kDemoStaticGroupsAddress) known = kDemoStaticGroups;
  if (first == kQueueGeometryBlocksAddress) known = kQueueGeometryGroups;
  if (first == kVariantBlock) known = 1;
  if (known == 0) return;
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t count = ctx.r4.u32;
  for (std::uint32_t i = 0; i < count && i < known; ++i) {
    const std::uint32_t material = DemoStaticGroupMaterial(first + i * kStaticGroupBlockSize);
    if (PPC_LOAD_U32(material + kDemoStaticMaterialGlobalsOffset) != 0) continue;
    ctx.r3.u64 = material;
    PPC_CALL_GUEST(kGuestRebuildMaterialArray, 0x821A8918);
  }
  // The box's scene queue material too.
  if (first == kDemoStaticGroupsAddress && PPC_LOAD_U32(kDemoBoxQueueMaterialAddress + kDemoStaticMaterialGlobalsOffset) == 0) {
    ctx.r3.u64 = kDemoBoxQueueMaterialAddress;
    PPC_CALL_GUEST(kGuestRebuildMaterialArray, 0x821A891C);
  }
  ctx.r3.u64 = first;
  ctx.r4.u64 = count;
  LeaveFrame(ctx, base, 0x60);
}
