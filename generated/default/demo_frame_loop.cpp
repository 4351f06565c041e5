// The demo title's render helper as the guest engine's: it walks the render
// manager's views, lets the dispatcher and the gatherers prepare each pass,
// sorts the render objects into 256 buckets and draws them, then runs the
// presentation (which draws and presents the frame on the demo's scene
// manager) and the presentation phases. And the tick read the engine loop
// makes before it reads the tick.

#include <algorithm>
#include <string>

#include "demo_buffers.h"
#include "demo_full_scene.h"
#include "demo_game_world.h"
#include "demo_post_effect.h"
#include "demo_gpu_submission.h"
#include "demo_guest_calls.h"
#include "demo_presentation_binds.h"
#include "guest_records_world_walk.h"
#include "guest_records_scene_queue.h"
#include "guest_records_scene_world.h"
#include "guest_records_corner.h"
#include "guest_records_frame_loop.h"
#include "guest_records_hooked_models.h"
#include "guest_records_between_frames.h"
#include "guest_records_render_objects.h"
#include "guest_records_instance_constants.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kHelperFrameSize = 0xE0;
constexpr std::uint32_t kScratchBelowSp = 144;
constexpr std::uint32_t kBucketFrameSize = 0x80;
// Guest constants the helper copies into its stack slots.
constexpr std::uint32_t kConstantA = 0x820009A4;
constexpr std::uint32_t kConstantB = 0x820008CC;
constexpr std::uint32_t kConstantC = 0x8201711C;
constexpr std::uint32_t kConstantD = 0x82017120;

constexpr std::uint32_t kDrawsMessageEvery = 300;

// Virtual method `slot` of `object`: the word at (method table + 4 * slot).
std::uint32_t Method(std::uint8_t* base, std::uint32_t object, std::uint32_t slot) {
  return PPC_LOAD_U32(PPC_LOAD_U32(object) + 4 * slot);
}

void CallMethod(PPCContext& ctx, std::uint8_t* base, std::uint32_t object, std::uint32_t slot, std::uint32_t r4,
                std::uint32_t r5, std::uint32_t return_address) {
  ctx.r3.u64 = object;
  ctx.r4.u64 = r4;
  ctx.r5.u64 = r5;
  PPC_CALL_INDIRECT(Method(base, object, slot), return_address);
}

}  // namespace

// Render helper: r3 = render manager. One render pass per view, then the
// presentation and the phases.
PPC_FUNC_IMPL(sub_821A5080) {
  EnterFrame(ctx, base, kHelperFrameSize);
  const std::uint32_t manager = ctx.r3.u32;
  const std::uint32_t sp = ctx.r1.u32 + kHelperFrameSize;
  const std::uint32_t scratch = sp - kScratchBelowSp;
  const bool loading = PPC_LOAD_U8(manager + kRenderResourceStateOffset) != 0 ||
                       PPC_LOAD_U8(manager + kRenderResourceStateOffset + 1) != 0;
  const bool requested =
      PPC_LOAD_U8(manager + kRenderRequestedOffset) != 0 || PPC_LOAD_U8(manager + kRenderRequestedOffset + 1) != 0;
  if (!loading && requested) {
    const std::uint32_t a = PPC_LOAD_U32(kConstantA);
    for (const std::uint32_t offset : {0x00u, 0x04u, 0x20u, 0x24u, 0x28u}) PPC_STORE_U32(scratch + offset, a);
    PPC_STORE_U32(sp - 100, PPC_LOAD_U32(kConstantB));
    PPC_STORE_U32(sp - 132, 0);
    PPC_STORE_U32(sp - 128, 0);
    std::uint32_t k = 0;
    for (std::uint32_t node = PPC_LOAD_U32(manager + kRenderViewFirstOffset);
         node != PPC_LOAD_U32(manager + kRenderViewEndOffset); node = PPC_LOAD_U32(node), ++k) {
      const std::uint32_t view = PPC_LOAD_U32(node + kListNodeObjectOffset);
      CallMethod(ctx, base, PPC_LOAD_U32(manager + kRenderDispatcherOffset), 1, view, k, 0x821A515C);
      const std::uint32_t pass = PPC_LOAD_U32(manager + kRenderPassCounterOffset);
      PPC_STORE_U32(sp - 144, PPC_LOAD_U32(kConstantC));
      PPC_STORE_U32(sp - 140, PPC_LOAD_U32(kConstantD));
      PPC_STORE_U32(sp - 136, PPC_LOAD_U32(view + kViewPassWordOffset));
      PPC_STORE_U32(sp - 132, pass);
      PPC_STORE_U32(sp - 128, view);
      PPC_STORE_U32(manager + kRenderPassCounterOffset, pass + 1);
      for (std::uint32_t word = 0; word < 512; ++word) PPC_STORE_U32(manager + kRenderInputListsOffset + 4 * word, 0);
      for (std::uint32_t g = PPC_LOAD_U32(manager + kRenderGathererFirstOffset);
           g != PPC_LOAD_U32(manager + kRenderGathererEndOffset); g = PPC_LOAD_U32(g)) {
        CallMethod(ctx, base, PPC_LOAD_U32(g + kListNodeObjectOffset), 2, scratch, 0, 0x821A51DC);
      }
      ctx.r3.u64 = manager;
      ctx.r4.u64 = scratch;
      PPC_CALL_GUEST(kGuestBucketRoutine, 0x821A520C);
      const std::uint32_t sentinel = PPC_LOAD_U32(manager + kRenderOverlaySentinelOffset);
      for (std::uint32_t o = PPC_LOAD_U32(sentinel); o != PPC_LOAD_U32(manager + kRenderOverlaySentinelOffset);
           o = PPC_LOAD_U32(o)) {
        CallMethod(ctx, base, PPC_LOAD_U32(o + kOverlayNodeObjectOffset), 3, scratch, 0, 0x821A5268);
      }
      CallMethod(ctx, base, view, 4, 0, 0, 0x821A5294);
      CallMethod(ctx, base, PPC_LOAD_U32(manager + kRenderDispatcherOffset), 2, view, 0, 0x821A52AC);
    }
  }
  CallMethod(ctx, base, PPC_LOAD_U32(manager + kRenderDispatcherOffset), 3, 0, 0, 0x821A52E8);
  CallMethod(ctx, base, PPC_LOAD_U32(manager + kRenderDispatcherOffset), 4, 0, 0, 0x821A52FC);
  for (std::uint32_t phase = PPC_LOAD_U32(manager + kRenderPhaseFirstOffset);
       phase != PPC_LOAD_U32(manager + kRenderPhaseEndOffset); ++phase) {
    const std::uint32_t sentinel = PPC_LOAD_U32(manager + kRenderOverlaySentinelOffset);
    for (std::uint32_t o = PPC_LOAD_U32(sentinel); o != PPC_LOAD_U32(manager + kRenderOverlaySentinelOffset);
         o = PPC_LOAD_U32(o)) {
      CallMethod(ctx, base, PPC_LOAD_U32(o + kOverlayNodeObjectOffset), 4, phase, 0, 0x821A536C);
    }
  }
  LeaveFrame(ctx, base, kHelperFrameSize);
}

// Bucket routine: r3 = render manager, r4 = scratch. Moves every object of
// the 256 input lists to the head of its bucket's list, then draws buckets
// 255 down to 1.
PPC_FUNC_IMPL(sub_821A3BA0) {
  EnterFrame(ctx, base, kBucketFrameSize);
  const std::uint32_t manager = ctx.r3.u32;
  const std::uint32_t scratch = ctx.r4.u32;
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopBucketWalksOffset, 1);
  const std::uint32_t a = PPC_LOAD_U32(kConstantA);
  PPC_STORE_U32(scratch + 0x20, a);
  PPC_STORE_U32(scratch + 0x24, a);
  PPC_STORE_U32(scratch + 0x28, a);
  PPC_STORE_U32(scratch + 0x2C, PPC_LOAD_U32(kConstantB));
  const std::uint32_t inputs = manager + kRenderInputListsOffset;
  const std::uint32_t buckets = manager + kRenderBucketListsOffset;
  for (std::uint32_t list = 0; list < 256; ++list) {
    std::uint32_t object = PPC_LOAD_U32(inputs + 4 * list);
    while (object != 0) {
      const std::uint32_t next = PPC_LOAD_U32(object + kRenderObjectNextOffset);
      const std::uint32_t head = buckets + 4 * PPC_LOAD_U8(object + kRenderObjectBucketOffset);
      PPC_STORE_U32(object + kRenderObjectNextOffset, PPC_LOAD_U32(head));
      PPC_STORE_U32(head, object);
      object = next;
    }
  }
  for (std::uint32_t bucket = 255; bucket >= 1; --bucket) {
    for (std::uint32_t object = PPC_LOAD_U32(buckets + 4 * bucket); object != 0;
         object = PPC_LOAD_U32(object + kRenderObjectNextOffset)) {
      PPC_STORE_U32(object + kRenderObjectScratchOffset, scratch + 0x28);
      CallMethod(ctx, base, object, 4, scratch, 0, 0x821A3C54);
    }
  }
  LeaveFrame(ctx, base, kBucketFrameSize);
}

// Dispatcher slot 1, before a pass: r3 = dispatcher, r4 = view, r5 = index.
PPC_FUNC_IMPL(sub_821A7000) {
  static_cast<void>(ctx);
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopPassBeginsOffset, 1);
}
// Dispatcher slot 2, after a pass: r3 = dispatcher, r4 = view. Every 300
// passes prints "Demo title: pass N, bucket draws M" (M: both objects' draws).
PPC_FUNC_IMPL(sub_821A7010) {
  const std::uint32_t passes = PPC_LOAD_U32(kDemoFrameLoopRecordAddress + kLoopPassEndsOffset) + 1;
  PPC_STORE_U32(kDemoFrameLoopRecordAddress + kLoopPassEndsOffset, passes);
  if (passes % kDrawsMessageEvery != 0) return;
  EnterFrame(ctx, base, 0x60);
  std::uint32_t draws = 0;
  for (const std::uint32_t object : kDemoRenderObjectAddresses) draws += PPC_LOAD_U32(object + kRenderObjectDrawsOffset);
  DebugPrint(ctx, base, "Demo title: pass " + std::to_string(passes) + ", bucket draws " + std::to_string(draws) + "\n",
             0x821A7018, kDemoTextBufferAddress, kDemoTextBufferSize);
  LeaveFrame(ctx, base, 0x60);
}

// The scene of the frame, drawn in its last view on the demo's scene
// manager: counts the render, sets the render state through the device's
// setters, clears to a colour that follows the frame number, draws the
// retained scene's boxes and the scene's mesh over the clear through the
// indexed draw, then the textured strip. Both the guest helper and a native
// full frame run the view's draws, so every road posts this one scene.
static void DrawDemoViewScene(PPCContext& ctx, std::uint8_t* base, std::uint32_t scene) {
  const std::uint32_t record = PPC_LOAD_U32(scene + kSceneFrameRecordOffset);
  AddToU32(base, scene + kSceneRendersOffset, 1);
  AddToU32(base, record + kFrameRendersOffset, 1);
  // The blend word alternates so that every frame republishes a change:
  // odd frames add the target's alpha scaled by the constant blend alpha
  // (destination alpha factor 14; the material's blend colour has alpha
  // one), a state the scene's later draws can still be drawn with and the
  // mesh's draw blends against its blend factor with.
  const std::uint32_t device = PPC_LOAD_U32(scene + kSceneDeviceOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset);
  SetDemoSceneRenderState(ctx, base, device, frame, 0x821A7100);
  ctx.r3.u64 = scene;
  ctx.r4.u64 = DemoClearColour(frame);
  PPC_CALL_GUEST(kGuestSceneClear, 0x821A71C0);
  if (PPC_LOAD_U32(kDemoFrameLoopRecordAddress + kLoopBuffersSteppedOffset) != frame + 1) {
    PPC_STORE_U32(kDemoFrameLoopRecordAddress + kLoopBuffersSteppedOffset, frame + 1);
    StepDemoBuffers(ctx, base, frame);
  }
  ctx.r3.u64 = scene;
  ctx.r4.u64 = kDemoCornerConstantsAddress;
  PPC_CALL_GUEST(kGuestCornerConstants, 0x821A71CC);
  ctx.r3.u64 = scene;
  PPC_CALL_GUEST(kGuestSceneDraw, 0x821A8544);
  BindDemoPresentationResources(ctx, base, device, frame);
  // The mesh's material (demo_material.cpp).
  ctx.r3.u64 = kDemoMaterialAddress;
  ctx.r4.u64 = device;
  PPC_CALL_GUEST(kGuestMaterialActivation, 0x821A94F0);
  // Its per-object instance constants (demo_instance_constants.cpp).
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kDemoInstanceMeshSetup, 0x821A9708);
  // The mesh itself, over the buffers bound above (no instance table).
  ctx.r3.u64 = scene;
  ctx.r4.u64 = kDemoMeshRecordAddress;
  ctx.r5.u64 = 0;
  PPC_CALL_GUEST(kGuestMeshDraw, 0x821A71D4);
  DemoFullSceneStrip(ctx, base);
}

// Dispatcher slot 3, the presentation: r3 = dispatcher. The finish stage:
// ends the full scene the render entry opened (its scene drawn by the
// views), posts it and outputs it.
PPC_FUNC_IMPL(sub_821A7020) {
  EnterFrame(ctx, base, 0x80);
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopPresentationsOffset, 1);
  DemoFullSceneEnd(ctx, base);
  LeaveFrame(ctx, base, 0x80);
}

// Dispatcher slot 4: r3 = dispatcher. The render entry presents after the
// helper (DemoPresentFrame), so both the guest helper and a native full
// frame present once.
PPC_FUNC_IMPL(sub_821A7030) {
  static_cast<void>(ctx);
  static_cast<void>(base);
}

// Gatherer slot 2: r3 = gatherer, r4 = scratch. Links its two objects into
// the render manager's input list 0, for the first view.
PPC_FUNC_IMPL(sub_821A7040) {
  const std::uint32_t gatherer = ctx.r3.u32;
  const std::uint32_t head = PPC_LOAD_U32(gatherer + kGathererManagerOffset) + kRenderInputListsOffset;
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopGathersOffset, 1);
  // The scratch record's +16 names the view: only the first sees objects.
  if (PPC_LOAD_U32(ctx.r4.u32 + 16) != kDemoViewAddress) return;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t object = PPC_LOAD_U32(gatherer + kGathererObjectsOffset + 4 * i);
    PPC_STORE_U32(object + kRenderObjectNextOffset, PPC_LOAD_U32(head));
    PPC_STORE_U32(head, object);
  }
}

// View slot 4, after the pass's draws: r3 = view.
PPC_FUNC_IMPL(sub_821A7050) {
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopViewDrawsOffset, 1);
  // The pass begins a scene for each camera view of the scene manager's
  // list (r4 = the view as the camera record, r5 = its viewport).
  EnterFrame(ctx, base, 0x60);
  for (std::uint32_t view = 0; view < kDemoCameraViews; ++view) {
    ctx.r4.u64 = kDemoCameraViewsAddress + view * kDemoCameraViewSize;
    ctx.r5.u64 = view;
    PPC_CALL_GUEST(kGuestSceneBegin, 0x821A7058);
  }
  LeaveFrame(ctx, base, 0x60);
}

// Render object slot 4, its draw: r3 = object. Counts the draw; the second
// object also draws the sky, the models (demo_hooked_models.cpp), then the
// scene queues, whose world walk draws the static world, and the scene
// world's box.
PPC_FUNC_IMPL(sub_821A7060) {
  AddToU32(base, ctx.r3.u32 + kRenderObjectDrawsOffset, 1);
  if (ctx.r3.u32 != kDemoRenderObjectAddresses[1]) return;
  EnterFrame(ctx, base, 0x60);
  // The world's groups draw on the demo's device, which holds the material
  // state their activations need; the scene's own device (the renderer's
  // +8) has none. While they draw, the renderer word names the queue's
  // device holder.
  const std::uint32_t renderer = PPC_LOAD_U32(kGuestSceneDeviceHolderWord);
  PPC_STORE_U32(kGuestSceneDeviceHolderWord, kSceneQueueDeviceHolder);
  // The sky first, behind the world, as the title's map effects place it.
  DrawDemoSky(ctx, base, 0x821A7068);
  PPC_CALL_GUEST(kGuestHookedModelsDraw, 0x821A98F4);
  // Then the static world in the scene camera's view (view 0, whose
  // matrices the static materials read): the scene queues, whose walk draws
  // the walk owner's groups, and last the scene world, whose dispatch draws
  // the box; the view pass begins its own scenes after it.
  ctx.r4.u64 = kDemoCameraViewsAddress;
  ctx.r5.u64 = 0;
  PPC_CALL_GUEST(kGuestSceneBegin, 0x821A98F8);
  PPC_CALL_GUEST(kGuestDemoSceneQueues, 0x821A98F0);
  ctx.r3.u64 = kDemoWorldOwnerAddress;
  ctx.r4.u64 = kWalkViewAddress;
  PPC_CALL_GUEST(kGuestWorldDispatch, 0x821A98FC);
  PPC_STORE_U32(kGuestSceneDeviceHolderWord, renderer);
  LeaveFrame(ctx, base, 0x60);
}

// The view listener's slot 3, after a view's draws: r3 = listener, r4 =
// scene record. Counts the call.
PPC_FUNC_IMPL(sub_821A7070) {
  static_cast<void>(ctx);
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopListenerViewsOffset, 1);
}
// Its slot 4, once per HUD phase: r3 = listener, r4 = phase. Counts the call.
// The last phase outputs the frame when its presentation did not (the
// native full frame's post drew it).
PPC_FUNC_IMPL(sub_821A7080) {
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopListenerPhasesOffset, 1);
  if (ctx.r4.u32 + 1 != PPC_LOAD_U32(kDemoRenderManagerAddress + kRenderPhaseEndOffset)) return;
  if (PPC_LOAD_U32(kDemoOutputPostedAddress) == 0) {
    EnterFrame(ctx, base, 0x60);
    DemoFrameOutput(ctx, base, kDemoSceneOwnerAddress);
    LeaveFrame(ctx, base, 0x60);
  }
  PPC_STORE_U32(kDemoOutputPostedAddress, 0);
}

// The second view's slot 4, after its pass: r3 = view. Counts the call,
// then draws the frame's scene over what the views drew, in the last
// camera's scene.
PPC_FUNC_IMPL(sub_821A7090) {
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopSecondViewDrawsOffset, 1);
  EnterFrame(ctx, base, 0x80);
  DrawDemoViewScene(ctx, base, PPC_LOAD_U32(kDemoDispatcherAddress + kDispatcherSceneOffset));
  LeaveFrame(ctx, base, 0x80);
}

// Dispatcher slot 0, the scene begin: r3 = dispatcher. Opens the frame's
// full scene, as the render entry does before the helper; the guest helper
// itself leaves it to the entry (a shadow render's guest route calls it).
PPC_FUNC_IMPL(sub_821A70A0) {
  EnterFrame(ctx, base, 0x60);
  DemoFullSceneBegin(ctx, base);
  LeaveFrame(ctx, base, 0x60);
}

// Tick read: keeps the engine's current tick in the frame loop record.
PPC_FUNC_IMPL(sub_821BEB38) {
  static_cast<void>(ctx);
  AddToU32(base, kDemoFrameLoopRecordAddress + kLoopTickReadsOffset, 1);
  PPC_STORE_U64(kDemoFrameLoopRecordAddress + kLoopLastTickOffset, PPC_LOAD_U64(kDemoEngineTickAddress));
}
