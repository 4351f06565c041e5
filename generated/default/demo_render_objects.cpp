// The demo title's render-object lifecycle: the guest's base constructor,
// destructor and update-subscription setter, and the demo's step that makes
// and frees one object through them.

#include "demo_render_objects.h"

#include <bit>
#include <cmath>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_camera_cut.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_render_objects.h"
#include "guest_records_scene_draw.h"

using namespace qel::demo;

// Base constructor: r3 = object. The base class, no owner, not subscribed.
PPC_FUNC_IMPL(sub_821C2090) {
  PPC_STORE_U32(ctx.r3.u32, kDemoLifecycleBaseClass);
  PPC_STORE_U32(ctx.r3.u32 + kDemoLifecycleOwnerOffset, 0);
  PPC_STORE_U32(ctx.r3.u32 + kDemoLifecycleStateOffset, 0);
}

// Destructor: r3 = object. The object is gone.
PPC_FUNC_IMPL(sub_821C1FE8) { PPC_STORE_U32(ctx.r3.u32, 0); }

// Update-subscription setter: r3 = object, r4 = state.
PPC_FUNC_IMPL(sub_821C0D70) { PPC_STORE_U32(ctx.r3.u32 + kDemoLifecycleStateOffset, ctx.r4.u32); }

// Render objects step: r3 = scene manager. At its birth frame the object is
// constructed, becomes a tree and subscribes; at its death frame it
// unsubscribes and is freed.
PPC_FUNC_IMPL(sub_821A9500) {
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset) % kDemoLifecycleEvery;
  if (frame != kDemoLifecycleBirthFrame && frame != kDemoLifecycleDeathFrame) return;
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t object = kDemoLifecycleObjectAddress;
  if (frame == kDemoLifecycleBirthFrame) {
    ctx.r3.u64 = object;
    PPC_CALL_GUEST(kGuestRenderObjectConstruct, kDemoRenderObjectsStepReturn);
    PPC_STORE_U32(object, kDemoLifecycleClass);
    ctx.r3.u64 = object;
    ctx.r4.u64 = 1;
    PPC_CALL_GUEST(kGuestRenderObjectStateSet, kDemoRenderObjectsStepReturn + 4);
  } else {
    ctx.r3.u64 = object;
    ctx.r4.u64 = 0;
    PPC_CALL_GUEST(kGuestRenderObjectStateSet, kDemoRenderObjectsStepReturn + 8);
    ctx.r3.u64 = object;
    PPC_CALL_GUEST(kGuestRenderObjectRelease, kDemoRenderObjectsStepReturn + 12);
  }
  LeaveFrame(ctx, base, 0x60);
}

namespace {

void StoreMatrix(std::uint8_t* base, std::uint32_t address, const float m[16]) {
  for (std::uint32_t i = 0; i < 16; ++i) PPC_STORE_U32(address + 4 * i, std::bit_cast<std::uint32_t>(m[i]));
}

float LoadFloat(std::uint8_t* base, std::uint32_t address) { return std::bit_cast<float>(PPC_LOAD_U32(address)); }

// The camera cut (guest_records_camera_cut.h): on the cut frame of each lap
// the view keeps its own matrices in the cut record and stands turned half
// round about its vertical axis (the view times diag(-1, 1, -1, 1), so its
// view-projection is that times the projection); on the next frame it has
// its own matrices back.
void StepCameraCut(std::uint8_t* base, std::uint32_t frame) {
  const std::uint32_t cut = kDemoCameraCutAddress;
  const std::uint32_t lap = PPC_LOAD_U32(cut + kCameraCutLapOffset);
  const std::uint32_t view = PPC_LOAD_U32(cut + kCameraCutViewOffset);
  if (lap == 0 || view == 0) return;
  const bool turned = PPC_LOAD_U32(cut + kCameraCutTurnedOffset) != 0;
  const bool cut_frame = frame % lap == PPC_LOAD_U32(cut + kCameraCutFrameOffset);
  const std::uint32_t saved = cut + kCameraCutSavedOffset;
  if (turned && !cut_frame) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      PPC_STORE_U32(view + kViewViewOffset + 4 * i, PPC_LOAD_U32(saved + 4 * i));
      PPC_STORE_U32(view + kViewViewProjectionOffset + 4 * i, PPC_LOAD_U32(saved + 64 + 4 * i));
    }
    PPC_STORE_U32(cut + kCameraCutTurnedOffset, 0);
    return;
  }
  if (turned || !cut_frame) return;
  float m[16];
  float p[16];
  for (std::uint32_t i = 0; i < 16; ++i) {
    PPC_STORE_U32(saved + 4 * i, PPC_LOAD_U32(view + kViewViewOffset + 4 * i));
    PPC_STORE_U32(saved + 64 + 4 * i, PPC_LOAD_U32(view + kViewViewProjectionOffset + 4 * i));
    m[i] = LoadFloat(base, view + kViewViewOffset + 4 * i);
    p[i] = LoadFloat(base, view + kViewProjectionOffset + 4 * i);
  }
  for (int r = 0; r < 4; ++r) {
    m[4 * r] = -m[4 * r];
    m[4 * r + 2] = -m[4 * r + 2];
  }
  float vp[16];
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) {
      float sum = 0.0f;
      for (int j = 0; j < 4; ++j) sum += m[4 * r + j] * p[4 * j + k];
      vp[4 * r + k] = sum;
    }
  }
  StoreMatrix(base, view + kViewViewOffset, m);
  StoreMatrix(base, view + kViewViewProjectionOffset, vp);
  PPC_STORE_U32(cut + kCameraCutTurnedOffset, 1);
}

}  // namespace

// Scene begin: r4 = camera, r5 = viewport. The camera's view-projection
// is kept by registers (its transpose) for the materials that name the
// scene's camera; the camera and viewport are remembered for a draw that
// begins a scene of its own and then this one again.
PPC_FUNC_IMPL(sub_821BE8D0) {
  const std::uint32_t camera = ctx.r4.u32;
  if (camera == 0) return;
  PPC_STORE_U32(kDemoLastSceneCameraWord, camera);
  PPC_STORE_U32(kDemoLastSceneViewportWord, ctx.r5.u32);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      PPC_STORE_U32(kDemoSceneCameraRegistersAddress + 4 * (4 * r + c),
                    PPC_LOAD_U32(camera + kCameraViewProjectionOffset + 4 * (4 * c + r)));
    }
  }
}

// Camera: r3 = camera record. The view is the camera matrix's inverse (a
// rigid matrix, rows as axes, row 3 the eye), the projection a perspective
// one from the field of view and the viewport's aspect, row-vector form.
PPC_FUNC_IMPL(sub_821CDDF8) {
  const std::uint32_t camera = ctx.r3.u32;
  float c[16];
  for (std::uint32_t i = 0; i < 16; ++i) c[i] = LoadFloat(base, camera + kCameraMatrixOffset + 4 * i);
  float view[16] = {};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) view[4 * r + k] = c[4 * k + r];
  }
  for (int k = 0; k < 3; ++k) view[12 + k] = -(c[12] * c[4 * k] + c[13] * c[4 * k + 1] + c[14] * c[4 * k + 2]);
  view[15] = 1.0f;
  const float fov = LoadFloat(base, camera + kCameraFovOffset);
  const float width = LoadFloat(base, camera + kCameraViewportOffset);
  const float height = LoadFloat(base, camera + kCameraViewportOffset + 4);
  const float y = 1.0f / std::tan(fov * 0.5f);
  const float x = height > 0.0f ? y * height / width : y;
  const float near_word = LoadFloat(base, camera + kCameraNearOffset);
  const float near_z = near_word > 0.0f && near_word < 1e30f ? near_word : 1.0f;
  const float far_z = 1000.0f * near_z;
  const float projection[16] = {
      x, 0, 0, 0, 0, y, 0, 0, 0, 0, far_z / (far_z - near_z), 1, 0, 0, -near_z * far_z / (far_z - near_z), 0};
  float view_projection[16];
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) {
      float sum = 0.0f;
      for (int j = 0; j < 4; ++j) sum += view[4 * r + j] * projection[4 * j + k];
      view_projection[4 * r + k] = sum;
    }
  }
  StoreMatrix(base, camera + kCameraProjectionOffset, projection);
  StoreMatrix(base, camera + kCameraViewOffset, view);
  StoreMatrix(base, camera + kCameraViewProjectionOffset, view_projection);
}

// Camera step: r3 = scene manager. The camera circles the origin at its
// radius once every 600 frames, looking at it; the second view takes its
// cut here (StepCameraCut). The frame step then runs the
// camera routine on the record and begins the scene: one camera call a
// frame, as the title makes it, since a call from anywhere else drops the
// camera's blending history.
PPC_FUNC_IMPL(sub_821A9540) {
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset);
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t camera = kDemoCameraAddress;
  const float angle = 6.2831855f * static_cast<float>(frame % kDemoCameraTurnFrames) / kDemoCameraTurnFrames;
  const float ex = kDemoCameraRadius * std::cos(angle);
  const float ez = kDemoCameraRadius * std::sin(angle);
  // Forward towards the origin, right = up x forward, up = forward x right.
  const float fx = -std::cos(angle);
  const float fz = -std::sin(angle);
  const float matrix[16] = {fz, 0, -fx, 0, 0, 1, 0, 0, fx, 0, fz, 0, ex, 10.0f, ez, 1};
  StoreMatrix(base, camera + kCameraMatrixOffset, matrix);
  PPC_STORE_U32(camera + kCameraFovOffset, std::bit_cast<std::uint32_t>(kDemoCameraFov));
  PPC_STORE_U32(camera + kCameraIdentityOffset, camera);
  PPC_STORE_U32(camera + kCameraViewportOffset, std::bit_cast<std::uint32_t>(kDemoCameraViewportWidth));
  PPC_STORE_U32(camera + kCameraViewportOffset + 4, std::bit_cast<std::uint32_t>(kDemoCameraViewportHeight));
  StepCameraCut(base, frame);
  LeaveFrame(ctx, base, 0x60);
}
