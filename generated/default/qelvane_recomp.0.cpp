// The demo title: a small guest program in the translated calling
// interface, standing in for the real title's translated code. Its entry
// runs an engine loop that each frame steps the simulation (reading the
// controller), renders and presents, and paces itself through the
// heartbeat, at the guest addresses the real title uses for those roles.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "demo_loading.h"
#include "demo_skeletal.h"
#include "demo_buffers.h"
#include "demo_mesh_draw.h"
#include "demo_scene_draw.h"
#include "demo_full_scene.h"
#include "demo_resources.h"
#include "demo_post_effect.h"
#include "demo_gpu_work.h"
#include "demo_gpu_submission.h"
#include "demo_input.h"
#include "guest_records_hooked_models.h"
#include "demo_present_frame.h"
#include "demo_present_steps.h"
#include "guest_records_game_world.h"
#include "guest_records_render_objects.h"
#include "guest_records_scene_world.h"
#include "demo_worker_startup.h"
#include "demo_gpu_worker.h"
#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_corner.h"
#include "guest_records_present_steps.h"
#include "guest_records_swap.h"
#include "guest_records_gpu_submission.h"
#include "kuv/cvar_define.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"
#include "demo_scene_queue.h"

KUV_DEFINE_bool(qel_demo_post_effect, true, "Demo",
                "The post owner's techniques name the post effect's shaders, so the frame has the title's post "
                "chain; false leaves the techniques empty and copies the scene onto the output as it is");
KUV_DEFINE_bool(qel_demo_damaged_draws, false, "Demo",
                "The second view draws once with another primitive and once over a damaged declaration, draws the "
                "native renderer must refuse (no title makes them)");
KUV_DEFINE_bool(qel_demo_sky, true, "Demo",
                "The world has a sky (clSky); false leaves it out, as a title without a sky");
KUV_DEFINE_int32(qel_demo_frames, 0, "Demo", "Frames the demo title runs before it ends (0 = until the window closes)");

using namespace qel::demo;

namespace {

namespace xboxkrnl = kuv::kernel::xboxkrnl;

constexpr std::string_view kXamModule = "xam.xex";
constexpr std::uint32_t kXamOrdinalInputGetState = 401;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
// KeDelayExecutionThread: user mode, 16 ms relative (negative, 100 ns units).
constexpr std::uint32_t kUserMode = 1;
constexpr std::int64_t kFrameDelay = -160000;
constexpr std::uint32_t kMessageEvery = 60;
// The stick moves the cursor this far per step at full deflection.
constexpr float kCursorSpeed = 0.02f;

float MoveCursor(float position, std::int16_t stick) {
  const float moved = position + static_cast<float>(stick) / 32767.0f * kCursorSpeed;
  return std::clamp(moved, -1.0f, 1.0f);
}

}  // namespace

// Entry point: r3 is the start context (unused). Runs the engine loop until
// the frame limit; the guest main thread ends when this returns.
PPC_FUNC_IMPL(sub_8243A0D8) {
  EnterFrame(ctx, base, 0x60);
  const std::int32_t frames = FLAGS_qel_demo_frames_storage_();
  PPC_STORE_U32(kDemoFrameRecordAddress + kFrameLimitOffset, static_cast<std::uint32_t>(std::max(frames, 0)));
  PPC_STORE_U32(kDemoFrameRecordAddress + kFrameStateOffset, kFrameStateRunning);
  PPC_STORE_U32(kGuestMonitorMode, kDemoMonitorMode);

  ctx.r3.u64 = kDemoPacingObjectAddress;
  ctx.r4.u64 = 1;
  PPC_CALL_GUEST(kGuestPacingSetup, 0x8243A110);
  // Three render workers, each with a callback and a context word.
  for (std::uint32_t worker = 1; worker <= kDemoWorkerSlots; ++worker) {
    ctx.r3.u64 = worker;
    ctx.r4.u64 = worker - 1;
    ctx.r5.u64 = kGuestRenderHelper;
    ctx.r6.u64 = kDemoWorkerTableAddress + worker * kDemoWorkerEntrySize;
    PPC_CALL_GUEST(kGuestRegisterWorkerCallback, 0x8243A114);
  }
  ctx.r6.u64 = kDemoAudioDecoderHolderAddress;
  PPC_CALL_GUEST(kGuestAudioDecoderConstruct, 0x8243A118);
  RunDemoLoad(ctx, base);
  StartDemoBuffers(ctx, base);
  StartDemoMesh(ctx, base);
  StartDemoBoxCamera(ctx, base);
  DemoResourcesStart(ctx, base);
  // The mesh material's shaders and parameters (demo_material_publish.cpp).
  PPC_CALL_GUEST(kGuestDemoMaterialStart, 0x821A9A40);
  // The static group's shaders (demo_static_shaders.cpp).
  PPC_CALL_GUEST(kGuestDemoStaticShadersStart, 0x821A9B40);
  // The post effect the post owner's techniques draw with (demo_post_effect.cpp).
  StartDemoPostEffect(ctx, base, FLAGS_qel_demo_post_effect_storage_());
  // The device as the guest creates it: the reset first, then its workers
  // and defaults, then what uses it (the gamma among them).
  StartDemoGpuSubmission(ctx, base);
  StartDemoWorkers(ctx, base);
  StartDemoGpuWork(ctx, base);
  PPC_CALL_GUEST(kGuestDemoSceneWorldStart, 0x821A86F0);
  StartDemoSceneQueues(ctx, base);
  PPC_CALL_GUEST(kGuestDemoGameWorldStart, kGuestDemoGameWorldReturn);
  StartDemoGpuWorker(ctx, base);
  ctx.r3.u64 = kDemoSceneManagerAddress;
  PPC_CALL_GUEST(kGuestEngineLoop, 0x8243A11C);
  StopDemoGpuWorker(ctx, base);
  PPC_CALL_GUEST(kGuestDemoSceneWorldEnd, 0x821A86F4);
  DemoFullSceneRelease(ctx, base);
  PPC_CALL_GUEST(kGuestDemoMaterialEnd, 0x821A9A44);
  DemoResourcesEnd(ctx, base);

  PPC_STORE_U32(kDemoFrameRecordAddress + kFrameStateOffset, kFrameStateEnded);
  LeaveFrame(ctx, base, 0x60);
  ctx.r3.u64 = 0;
}

// Engine loop: r3 = scene manager. Step, between-frame step, render, then
// the heartbeat through the pacing object's method table, whose result is
// the next iteration's step count.
PPC_FUNC_IMPL(sub_821A6560) {
  EnterFrame(ctx, base, 0x90);
  const std::uint32_t scene = ctx.r3.u32;
  const std::uint32_t pacing = PPC_LOAD_U32(scene + kScenePacingOffset);
  const std::uint32_t record = PPC_LOAD_U32(scene + kSceneFrameRecordOffset);
  std::uint32_t steps = 1;
  for (;;) {
    ctx.r3.u64 = scene;
    ctx.r4.u64 = steps;
    PPC_CALL_GUEST(kGuestStepDispatch, kReturnFromStepDispatch);
    ctx.r3.u64 = scene;
    PPC_CALL_GUEST(kGuestBetweenFrameStep, kReturnFromBetweenFrameStep);
    ctx.r3.u64 = scene;
    PPC_CALL_GUEST(kGuestRenderEntry, 0x821A6700);
    ctx.r3.u64 = kDemoDeviceAddress;
    PPC_CALL_GUEST(kGuestDemoSubmission, 0x821A6708);

    // The tick read refreshes the tick before the engine reads it.
    PPC_CALL_GUEST(kGuestTickRead, 0x821A6720);
    const std::uint32_t methods = PPC_LOAD_U32(pacing + kPacingTypeOffset);
    ctx.r3.u64 = pacing;
    PPC_CALL_INDIRECT(PPC_LOAD_U32(methods), kReturnFromHeartbeat);
    steps = ctx.r3.u32;

    const std::uint32_t limit = PPC_LOAD_U32(record + kFrameLimitOffset);
    if (limit != 0 && PPC_LOAD_U32(record + kFrameNumberOffset) >= limit) break;
  }
  LeaveFrame(ctx, base, 0x90);
}

// Step dispatch: r3 = scene manager, r4 = steps. Each step reads player
// 1's controller, runs the input step (demo_input.cpp) and moves the
// cursor with the left stick.
PPC_FUNC_IMPL(sub_821A4BA0) {
  EnterFrame(ctx, base, 0x70);
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t steps = ctx.r4.u32;
  const std::uint32_t interval = ctx.r1.u32 + 0x50;
  for (std::uint32_t step = 0; step < steps; ++step) {
    // Each step yields once and waits for its (always ready) work object,
    // and decodes a block of audio.
    PPC_STORE_U64(interval, 0);
    ctx.r3.u64 = kUserMode;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = interval;
    PPC_CALL_GUEST(kGuestDelay, 0x821A4BF0);
    ctx.r3.u64 = kDemoWorkerTableAddress;
    PPC_CALL_GUEST(kGuestWaitForObject, 0x821A4BFC);
    ctx.r3.u64 = PPC_LOAD_U32(kDemoAudioDecoderHolderAddress);
    PPC_CALL_GUEST(kGuestAudioBeforeDecode, 0x821A4C08);

    ctx.r3.u64 = 0;
    ctx.r4.u64 = kDemoPadStateAddress;
    PPC_CALL_GUEST(kGuestXInputGetState, 0x821A4C1C);
    AddToU32(base, record + kFrameStepsOffset, 1);
    const std::uint32_t read = ctx.r3.u32;
    // The other users, player 1's log line, vibration and the soldier.
    PPC_CALL_GUEST(kGuestDemoInputStep, 0x821A4C24);
    PPC_CALL_GUEST(kGuestDemoGameWorldStep, kGuestDemoGameWorldReturn + 4);
    if (read != 0) continue;

    const DemoPadState pad = ReadPadState(ppc_host_address(base, kDemoPadStateAddress));
    std::uint8_t* frame = ppc_host_address(base, record);
    AddToU32(base, record + kFramePadReadsOffset, 1);
    kuv::StoreBE16(frame + kFrameButtonsOffset, pad.buttons);
    kuv::StoreBEFloat(frame + kFrameCursorXOffset,
                      MoveCursor(kuv::LoadBEFloat(frame + kFrameCursorXOffset), pad.left_x));
    kuv::StoreBEFloat(frame + kFrameCursorYOffset,
                      MoveCursor(kuv::LoadBEFloat(frame + kFrameCursorYOffset), pad.left_y));
  }
  LeaveFrame(ctx, base, 0x70);
}

// Between-frame step: r3 = scene manager. Counts the frame, moves the render
// list's objects (demo_render_list.cpp), makes and frees the lifecycle render
// object and circles the camera (demo_render_objects.cpp), steps the models
// (demo_hooked_models.cpp) and every 60 frames prints "Demo
// title: frame N, signals M, busy ticks B" (M: signals delivered, B: the
// swaps' busy ticks the flips published so far) through the kernel's debug
// print (or the debug-print service trap when the kernel has none).
PPC_FUNC_IMPL(sub_821A4DE8) {
  EnterFrame(ctx, base, 0x70);
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset) + 1;
  PPC_STORE_U32(record + kFrameNumberOffset, frame);
  kuv::StoreBEDouble(ppc_host_address(base, record + kFrameElapsedOffset), frame / 60.0);
  const std::uint32_t scene = ctx.r3.u32;
  PPC_CALL_GUEST(kGuestRenderListStep, 0x821A4E40);
  RunDemoSkeletalStep(ctx, base);
  PPC_CALL_GUEST(kGuestDemoSceneWorldStep, 0x821A86F8);
  ctx.r3.u64 = scene;
  PPC_CALL_GUEST(kGuestDemoRenderObjectsStep, kDemoRenderObjectsStepReturn + 16);
  ctx.r3.u64 = scene;
  PPC_CALL_GUEST(kGuestDemoCameraStep, kDemoCameraStepReturn + 8);
  ctx.r3.u64 = scene;
  PPC_CALL_GUEST(kGuestHookedModelsStep, 0x821A4E48);
  // The frame step's own camera call, where the camera may be blended
  // between ticks, and the scene begun on it.
  ctx.r3.u64 = kDemoCameraAddress;
  PPC_CALL_GUEST(kGuestCamera, kDemoFrameStepCameraReturn);
  ctx.r4.u64 = kDemoCameraAddress;
  ctx.r5.u64 = 0;
  PPC_CALL_GUEST(kGuestSceneBegin, kDemoFrameStepSceneBeginReturn);
  ctx.r3.u64 = scene;
  PPC_CALL_GUEST(kGuestBetweenFramesStep, 0x821A4E44);
  ctx.r3.u64 = scene;

  if (frame % kMessageEvery == 0) {
    const char* prefix = reinterpret_cast<const char*>(ppc_host_address(base, kDemoMessagePrefixAddress));
    const std::string text = std::string(prefix) + std::to_string(frame) + ", signals " +
                             std::to_string(PPC_LOAD_U32(record + kFrameSignalsOffset)) + ", worker runs " +
                             std::to_string(DemoWorkerRuns(base)) + ", fence waits " +
                             std::to_string(DemoFenceWaits(base)) + ", busy ticks " +
                             std::to_string(PPC_LOAD_U64(kDemoBusyTicksTotalAddress)) + ", present results " +
                             std::to_string(DemoPresentResults(base)) + "\n";
    GuestRecordWriter(base, kDemoTextBufferAddress, kDemoTextBufferSize).Text(text, kDemoTextBufferSize);
    PPC_STORE_U16(record + kFrameMessagesOffset, PPC_LOAD_U16(record + kFrameMessagesOffset) + 1);
    ctx.r3.u64 = kDemoTextBufferAddress;
    if (!CallExport(ctx, base, xboxkrnl::kModuleName, xboxkrnl::kOrdinalDbgPrint, 0x821A4E7C)) {
      ctx.r3.u64 = kDemoTextBufferAddress;
      ctx.r4.u64 = std::min<std::size_t>(text.size(), kDemoTextBufferSize - 1);
      ppc_trap(ctx, base, 20);
    }
  }
  LeaveFrame(ctx, base, 0x70);
}

// Pacing setup: r3 = pacing object, r4 = ticks per step.
PPC_FUNC_IMPL(sub_821BEBF0) {
  const std::uint32_t pacing = ctx.r3.u32;
  PPC_STORE_U32(pacing + kPacingTypeOffset, kDemoPacingTypeWord);
  PPC_STORE_U32(pacing + kPacingDivisorOffset, ctx.r4.u32);
  PPC_STORE_U64(pacing + kPacingArmedOffset, 1);
  PPC_STORE_U64(kDemoEngineLastStepTickAddress, PPC_LOAD_U64(kDemoEngineTickAddress));
}

// Heartbeat: r3 = pacing object. Waits a frame, advances the engine tick by
// one step and stamps the pacing object; answers one step in r3.
PPC_FUNC_IMPL(sub_821BEAB0) {
  EnterFrame(ctx, base, 0x70);
  const std::uint32_t pacing = ctx.r3.u32;
  const std::uint32_t interval = ctx.r1.u32 + 0x50;
  PPC_STORE_U64(interval, static_cast<std::uint64_t>(kFrameDelay));
  ctx.r3.u64 = kUserMode;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = interval;
  CallExport(ctx, base, xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeDelayExecutionThread, 0x821BEAF4);

  const std::int32_t divisor =
      std::max<std::int32_t>(static_cast<std::int32_t>(PPC_LOAD_U32(pacing + kPacingDivisorOffset)), 1);
  const std::uint64_t tick = PPC_LOAD_U64(kDemoEngineTickAddress) + static_cast<std::uint64_t>(divisor);
  PPC_STORE_U64(kDemoEngineTickAddress, tick);
  PPC_STORE_U64(kDemoEngineLastStepTickAddress, tick);

  ctx.r3.u64 = pacing + kPacingStampOffset;
  PPC_CALL_GUEST(kGuestPerformanceCounterRead, 0x821BEB14);
  PPC_STORE_U64(kDemoFrameRecordAddress + kFramePerfCounterOffset, PPC_LOAD_U64(pacing + kPacingStampOffset));
  LeaveFrame(ctx, base, 0x70);
  ctx.r3.u64 = 1;
}

// Performance-counter read: r3 = where the 64-bit count goes.
PPC_FUNC_IMPL(sub_821FAC28) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t destination = ctx.r3.u32;
  if (!CallExport(ctx, base, xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeQueryPerformanceCounter, 0x821FAC3C)) {
    ctx.r3.u64 = 0;
  }
  PPC_STORE_U64(destination, ctx.r3.u64);
  LeaveFrame(ctx, base, 0x60);
}

// Render entry: r3 = scene manager; opens the frame's full scene and runs
// the render helper on the render manager (demo_frame_loop.cpp), whose
// passes and presentation draw into it and whose presentation ends it;
// then presents the frame on the scene's device, as the title does after
// its helper (so a native full frame, which calls no presentation slot,
// presents too).
PPC_FUNC_IMPL(sub_821A5920) {
  EnterFrame(ctx, base, 0x60);
  DemoFullSceneBegin(ctx, base);
  ctx.r3.u64 = kDemoRenderManagerAddress;
  PPC_CALL_GUEST(kGuestRenderHelper, 0x821A5964);
  if (PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField) != 0) {
    DemoFramePublish(ctx, base, kDemoSceneOwnerAddress);
  }
  DemoPresentFrame(ctx, base);
  DemoResourcesFrame(ctx, base);
  LeaveFrame(ctx, base, 0x60);
}

// Signal callback: r3 = frame record. Counts one delivered signal.
PPC_FUNC_IMPL(sub_821A5A40) { AddToU32(base, ctx.r3.u32 + kFrameSignalsOffset, 1); }

// Render-state setters: r3 = device, r4 = the word, stored at the field's
// device offset. (Word 4's, target 0's write enables, is the material's
// state 212: demo_material.cpp.)
PPC_FUNC_IMPL(sub_82134F58) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135530) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82134EB8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceRasterControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82134F18) { PPC_STORE_U32(ctx.r3.u32 + kDeviceAlphaControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82137978) { PPC_STORE_U32(ctx.r3.u32 + kDeviceScissorEnableOffset, ctx.r4.u32); }

// The other setters of the same words (the guest has several per word,
// one per caller); each stores r4 at its word's device offset.
PPC_FUNC_IMPL(sub_82134FE8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135078) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135108) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135198) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135208) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135278) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821352E8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceBlendControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135578) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821355A8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135630) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135670) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821356A0) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821356E0) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135750) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135780) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821357C0) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135800) { PPC_STORE_U32(ctx.r3.u32 + kDeviceDepthControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135948) { PPC_STORE_U32(ctx.r3.u32 + kDeviceRasterControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135A10) { PPC_STORE_U32(ctx.r3.u32 + kDeviceRasterControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135AB8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceRasterControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82136478) { PPC_STORE_U32(ctx.r3.u32 + kDeviceRasterControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821364C8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceAlphaControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821364F8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceAlphaControlOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135B40) { PPC_STORE_U32(ctx.r3.u32 + kDeviceColourMaskOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135B78) { PPC_STORE_U32(ctx.r3.u32 + kDeviceColourMaskOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82135BB0) { PPC_STORE_U32(ctx.r3.u32 + kDeviceColourMaskOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_82137988) { PPC_STORE_U32(ctx.r3.u32 + kDeviceColourMaskOffset, ctx.r4.u32); }

// Scene clear: r3 = scene manager, r4 = colour (0xRRGGBBAA). The guest
// keeps the colour; the host renderer's override draws it.
PPC_FUNC_IMPL(sub_821A5000) { PPC_STORE_U32(ctx.r3.u32 + kSceneClearColourOffset, ctx.r4.u32); }

// Present: r3 = device; ends the frame with the swap and the present
// path's steps. Answers 0.
PPC_FUNC_IMPL(sub_82151460) {
  EnterPresentFrame(ctx, base);
  const std::uint32_t device = ctx.r3.u32;
  ctx.r31.u64 = device;
  AddToU32(base, device + kDevicePresentsOffset, 1);
  // The swap is timed by a fence record in the frame (kind 3, no wait),
  // then the device's statistics flip publishes its busy ticks.
  const std::uint32_t fence = ctx.r1.u32 + kPresentFenceOffset;
  ctx.r3.u64 = fence;
  ctx.r4.u64 = device;
  ctx.r5.u64 = kSwapFenceKind;
  PPC_CALL_GUEST(kGuestFenceRecordBegin, 0x821514F8);
  DemoPresentMarker(ctx, base, device, false);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestSwap, 0x82151500);
  DemoPresentMarker(ctx, base, device, true);
  ctx.r3.u64 = fence;
  PPC_CALL_GUEST(kGuestFenceRecordEnd, 0x8215150C);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestStatisticsFlip, 0x82151514);
  RunDemoPresentSteps(ctx, base, device);
  LeavePresentFrame(ctx, base);
  ctx.r3.u64 = 0;
}

// Swap: r3 = device. Unless the interval is immediate or the device has no
// frame buffer, brackets the swap (the opening call counts it); always marks
// the device swapped.
PPC_FUNC_IMPL(sub_821512D8) {
  const std::uint64_t lr = ctx.lr;
  const std::uint32_t device = ctx.r3.u32;
  if (PPC_LOAD_U32(device + kDeviceSwapIntervalOffset) != kDevicePresentImmediate &&
      (PPC_LOAD_U32(device + kDeviceFrameBufferOffset) & 0xFFFFF000u) != 0) {
    ctx.r4.u64 = 1;
    PPC_CALL_GUEST(kGuestSwapBracket, 0x8215130C);
    ctx.r3.u64 = device;
    ctx.r4.u64 = 0;
    PPC_CALL_GUEST(kGuestSwapBracket, 0x8215144C);
  }
  PPC_STORE_U8(device + kDeviceSwapFlagsOffset, PPC_LOAD_U8(device + kDeviceSwapFlagsOffset) | kDeviceSwappedFlag);
  ctx.lr = lr;
}

// XInputGetState: r3 = user index, r4 = XINPUT_STATE. A tail call of the
// system's XamInputGetState (user, flags, state); answers its Win32 code,
// or "device not connected" when the system has none.
PPC_FUNC_IMPL(sub_8212EA20) {
  ctx.r5.u64 = ctx.r4.u64;
  ctx.r4.u64 = 0;
  if (!CallExport(ctx, base, kXamModule, kXamOrdinalInputGetState, static_cast<std::uint32_t>(ctx.lr))) {
    ctx.r3.u64 = kErrorDeviceNotConnected;
  }
}

// Delay: r3 = mode, r4 = alertable, r5 = interval (100 ns units, negative
// relative). A tail call of KeDelayExecutionThread; answers its status.
PPC_FUNC_IMPL(sub_821FCA78) {
  if (!CallExport(ctx, base, xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeDelayExecutionThread,
                  static_cast<std::uint32_t>(ctx.lr))) {
    ctx.r3.u64 = 0;
  }
}

// Wait for an object: r3 = the object. The demo's objects are always
// signalled, so the wait is a zero-length delay; answers 0.
PPC_FUNC_IMPL(sub_8243B230) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t interval = ctx.r1.u32 + 0x50;
  PPC_STORE_U64(interval, 0);
  ctx.r3.u64 = kUserMode;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = interval;
  CallExport(ctx, base, xboxkrnl::kModuleName, xboxkrnl::kOrdinalKeDelayExecutionThread, 0x8243B270);
  LeaveFrame(ctx, base, 0x60);
  ctx.r3.u64 = 0;
}

// Worker-callback registration: r3 = worker, r4 = mode, r5 = callback,
// r6 = context. Keeps up to three in the worker table; answers 0, or 1
// when the table is full.
PPC_FUNC_IMPL(sub_8243A000) {
  const std::uint32_t count = PPC_LOAD_U32(kDemoWorkerTableAddress);
  if (count >= kDemoWorkerSlots) {
    ctx.r3.u64 = 1;
    return;
  }
  GuestRecordWriter(base, kDemoWorkerTableAddress + (count + 1) * kDemoWorkerEntrySize, kDemoWorkerEntrySize)
      .U32(ctx.r3.u32)
      .U32(ctx.r4.u32)
      .U32(ctx.r5.u32)
      .U32(ctx.r6.u32);
  PPC_STORE_U32(kDemoWorkerTableAddress, count + 1);
  ctx.r3.u64 = 0;
}

// Audio decoder constructor: r6 = where the decoder object's address goes.
// Builds the two-record decoder; answers 0.
PPC_FUNC_IMPL(sub_823C1108) {
  WriteDemoAudioDecoder(base);
  PPC_STORE_U32(ctx.r6.u32, kDemoAudioDecoderAddress);
  ctx.r3.u64 = 0;
}

// Before a decode: r3 = decoder object. Counts the decode; answers 0.
PPC_FUNC_IMPL(sub_823C1F88) {
  AddToU32(base, ctx.r3.u32 + kAudioDecoderDecodesOffset, 1);
  ctx.r3.u64 = 0;
}
