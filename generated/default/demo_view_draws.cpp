// The demo title's view opening: with the scene begun, the title draws its
// mesh through the device's setters and the indexed draw, as its real
// view code draws the objects of the view (guest_records_view_draws.h).

#include <cstring>

#include "demo_full_scene.h"
#include "demo_mesh_draw.h"
#include "demo_utility_draws.h"
#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_declarations.h"
#include "guest_records_mesh_draw.h"
#include "guest_records_model_buffers.h"
#include "guest_records_resources.h"
#include "guest_records_scene_resolve.h"
#include "guest_records_view_draws.h"
#include "kuv/cvar_define.h"
#include "qelvane_image.h"

KUV_DECLARE_bool(qel_demo_damaged_draws);

using namespace qel::demo;

namespace {

std::uint32_t State(std::uint8_t* base, std::uint32_t word) { return PPC_LOAD_U32(kViewDrawStateAddress + word); }

void LayOutObjects(std::uint8_t* base);

// The records the view's draws use, laid out at its first opening.
void LayOutRecords(std::uint8_t* base) {
  // The damaged record: a count no declaration routine writes.
  PPC_STORE_U32(kViewLongDeclarationAddress + kDeclarationCountOffset, kViewLongDeclarationCount);
  LayOutObjects(base);
  PPC_STORE_U32(kViewDrawStateAddress + kViewDrawStateBuilt, 1);
}

void DrawMesh(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t primitive,
              std::uint32_t return_address) {
  AddToU32(base, kViewDrawStateAddress + kViewDrawStateDraws, 1);
  DrawDemoMesh(ctx, base, device, primitive, return_address);
}

std::uint32_t ViewObject(std::uint32_t i) { return kViewObjectsAddress + i * kViewObjectSize; }

void StoreFloat(std::uint8_t* base, std::uint32_t address, float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, 4);
  PPC_STORE_U32(address, word);
}

// Each object's palette: x and y scaled, x moved by the object's offset.
void LayOutObjects(std::uint8_t* base) {
  for (std::uint32_t i = 0; i < kViewObjectCount; ++i) {
    const std::uint32_t object = ViewObject(i);
    const std::uint32_t entry = object + kViewObjectEntryOffset;
    const std::uint32_t rows = object + kViewObjectRowsOffset;
    PPC_STORE_U32(object + 16, entry);
    PPC_STORE_U32(object + 20, entry + 12);
    PPC_STORE_U32(entry, rows);
    PPC_STORE_U32(entry + 4, kViewPaletteRegister);
    PPC_STORE_U32(entry + 8, kViewPaletteRegisters);
    for (std::uint32_t r = 0; r < 4; ++r) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        float value = r == c ? 1.0f : 0.0f;
        if (r == c && r < 2) value = kViewObjectScale;
        if (r == 0 && c == 3) value = kViewObjectOffsets[i];
        StoreFloat(base, rows + 16 * r + 4 * c, value);
      }
    }
  }
}

void SetUpObject(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t i) {
  ctx.r3.u64 = ViewObject(i);
  ctx.r4.u64 = device;
  PPC_CALL_GUEST(kGuestViewInstanceSetup, 0x821A8344 + 4 * i);
}

// Every 64th view the first vertex is copied into the vertex buffer again.
void RewriteVertex(PPCContext& ctx, std::uint8_t* base, std::uint32_t views) {
  if (views % kViewRewriteEvery != 0) return;
  const std::uint32_t data = PPC_LOAD_U32(kMeshDrawVertexBufferAddress + kModelBufferData);
  if (data == 0) return;
  ctx.r3.u64 = data;
  ctx.r4.u64 = PPC_LOAD_U32(kDemoMeshRecordAddress + kMeshRecordVerticesOffset);
  ctx.r5.u64 = kViewRewrittenBytes;
  PPC_CALL_GUEST(kGuestModelBufferCopyRoutine, 0x821A8324);
  AddToU32(base, kViewDrawStateAddress + kViewDrawStateRewrites, 1);
}

}  // namespace

// View open: r3 = scene owner. Draws the mesh with the title's material
// twice, small, left and right of the frame's mesh.
PPC_FUNC_IMPL(sub_821A8300) {
  EnterFrame(ctx, base, 0x80);
  const std::uint32_t owner = ctx.r3.u32;
  // The title's drawing device (its scene manager's), which its material
  // and the frame's mesh use too.
  const std::uint32_t device = PPC_LOAD_U32(kDemoSceneManagerAddress + kSceneDeviceOffset);
  const std::uint32_t declaration = PPC_LOAD_U32(kDemoLoadDeclarationAddress);
  if (device != 0 && declaration != 0) {
    if (State(base, kViewDrawStateBuilt) == 0) LayOutRecords(base);
    const std::uint32_t views = State(base, kViewDrawStateViews) + 1;
    PPC_STORE_U32(kViewDrawStateAddress + kViewDrawStateViews, views);
    RewriteVertex(ctx, base, views);
    ctx.r3.u64 = kDemoMaterialAddress;
    ctx.r4.u64 = device;
    PPC_CALL_GUEST(kGuestMaterialActivation, 0x821A8328);
    // The view's render state: no blending, no depth, solid, no alpha
    // test, all channels, no scissor.
    static constexpr std::uint32_t kViewRenderWords[6] = {0x00010001u, 0, 0, 0, 0x0000000Fu, 0};
    for (int field = 0; field < 6; ++field) {
      ctx.r3.u64 = device;
      ctx.r4.u64 = kViewRenderWords[field];
      PPC_CALL_GUEST(kGuestRenderStateSetters[field], 0x821A8350 + 4 * field);
    }
    // The whole scene as the view's viewport.
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoSceneViewportAddress;
    PPC_CALL_GUEST(kGuestViewportSetter, 0x821A8368);
    BindDemoMesh(ctx, base, device, declaration, 0x821A8318);
    // From the second view on, so that the run's first indexed draws are
    // its scene queues'.
    if (views > 1) {
      SetUpObject(ctx, base, device, 0);
      DrawMesh(ctx, base, device, 4, 0x821A832C);
      SetUpObject(ctx, base, device, 1);
      DrawMesh(ctx, base, device, 4, 0x821A8330);
    }
    if (views == 2 && FLAGS_qel_demo_damaged_draws_storage_()) {
      DrawMesh(ctx, base, device, 5, 0x821A8334);
      ctx.r3.u64 = device;
      ctx.r4.u64 = kViewLongDeclarationAddress;
      PPC_CALL_GUEST(kGuestViewDeclarationSetter, 0x821A8338);
      DrawMesh(ctx, base, device, 4, 0x821A833C);
      ctx.r3.u64 = device;
      ctx.r4.u64 = declaration;
      PPC_CALL_GUEST(kGuestViewDeclarationSetter, 0x821A8340);
    }
    // The view's immediates, a strip and particle quads, on the device the
    // scene's target is bound on.
    DemoDrawSceneImmediates(ctx, base, PPC_LOAD_U32(owner + kSceneOwnerDeviceField));
  }
  ctx.r3.u64 = owner;
  LeaveFrame(ctx, base, 0x80);
}
