// The demo title's scene queues: each frame the render helper links the
// instances of one static LOD into the guest queues of their two groups and
// walks the static world, whose world dispatch draws each of the walk
// owner's groups as the guest's scene queue routine does; then the scene
// world's dispatch draws its box.

#include <string>

#include "demo_guest_calls.h"
#include "demo_material.h"
#include "demo_queue_geometry.h"
#include "demo_scene_queue.h"
#include "demo_world_walk.h"
#include "guest_records.h"
#include "guest_records_material.h"
#include "guest_records_queue_capture.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_queue_variant.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_render_objects.h"
#include "guest_records_scene_queue.h"
#include "guest_records_scene_world.h"
#include "guest_records_walk_groups.h"
#include "guest_records_world_walk.h"
#include "qelvane_image.h"

using namespace qel::demo;

namespace {

std::uint32_t Instance(std::uint32_t i) { return kSceneQueueInstancesAddress + i * kSceneQueueInstanceSize; }

std::uint32_t QueueDevice(std::uint8_t* base) {
  return PPC_LOAD_U32(PPC_LOAD_U32(kGuestSceneDeviceHolderWord) + 8);
}

void Clear(std::uint8_t* base, std::uint32_t address, std::uint32_t size) {
  for (std::uint32_t offset = 0; offset < size; offset += 4) PPC_STORE_U32(address + offset, 0);
}

void LayOutQueues(std::uint8_t* base) {
  Clear(base, kSceneQueueStateAddress, kSceneQueueRangeEnd - kSceneQueueStateAddress);
  PPC_STORE_U32(kSceneQueueDeviceHolder + 8, kDemoDeviceAddress);
  PPC_STORE_U32(kGuestSceneDeviceHolderWord, kSceneQueueDeviceHolder);
  WriteDemoSceneQueueGeometryRecords(GuestPoker(base));
  // One LOD source: LOD 0 holds the four instances, alternately in the two
  // groups. A queued record's +0 is its object: the record itself.
  const std::uint32_t source = kSceneQueueSourceAddress;
  PPC_STORE_U32(source + 404, 1);
  // A static object of the walk world's tree: the world's static class, a
  // draw distance and the box that bounds both quads.
  PPC_STORE_U32(source + kObjectVtable, kDemoWorldVtableAddress);
  const auto store = [&](std::uint32_t address, float value) { kuv::StoreBEFloat(PPCHostAddress(base, address), value); };
  store(source + kSourceDrawDistance, 500.0f);
  const float bounds[16] = {0.0f, QueueQuadsCentreY(), kQueueQuadDepth, 1.0f,
                            kQueueQuadsHalfExtents[0], 0.0f, 0.0f, 0.0f,
                            0.0f, kQueueQuadsHalfExtents[1], 0.0f, 0.0f,
                            0.0f, 0.0f, kQueueQuadsHalfExtents[2], 0.0f};
  for (std::uint32_t i = 0; i < 16; ++i) store(source + kSourceBounds + 4 * i, bounds[i]);
  store(source + kSourceRadius, kQueueQuadsRadius);
  const std::uint32_t record = source + 408;
  PPC_STORE_U32(record + 4, Instance(0));
  PPC_STORE_U32(record + 8, Instance(kSceneQueueInstanceCount));
  PPC_STORE_U32(record + 28, kSceneQueueDescriptorAddress);
  PPC_STORE_U32(kSceneQueueDescriptorAddress + 4, 300);
  for (std::uint32_t i = 0; i < kSceneQueueInstanceCount; ++i) {
    PPC_STORE_U32(Instance(i), Instance(i));
    PPC_STORE_U32(Instance(i) + 8, kSceneQueueAddresses[i % 2]);
  }
  WriteDemoQueueWorlds(GuestPoker(base));
  WriteDemoQueueCaptureSource(GuestPoker(base));
  WriteDemoVariantQueue(GuestPoker(base));
  PPC_STORE_U32(kSceneQueueStateAddress + kQueueStateStarted, 1);
}

}  // namespace

namespace qel::demo {

void StartDemoSceneQueues(PPCContext& ctx, std::uint8_t* base) {
  LayOutQueues(base);
  StartDemoWorldWalk(ctx, base);
  const std::uint64_t r3 = ctx.r3.u64;
  PPC_CALL_GUEST(kGuestQueueGeometryRegister, 0x821A980C);
  ctx.r3.u64 = kSceneQueueSourceAddress;
  PPC_CALL_GUEST(kGuestSourceUpdate, 0x821A9810);
  ctx.r3.u64 = kQueueCaptureSourceAddress;
  PPC_CALL_GUEST(kGuestSourceUpdate, 0x821A9814);
  ctx.r3.u64 = kVariantSource;
  PPC_CALL_GUEST(kGuestSourceUpdate, 0x821A9818);
  ctx.r3.u64 = r3;
}

void DemoSceneQueueBody(PPCContext& ctx, std::uint8_t* base) {
  EnterFrame(ctx, base, 0x80);
  const std::uint32_t queue = ctx.r3.u32;
  const std::uint32_t device = QueueDevice(base);
  const std::uint32_t geometry = PPC_LOAD_U32(queue + kQueueGeometry);
  const std::uint32_t terminal = PPC_LOAD_U32(queue + kQueueTerminal);
  const std::uint32_t first = PPC_LOAD_U32(queue + kQueueFirst);
  if (first != terminal) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = geometry + 4;
    ctx.r6.u64 = 0;
    ctx.r7.u64 = PPC_LOAD_U32(geometry + kGeometryStride);
    ctx.r8.u64 = 4096;
    AddToU32(base, kSceneQueueStateAddress + kQueueStateBinds, 1);
    PPC_CALL_GUEST(kGuestQueueStreamSetter, 0x821D9730);
    ctx.r3.u64 = device;
    ctx.r4.u64 = PPC_LOAD_U32(PPC_LOAD_U32(geometry + kGeometryDeclarationHolder) + 28);
    AddToU32(base, kSceneQueueStateAddress + kQueueStateBinds, 1);
    PPC_CALL_GUEST(kGuestQueueDeclarationSetter, 0x821D9764);
    ctx.r3.u64 = device;
    ctx.r4.u64 = geometry + kGeometryIndexBuffer;
    AddToU32(base, kSceneQueueStateAddress + kQueueStateBinds, 1);
    PPC_CALL_GUEST(kGuestQueueIndexSetter, 0x821D9774);
    const std::uint32_t indices = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(PPC_LOAD_U32(geometry + kGeometryIndexCount)) / 3 * 3);
    ctx.r3.u64 = PPC_LOAD_U32(PPC_LOAD_U32(geometry + kGeometryMaterialHolder) + 16);
    PPC_CALL_GUEST(kGuestQueueMaterialActivation, 0x821D979C);
    std::uint32_t walked = 0;
    for (std::uint32_t node = first; node != terminal && walked < 4096; ++walked) {
      ctx.r3.u64 = PPC_LOAD_U32(node);
      ctx.r4.u64 = device;
      PPC_CALL_GUEST(kGuestQueueInstanceSetup, 0x821D97D0);
      ctx.r3.u64 = device;
      ctx.r4.u64 = 4;
      ctx.r5.u64 = 0;
      ctx.r6.u64 = 0;
      ctx.r7.u64 = indices;
      AddToU32(base, kSceneQueueStateAddress + kQueueStateDraws, 1);
      AddToU32(base, kSceneQueueStateAddress + kQueueStateIndices, indices);
      PPC_CALL_GUEST(kGuestQueueIndexedDraw, 0x821D97E8);
      node = PPC_LOAD_U32(node + 4);
    }
    PPC_STORE_U32(queue + kQueueFirst, 0);
  }
  LeaveFrame(ctx, base, 0x80);
}

}  // namespace qel::demo

// LOD enqueue: r3 = the LOD record. Each instance goes to the front of its
// group's queue; r3 = the number linked.
PPC_FUNC_IMPL(sub_821BEE68) {
  const std::uint32_t record = ctx.r3.u32;
  std::uint32_t linked = 0;
  for (std::uint32_t instance = PPC_LOAD_U32(record + 4), end = PPC_LOAD_U32(record + 8);
       instance < end && linked < 4096; instance += kSceneQueueInstanceSize, ++linked) {
    const std::uint32_t queue = PPC_LOAD_U32(instance + 8);
    PPC_STORE_U32(instance + 4, PPC_LOAD_U32(queue + kQueueFirst));
    PPC_STORE_U32(queue + kQueueFirst, instance);
  }
  AddToU32(base, kSceneQueueStateAddress + kQueueStateEnqueued, linked);
  ctx.r3.u64 = linked;
}

// The device's geometry setters, as the guest's do their work on the device
// record: the binding stored (stream: its fetch words, dirty bits and
// stride byte too) and the buffer that left retired. The queue body counts
// its binds where it calls them, so that a setter bound on the host counts
// too.
namespace {

constexpr std::uint32_t kDeviceStreamFetch = 0x6F8;
constexpr std::uint32_t kDeviceReferenceStrides = 0x2D20;
constexpr std::uint32_t kDeviceIndexBuffer = 0x2F84;
constexpr std::uint32_t kDeviceStreams = 0x2F9C;
constexpr std::uint32_t kDeviceStreamStrides = 0x2FE0;
constexpr std::uint64_t kDeviceLayoutDirty = std::uint64_t{1} << 51;

void OrDeviceDirty(std::uint8_t* base, std::uint32_t device, std::uint64_t bits) {
  PPC_STORE_U64(device + kDeviceStateDirtyAOffset, PPC_LOAD_U64(device + kDeviceStateDirtyAOffset) | bits);
}

}  // namespace

// r3 device, r4 stream, r5 buffer (0 unbinds), r6 offset, r7 stride, r8 dirty bits.
PPC_FUNC_IMPL(sub_82137410) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t stream = ctx.r4.u32;
  const std::uint32_t buffer = ctx.r5.u32;
  const std::uint32_t offset = ctx.r6.u32;
  const std::uint32_t stride = ctx.r7.u32;
  const bool flagged = (PPC_LOAD_U8(ctx.r1.u32 - 64) & 0x80) != 0;
  if (buffer != 0) {
    const std::uint32_t data = PPC_LOAD_U32(buffer + 24) + offset;
    const std::uint32_t fetch = device + kDeviceStreamFetch - 8 * stream;
    PPC_STORE_U32(fetch + 4, PPC_LOAD_U32(buffer + 28) - offset);
    PPC_STORE_U32(fetch, (data & 0x1FFFFFFFu) + (((data >> 20) + 0x200) & 0x1000));
    OrDeviceDirty(base, device, ctx.r8.u64);
  }
  const std::uint32_t slot = device + kDeviceStreams + 4 * stream;
  const std::uint32_t old = PPC_LOAD_U32(slot);
  RetireDemoDeviceResource(ctx, base, device, old, flagged, 144, 0x821374D0);
  PPC_STORE_U32(slot, buffer);
  PPC_STORE_U8(device + kDeviceStreamStrides + stream, static_cast<std::uint8_t>(stride >> 2));
  if (stride >= 4 && (stride >> 2) != PPC_LOAD_U8(device + kDeviceReferenceStrides + stream)) {
    OrDeviceDirty(base, device, kDeviceLayoutDirty);
  }
}
// r3 device, r4 index buffer (0 unbinds).
PPC_FUNC_IMPL(sub_821375C0) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t index_buffer = ctx.r4.u32;
  const bool flagged = (PPC_LOAD_U8(ctx.r1.u32 - 48) & 0x80) != 0;
  RetireDemoDeviceResource(ctx, base, device, PPC_LOAD_U32(device + kDeviceIndexBuffer), flagged, 128, 0x8213761C);
  PPC_STORE_U32(device + kDeviceIndexBuffer, index_buffer);
}

// The scene material activation: the material activation on the queue's
// device.
PPC_FUNC_IMPL(sub_821B94E8) {
  EnterFrame(ctx, base, 0x60);
  AddToU32(base, kSceneQueueStateAddress + kQueueStateActivations, 1);
  ctx.r4.u64 = QueueDevice(base);
  PPC_CALL_GUEST(kGuestMaterialActivation, 0x821B9500);
  LeaveFrame(ctx, base, 0x60);
}

// Indexed draw: r3 = device, r4 primitive, r5 base vertex, r6 start
// index, r7 index count. The demo has no GPU to send packets to: its draw
// is its completion, which sends the dirty constants, flushes the main
// state when its bits are dirty and clears the device's five dirty words,
// as the guest's draw leaves them.
PPC_FUNC_IMPL(sub_821FE358) {
  const std::uint32_t device = ctx.r3.u32;
  for (const std::uint32_t offset : {0u, 8u}) {
    if (PPC_LOAD_U64(device + offset) != 0) PPC_STORE_U64(device + offset, 0);
  }
  const std::uint64_t main = PPC_LOAD_U64(device + 16);
  if (main != 0) {
    if ((main & 0x001E000000000000ull) != 0) {
      EnterFrame(ctx, base, 240);
      ctx.r3.u64 = device;
      ctx.r4.u64 = main;
      PPC_CALL_GUEST(kGuestMainStateFlush, 0x821FE3F4);
      LeaveFrame(ctx, base, 240);
    }
    PPC_STORE_U64(device + 16, 0);
  }
  const std::uint64_t fetch = PPC_LOAD_U64(device + 24);
  if (fetch != 0) {
    if ((fetch & 2) != 0) PPC_STORE_U64(device + 0x2D30, 0xFFFFFFFFFF000000ull);
    PPC_STORE_U64(device + 24, 0);
  }
  if (PPC_LOAD_U64(device + 32) != 0) PPC_STORE_U64(device + 32, 0);
}

// Main state flush, as the indexed draw's completion runs it for a device
// whose main-state bits (49 to 52) are dirty: r3 device, r4 the dirty
// mask; r3 = the mask without those bits. The demo's device has no state
// to flush beyond them.
PPC_FUNC_IMPL(sub_8213ECB0) {
  (void)base;
  ctx.r3.u64 = ctx.r4.u64 & ~std::uint64_t{0x001E000000000000};
}

// The frame's scene queues: the LODs enqueued, then the world walk, whose
// world dispatch draws the walk owner's groups; the third group's pass
// draws it with its material's variant vertex shader.
PPC_FUNC_IMPL(sub_821A9800) {
  EnterFrame(ctx, base, 0x60);
  if (PPC_LOAD_U32(kSceneQueueStateAddress + kQueueStateStarted) == 0) StartDemoSceneQueues(ctx, base);
  ctx.r3.u64 = kSceneQueueSourceAddress + 408;
  PPC_CALL_GUEST(kGuestLodEnqueue, 0x821A9820);
  ctx.r3.u64 = kQueueCaptureLod;
  PPC_CALL_GUEST(kGuestLodEnqueue, 0x821A9824);
  PPC_CALL_GUEST(kGuestDemoWorldWalkDraw, 0x821A9830);
  ctx.r3.u64 = kVariantLod;
  PPC_CALL_GUEST(kGuestLodEnqueue, 0x821A9828);
  PointDemoVariantMaterial(GuestPoker(base), true);
  ctx.r3.u64 = kVariantQueue;
  PPC_CALL_GUEST(kGuestSceneQueue, 0x821A9838);
  PointDemoVariantMaterial(GuestPoker(base), false);
  const std::uint32_t frames = PPC_LOAD_U32(kSceneQueueStateAddress + kQueueStateFrames) + 1;
  PPC_STORE_U32(kSceneQueueStateAddress + kQueueStateFrames, frames);
  if (frames % kSceneQueueLineEvery == 0) {
    const auto word = [&](std::uint32_t offset) { return std::to_string(PPC_LOAD_U32(kSceneQueueStateAddress + offset)); };
    DebugPrint(ctx, base,
               "Demo title: scene queues " + std::to_string(frames) + ": enqueued=" + word(kQueueStateEnqueued) +
                   " binds=" + word(kQueueStateBinds) + " activations=" + word(kQueueStateActivations) +
                   " draws=" + word(kQueueStateDraws) +
                   " indices=" + word(kQueueStateIndices) + "\n",
               0x821A9840, kSceneQueueTextAddress, kSceneQueueTextSize);
  }
  LeaveFrame(ctx, base, 0x60);
}
