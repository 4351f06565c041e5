// The demo's retained scene on the guest side: each frame the box
// instances turn a little, and each instance is drawn through the mesh
// routine, which the native scene observes, in a scene begun on the boxes'
// own camera.

#include "demo_scene_draw.h"

#include "demo_guest_calls.h"
#include "guest_records_render_objects.h"
#include "guest_records_scene_draw.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// Scene draw: r3 = scene manager. Moves the instances for the scene's
// frame, then draws each: r4 the box's mesh record, r5 the instance
// table, r6 the instance's number.
PPC_FUNC_IMPL(sub_821A8500) {
  EnterFrame(ctx, base, 0x70);
  const std::uint32_t scene = ctx.r3.u32;
  const std::uint32_t record = PPC_LOAD_U32(scene + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset);
  const std::uint32_t table = kDemoBoxInstancesAddress;
  const std::uint32_t count = PPC_LOAD_U32(table + kBoxInstanceCountOffset);
  PPC_STORE_U32(table + kBoxInstanceFrameOffset, frame);
  for (std::uint32_t i = 0; i < count && i < kDemoBoxInstances; ++i) {
    BigEndianWriter out = GuestRecordWriter(base, table + kBoxInstanceWorldsOffset + i * kBoxWorldSize, kBoxWorldSize);
    WriteBoxWorld(out, DemoBoxInstanceWorld(i, frame));
  }
  const std::uint32_t last_camera = PPC_LOAD_U32(kDemoLastSceneCameraWord);
  const std::uint32_t last_viewport = PPC_LOAD_U32(kDemoLastSceneViewportWord);
  ctx.r4.u64 = kDemoBoxCameraAddress;
  ctx.r5.u64 = 0;
  PPC_CALL_GUEST(kGuestSceneBegin, 0x821A8530);
  for (std::uint32_t i = 0; i < count && i < kDemoBoxInstances; ++i) {
    ctx.r3.u64 = scene;
    ctx.r4.u64 = kDemoBoxMeshRecordAddress;
    ctx.r5.u64 = table;
    ctx.r6.u64 = i;
    PPC_CALL_GUEST(kGuestMeshDraw, 0x821A8540);
  }
  // The scene's later draws are in the camera they were begun in.
  if (last_camera != 0) {
    ctx.r4.u64 = last_camera;
    ctx.r5.u64 = last_viewport;
    PPC_CALL_GUEST(kGuestSceneBegin, 0x821A8548);
  }
  LeaveFrame(ctx, base, 0x70);
}

void qel::demo::StartDemoBoxCamera(PPCContext& ctx, std::uint8_t* base) {
  EnterFrame(ctx, base, 0x60);
  ctx.r3.u64 = kDemoBoxCameraAddress;
  PPC_CALL_GUEST(kGuestCamera, 0x821A8560);
  LeaveFrame(ctx, base, 0x60);
}
