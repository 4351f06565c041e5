// The demo title's GPU resource routines, at the guest addresses the real
// title uses for them, and the calls of its start, frames and exit.

#include "demo_resources.h"

#include "demo_movie.h"
#include "demo_scene_copy.h"
#include "demo_target_clear.h"

#include <bit>
#include <vector>

#include "demo_full_scene.h"
#include "guest_records_full_scene.h"
#include "guest_records_material.h"
#include "guest_records_movie.h"
#include "guest_records_post_chain.h"
#include "guest_records_resources.h"
#include "guest_records_scene_resolve.h"
#include "qelvane_image.h"

using namespace qel::demo;

namespace {

// Compiled-shader handles: ids of the guest's own.
constexpr std::uint32_t kDemoShaderHandleBase = 0x5A000001;
constexpr std::uint32_t kDemoColourFormat = 0x1A200186;
constexpr std::uint32_t kDemoSurfacePool[] = {kDemoSurfacesAddress, kDemoSurfacesAddress + kDemoSurfaceRecordSize,
                                              kDemoSurfacesAddress + 2 * kDemoSurfaceRecordSize,
                                              kDemoSceneColourSurfaceAddress, kDemoSceneOutputSurfaceAddress};

void Enter(PPCContext& ctx, std::uint8_t* base, std::uint32_t size) {
  ctx.r12.u64 = ctx.lr;
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U32(ctx.r1.u32 - size, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - size;
}

void Leave(PPCContext& ctx, std::uint8_t* base, std::uint32_t size) {
  ctx.r1.u64 = ctx.r1.u32 + size;
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

void Put(std::uint8_t* base, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  GuestRecordWriter(base, address, bytes.size()).Bytes(bytes);
}

// r3..r6 of a device surface allocation; the handle comes back in r3.
std::uint32_t AllocateSurface(PPCContext& ctx, std::uint8_t* base, std::uint32_t width, std::uint32_t height,
                              std::uint32_t format, std::uint32_t multisample, std::uint32_t caller) {
  ctx.r3.u64 = width;
  ctx.r4.u64 = height;
  ctx.r5.u64 = format;
  ctx.r6.u64 = multisample;
  ctx.r7.u64 = 0;
  PPC_CALL_GUEST(kGuestAllocateDeviceSurface, caller);
  return ctx.r3.u32;
}

}  // namespace

// Shader set creation: r3 = owner, r4 = set. Leaves one compiled entry per
// set entry in the owner record; answers true.
PPC_FUNC_IMPL(sub_821B6880) {
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t set = ctx.r4.u32;
  const std::uint32_t count = PPC_LOAD_U32(set + 16);
  const std::uint32_t table = set + PPC_LOAD_U32(set + 20);
  // An owner may ask for its handles: the first at +12, their stride at
  // +16, its compiled table behind the two words.
  const std::uint32_t first = PPC_LOAD_U32(owner + 12);
  const std::uint32_t stride = PPC_LOAD_U32(owner + 16);
  std::vector<GuestCompiledShader> compiled;
  // An owner with handles of its own keeps up to eight entries behind it;
  // the shared table holds two.
  const std::uint32_t limit = first != 0 ? 8 : 2;
  for (std::uint32_t index = 0; index < count && index < limit; ++index) {
    compiled.push_back(
        {PPC_LOAD_U32(table + 12 * index), first != 0 ? first + stride * index : kDemoShaderHandleBase + index});
  }
  const std::uint32_t compiled_table = first != 0 ? owner + 32 : kDemoCompiledShadersAddress;
  Put(base, compiled_table, BuildCompiledShaderTable(compiled));
  PPC_STORE_U32(owner, compiled_table);
  PPC_STORE_U32(owner + 8, static_cast<std::uint32_t>(compiled.size()));
  ctx.r3.u64 = 1;
}

// Shader owner release: r3 = owner. Clears its count.
PPC_FUNC_IMPL(sub_820AB2F8) { PPC_STORE_U32(ctx.r3.u32 + 8, 0); }

// Texture import: r4 = DDS bytes, r5 = size; the handle variable's address
// sits at r1 + 0x94. Uploads the image and hands out the texture (the one
// the word at r1 + 0x98 names, else the demo's own); answers 0.
PPC_FUNC_IMPL(sub_82201458) {
  const std::uint32_t variable = PPC_LOAD_U32(ctx.r1.u32 + 0x94);
  const std::uint32_t asked = PPC_LOAD_U32(ctx.r1.u32 + 0x98);
  const std::uint32_t texture = asked != 0 ? asked : kDemoImportedTextureAddress;
  Enter(ctx, base, 0x60);
  ctx.r3.u64 = texture;
  PPC_CALL_GUEST(kGuestUploadTexture2d, 0x822014A0);
  Leave(ctx, base, 0x60);
  PPC_STORE_U32(variable, texture);
  ctx.r3.u64 = 0;
}

// 2D upload: r3 = texture. Marks it uploaded.
PPC_FUNC_IMPL(sub_821FFB38) { PPC_STORE_U32(ctx.r3.u32, 1); }

// Texture allocation: r3..r10 = width, height, depth, levels, usage, format,
// pool, type. Keeps the width and height; answers the texture.
PPC_FUNC_IMPL(sub_8213B730) {
  // The movie's linear planes come from a pool of their own.
  if (ctx.r8.u32 == kMoviePlaneFormat) {
    ctx.r3.u64 = DemoAllocateMoviePlane(ctx, base, ctx.r3.u32, ctx.r4.u32);
    return;
  }
  // The scene's HDR texture has a record of its own.
  const std::uint32_t texture =
      ctx.r8.u32 == kDemoHdrTextureFormat ? kDemoSceneHdrTextureAddress : kDemoAllocatedTextureAddress;
  PPC_STORE_U32(texture, ctx.r3.u32);
  PPC_STORE_U32(texture + 4, ctx.r4.u32);
  ctx.r3.u64 = texture;
}

// Resource release: r3 = the resource. Clears its first word.
PPC_FUNC_IMPL(sub_82134220) { PPC_STORE_U32(ctx.r3.u32, 0); }

// Device surface allocation: r3 width, r4 height, r5 format, r6
// multisample, r7 the caller's placement block or 0. Fills the first free
// surface record (the resources' three, then the full scene's two) and
// answers it; 0 once they are used up.
PPC_FUNC_IMPL(sub_8213B850) {
  std::uint32_t handle = 0;
  for (const std::uint32_t surface : kDemoSurfacePool) {
    if (PPC_LOAD_U32(surface + kSurfaceAllocatedField) == 0) {
      handle = surface;
      break;
    }
  }
  if (handle != 0) {
    PPC_STORE_U32(handle + kSurfaceWidthField, ctx.r3.u32);
    PPC_STORE_U32(handle + kSurfaceHeightField, ctx.r4.u32);
    PPC_STORE_U32(handle + kSurfaceFormatField, ctx.r5.u32);
    PPC_STORE_U32(handle + kSurfaceSampleModeField, ctx.r6.u32);
    PPC_STORE_U32(handle + kSurfaceAllocatedField, 1);
    // A placed surface names itself in its caller's block.
    if (ctx.r7.u32 != 0) PPC_STORE_U32(ctx.r7.u32, handle);
  }
  ctx.r3.u64 = handle;
}

// Render target registration: r3 = owner record, filled in before; answers
// true.
PPC_FUNC_IMPL(sub_821B8C30) {
  PPC_STORE_U8(ctx.r3.u32 + 40, 1);
  ctx.r3.u64 = 1;
}

// Render target begin and end: r3 = owner record, whose word at 44 says
// whether the guest draws into it.
// A begin points the renderer's device's viewport at the whole target
// (depth 0 to 1), keeping the one it replaced for the end.
PPC_FUNC_IMPL(sub_821B8828) {
  const std::uint32_t target = ctx.r3.u32;
  PPC_STORE_U32(target + 44, 1);
  const std::uint32_t renderer = PPC_LOAD_U32(kGuestRendererWord);
  const std::uint32_t device = renderer != 0 ? PPC_LOAD_U32(renderer + kSceneOwnerDeviceField) : 0;
  const std::uint32_t width = PPC_LOAD_U32(target + 0x18);
  const std::uint32_t height = PPC_LOAD_U32(target + 0x1C);
  PPC_STORE_U32(kDemoTargetSavedDeviceAddress, 0);
  if (device != 0 && width != 0 && height != 0) {
    for (std::uint32_t word = 0; word < kDemoViewportWords; ++word) {
      PPC_STORE_U32(kDemoTargetSavedViewportAddress + 4 * word,
                    PPC_LOAD_U32(device + kDeviceViewportBlockOffset + 4 * word));
    }
    PPC_STORE_U32(kDemoTargetSavedDeviceAddress, device);
    GuestRecordWriter(base, kDemoTargetViewportAddress, 4 * kDemoViewportWords)
        .U32(0)
        .U32(0)
        .U32(width)
        .U32(height)
        .F32(0.0f)
        .F32(1.0f);
    Enter(ctx, base, 0x60);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoTargetViewportAddress;
    PPC_CALL_GUEST(kGuestViewportSetter, 0x821B8880);
    Leave(ctx, base, 0x60);
  }
  ctx.r3.u64 = 0;
}
PPC_FUNC_IMPL(sub_821B88B0) {
  PPC_STORE_U32(ctx.r3.u32 + 44, 0);
  if (const std::uint32_t device = PPC_LOAD_U32(kDemoTargetSavedDeviceAddress); device != 0) {
    PPC_STORE_U32(kDemoTargetSavedDeviceAddress, 0);
    Enter(ctx, base, 0x60);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoTargetSavedViewportAddress;
    PPC_CALL_GUEST(kGuestViewportSetter, 0x821B8900);
    Leave(ctx, base, 0x60);
  }
  ctx.r3.u64 = 0;
}

// Render-state block allocation: r3 = size, r4 = alignment. Answers the
// demo's device, which keeps the alignment in its first word.
PPC_FUNC_IMPL(sub_82139638) {
  PPC_STORE_U32(kDemoResourceDeviceAddress, ctx.r4.u32);
  ctx.r3.u64 = kDemoResourceDeviceAddress;
}

// Render-state release: r3 = device. Marks it released.
PPC_FUNC_IMPL(sub_82139760) { PPC_STORE_U32(ctx.r3.u32 + 52, 0); }

// Constant blend factor (render state 68): r3 = device, r4 = the colour
// packed as 0xAARRGGBB. Each channel times the title's colour scale, red
// first; then the factor's pending bits.
PPC_FUNC_IMPL(sub_82135418) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t colour = ctx.r4.u32;
  const float scale = std::bit_cast<float>(PPC_LOAD_U32(kGuestColorScale));
  const std::uint32_t shifts[4] = {16, 8, 0, 24};
  for (std::uint32_t component = 0; component < 4; ++component) {
    const float value = static_cast<float>((colour >> shifts[component]) & 0xFF) * scale;
    PPC_STORE_U32(device + kDeviceBlendFactorOffset + 4 * component, std::bit_cast<std::uint32_t>(value));
  }
  PPC_STORE_U32(device + kDeviceStateDirtyBOffset + 4, PPC_LOAD_U32(device + kDeviceStateDirtyBOffset + 4) | 0x3C000u);
}

// Engine resource initialisation: r7 = render sizes, r8 = engine record.
// Allocates the device's render-state block and sets its blend factor.
PPC_FUNC_IMPL(sub_82139A40) {
  Enter(ctx, base, 0x60);
  ctx.r3.u64 = 0x5000;
  ctx.r4.u64 = 128;
  PPC_CALL_GUEST(kGuestAllocateRenderState, kReturnFromRenderStateAllocation);
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + 52, 1);
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0x80808080;  // 128/255 each
  PPC_CALL_GUEST(kGuestSetBlendFactor, 0x82139A90);
  Leave(ctx, base, 0x60);
  ctx.r3.u64 = 0;
}

namespace qel::demo {

void DemoResourcesStart(PPCContext& ctx, std::uint8_t* base) {
  Enter(ctx, base, 0xA0);
  // The shader set.
  Put(base, kDemoShaderSetAddress, BuildShaderSet(kDemoShaderSetSource, DemoShaderSetEntries()));
  ctx.r3.u64 = kDemoShaderOwnerAddress;
  ctx.r4.u64 = kDemoShaderSetAddress;
  PPC_CALL_GUEST(kGuestCreateShaderSet, 0x8243A200);

  // The DDS import; its handle variable's address goes on the stack.
  const std::vector<std::uint8_t> dds = BuildDdsImage(kDemoDdsSide, 0xFF3080E0);
  Put(base, kDemoDdsAddress, dds);
  PPC_STORE_U32(ctx.r1.u32 + 0x94, kDemoTextureVariableAddress);
  PPC_STORE_U32(ctx.r1.u32 + 0x98, 0);
  ctx.r4.u64 = kDemoDdsAddress;
  ctx.r5.u64 = dds.size();
  PPC_CALL_GUEST(kGuestImportTexture, 0x8243A204);

  // A dynamic texture.
  const std::uint32_t allocation[8] = {64, 64, 1, 1, 0, kDemoColourFormat, 0, 3};
  ctx.r3.u64 = allocation[0];
  ctx.r4.u64 = allocation[1];
  ctx.r5.u64 = allocation[2];
  ctx.r6.u64 = allocation[3];
  ctx.r7.u64 = allocation[4];
  ctx.r8.u64 = allocation[5];
  ctx.r9.u64 = allocation[6];
  ctx.r10.u64 = allocation[7];
  PPC_CALL_GUEST(kGuestAllocateTexture, 0x8243A208);

  // Device surfaces: the target's colour, a depth surface and a surface
  // beyond the EDRAM from the caller that places its own.
  for (std::uint32_t slot = 0; slot < kDemoSurfaceSlots; ++slot) {
    PPC_STORE_U32(kDemoSurfacesAddress + slot * kDemoSurfaceRecordSize + kSurfaceAllocatedField, 0);
  }
  const std::uint32_t colour =
      AllocateSurface(ctx, base, kDemoRenderTargetSide, kDemoRenderTargetSide, kDemoColourFormat, 0, 0x8243A20C);
  AllocateSurface(ctx, base, 1280, 720, kGuestDepthStencilFormat, 0, 0x8243A210);
  AllocateSurface(ctx, base, 2560, 1440, kGuestWideColourFormat, 2, kReturnFromLargeSurface);

  // The copy-kind render target over the colour surface.
  BigEndianWriter owner = GuestRecordWriter(base, kDemoRenderTargetOwnerAddress, kRenderTargetOwnerSize);
  WriteRenderTargetOwner(owner, {kDemoRenderTargetTextureAddress, colour, kRenderTargetCopyFormatA,
                                 kRenderTargetFormatB, kDemoRenderTargetSide, kDemoRenderTargetSide, 0});
  ctx.r3.u64 = kDemoRenderTargetOwnerAddress;
  PPC_CALL_GUEST(kGuestRegisterRenderTarget, 0x8243A214);

  // The engine's resource initialisation with its default 1280x720.
  GuestRecordWriter(base, kDemoRenderSizesAddress, 8).U32(1280).U32(720);
  GuestRecordWriter(base, kDemoEngineRecordAddress, kDemoEngineRecordSize).Seek(76).U32(1280).U32(720);
  ctx.r7.u64 = kDemoRenderSizesAddress;
  ctx.r8.u64 = kDemoEngineRecordAddress;
  PPC_CALL_GUEST(kGuestInitializeEngineResources, kReturnFromEngineInit);
  Leave(ctx, base, 0xA0);
}

void DemoResourcesFrame(PPCContext& ctx, std::uint8_t* base) {
  Enter(ctx, base, 0x60);
  ctx.r3.u64 = kDemoRenderTargetOwnerAddress;
  PPC_CALL_GUEST(kGuestBeginRenderTarget, 0x821A5970);
  DemoClearRenderTarget(ctx, base);
  ctx.r3.u64 = kDemoRenderTargetOwnerAddress;
  PPC_CALL_GUEST(kGuestEndRenderTarget, 0x821A5978);
  // From the next frame on the scene shows the texture.
  DemoNoteTargetResolved(base);
  Leave(ctx, base, 0x60);
}

void DemoResourcesEnd(PPCContext& ctx, std::uint8_t* base) {
  Enter(ctx, base, 0x60);
  for (const std::uint32_t resource :
       {kDemoRenderTargetTextureAddress, kDemoImportedTextureAddress, kDemoAllocatedTextureAddress}) {
    ctx.r3.u64 = resource;
    PPC_CALL_GUEST(kGuestReleaseResource, 0x8243A300);
  }
  ctx.r3.u64 = kDemoShaderOwnerAddress;
  PPC_CALL_GUEST(kGuestReleaseShaderOwner, 0x8243A304);
  ctx.r3.u64 = kDemoResourceDeviceAddress;
  PPC_CALL_GUEST(kGuestReleaseRenderState, 0x8243A308);
  Leave(ctx, base, 0x60);
}

}  // namespace qel::demo
