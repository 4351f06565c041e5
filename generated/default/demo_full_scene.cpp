// The demo title's full scene, as the real title's guest code shapes it: the
// begin binds the owner's colour surface on its device and opens the tiled
// scene, then sets the whole-scene viewport; the end closes the tiled scene;
// the release unbinds the surface.

#include "demo_full_scene.h"

#include <bit>

#include "demo_guest_calls.h"
#include "demo_hud.h"
#include "demo_post_effect.h"
#include "demo_scene_copy.h"
#include "demo_target_clear.h"
#include "guest_records.h"
#include "guest_records_resources.h"
#include "guest_records_scene_resolve.h"
#include "qelvane_image.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"

namespace qel::demo {
namespace {

namespace xboxkrnl = kuv::kernel::xboxkrnl;

constexpr std::uint32_t kMemCommitReserve = 0x3000;
constexpr std::uint32_t kPageReadWrite = 0x04;
// The surface records the allocation hands out, one after another.
constexpr std::uint32_t kSurfacePool[] = {kDemoSceneColourSurfaceAddress, kDemoSceneOutputSurfaceAddress};

// The scene's device, from the guest's virtual heap; 0 when the kernel has
// none to give.
std::uint32_t AllocateDevice(PPCContext& ctx, std::uint8_t* base) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  if (kernel == nullptr) return 0;
  const kuv::runtime::Export* entry =
      kernel->export_resolver().GetExportByOrdinal(xboxkrnl::kModuleName, xboxkrnl::kOrdinalNtAllocateVirtualMemory);
  if (entry == nullptr || entry->function == nullptr) return 0;
  PPC_STORE_U32(kDemoSceneAllocationAddress, 0);
  PPC_STORE_U32(kDemoSceneAllocationAddress + 4, kDemoSceneDeviceSize);
  ctx.r3.u64 = kDemoSceneAllocationAddress;
  ctx.r4.u64 = kDemoSceneAllocationAddress + 4;
  ctx.r5.u64 = kMemCommitReserve;
  ctx.r6.u64 = kPageReadWrite;
  ctx.lr = 0x8219C590;
  entry->function(ctx, base);
  return ctx.r3.u32 == 0 ? PPC_LOAD_U32(kDemoSceneAllocationAddress) : 0;
}

// The scene, its surfaces and its whole-scene viewport take the render
// size the engine's resource initialisation left in its sizes record, as
// the title lays its surfaces out from it; the interface keeps its own
// 1280 x 720 canvas.
void SizeSceneFromEngine(std::uint8_t* base) {
  const std::uint32_t width = PPC_LOAD_U32(kDemoRenderSizesAddress);
  const std::uint32_t height = PPC_LOAD_U32(kDemoRenderSizesAddress + 4);
  if (width == 0 || height == 0) return;
  PPC_STORE_U32(kDemoSceneOwnerAddress + kSceneOwnerWidthField, width);
  PPC_STORE_U32(kDemoSceneOwnerAddress + kSceneOwnerHeightField, height);
  for (const std::uint32_t surface : kSurfacePool) {
    PPC_STORE_U32(surface + kSurfaceWidthField, width);
    PPC_STORE_U32(surface + kSurfaceHeightField, height);
  }
  PPC_STORE_U32(kDemoSceneViewportAddress + 8, width);
  PPC_STORE_U32(kDemoSceneViewportAddress + 12, height);
}

// The scene's device and its two surfaces; false when there is no device.
bool PrepareScene(PPCContext& ctx, std::uint8_t* base) {
  if (PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField) != 0) return true;
  const std::uint32_t device = AllocateDevice(ctx, base);
  if (device == 0) return false;
  PPC_STORE_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField, device);
  SizeSceneFromEngine(base);
  for (const std::uint32_t surface : kSurfacePool) {
    const DemoGuestSurface wanted = ReadDemoGuestSurface(ppc_host_address(base, surface));
    ctx.r3.u64 = wanted.width;
    ctx.r4.u64 = wanted.height;
    ctx.r5.u64 = wanted.format;
    ctx.r6.u64 = wanted.sample_mode;
    ctx.r7.u64 = 0;
    PPC_CALL_GUEST(kGuestDeviceSurfaceAllocation, 0x8219C594);
  }
  // The colour surface as a render target of its own size, as the title
  // registers the targets it draws into.
  BigEndianWriter owner = GuestRecordWriter(base, kDemoSceneTargetOwnerAddress, kRenderTargetOwnerSize);
  WriteRenderTargetOwner(owner, {kDemoSceneTargetTextureAddress, kDemoSceneColourSurfaceAddress,
                                 kRenderTargetCopyFormatA, kRenderTargetFormatB,
                                 PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerWidthField),
                                 PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerHeightField), 0});
  ctx.r3.u64 = kDemoSceneTargetOwnerAddress;
  PPC_CALL_GUEST(kGuestRegisterRenderTarget, 0x8219C58C);
  DemoEnsureHdrTexture(ctx, base, kDemoSceneOwnerAddress);
  // The post chain's targets, laid out from the scene's size and
  // registered the same way; and the sampler
  // reset defaults the post's sampler base starts from (the table lies
  // past the image, so it is filled here).
  const std::uint32_t scene_width = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerWidthField);
  const std::uint32_t scene_height = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerHeightField);
  WriteDemoPostTargetSizes(GuestPoker(base), scene_width, scene_height);
  for (const DemoPostTarget& target : DemoPostTargets(scene_width, scene_height)) {
    ctx.r3.u64 = target.record;
    PPC_CALL_GUEST(kGuestRegisterRenderTarget, 0x8219C58C);
  }
  for (const auto& [row, value] : kDemoSamplerResetRows) {
    PPC_STORE_U32(kGuestSamplerResetTable + kGuestSamplerResetRowSize * row, value);
  }
  // Its render state set once through the device's setters, as a new device's
  // defaults: blending off, no depth, solid, no alpha test, all channels,
  // no scissor.
  const std::uint32_t defaults[6] = {0x00010001u, 0, 0, 0, 0x0000000Fu, 0};
  for (int field = 0; field < 6; ++field) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = defaults[field];
    PPC_CALL_GUEST(kGuestRenderStateSetters[field], 0x8219C598 + 8 * field);
  }
  return true;
}

}  // namespace

void DemoFullSceneBegin(PPCContext& ctx, std::uint8_t* base) {
  const std::uint64_t r3 = ctx.r3.u64;
  // The views' camera parameters go into the shared effect pool.
  PPC_STORE_U32(kGuestEffectPoolWord, kDemoEffectPoolAddress);
  if (PrepareScene(ctx, base)) {
    // The renderer the frame draws for: the scene owner (its device at +8).
    PPC_STORE_U32(kGuestRendererWord, kDemoSceneOwnerAddress);
    const std::uint32_t record = PPC_LOAD_U32(kDemoSceneManagerAddress + kSceneFrameRecordOffset);
    const std::uint32_t colour = DemoClearColour(PPC_LOAD_U32(record + kFrameNumberOffset));
    // The scene clear's colour global: red, green, blue, alpha. Its depth
    // global is a constant of the image.
    for (int channel = 0; channel < 4; ++channel) {
      const float value = static_cast<float>((colour >> (24 - 8 * channel)) & 0xFF) / 255.0f;
      PPC_STORE_U32(kDemoSceneClearColourAddress + 4 * channel, std::bit_cast<std::uint32_t>(value));
    }
    ctx.r3.u64 = kDemoSceneOwnerAddress;
    PPC_CALL_GUEST(kGuestFullSceneBegin, 0x821A5930);
    // ARGB of the scene clear's RGBA.
    DemoClearScene(ctx, base, PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField),
                   kDemoSceneColourSurfaceAddress, PPC_LOAD_U32(record + kFrameNumberOffset),
                   (colour >> 8) | (colour << 24));
    ctx.r3.u64 = kDemoSceneOwnerAddress;
    PPC_CALL_GUEST(kGuestDemoViewOpen, 0x821A5938);
  }
  ctx.r3.u64 = r3;
}

void DemoFullSceneStrip(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t device = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField);
  if (device == 0) return;
  const std::uint64_t r3 = ctx.r3.u64;
  // Drawn without depth, as the scene's defaults set it, whatever depth
  // state the view's draws run with; then that state back.
  const std::uint32_t depth = PPC_LOAD_U32(device + kDeviceDepthControlOffset);
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  PPC_CALL_GUEST(kGuestRenderStateSetters[1], 0x820B0E58);
  DemoDrawTexturedStrip(ctx, base, device, 0x820B0E60);
  DemoDrawTargetQuad(ctx, base, device, 0x820B0EC0);
  ctx.r3.u64 = device;
  ctx.r4.u64 = depth;
  PPC_CALL_GUEST(kGuestRenderStateSetters[1], 0x820B0E5C);
  ctx.r3.u64 = r3;
}

void DemoFullSceneEnd(PPCContext& ctx, std::uint8_t* base) {
  if (PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField) == 0) return;
  const std::uint64_t r3 = ctx.r3.u64;
  ctx.r3.u64 = kDemoSceneOwnerAddress;
  PPC_CALL_GUEST(kGuestDemoScenePost, 0x821A5940);
  // The post chain draws the resolved scene into the output before the HUD.
  DemoFinishStage(ctx, base);
  DemoFrameOutput(ctx, base, kDemoSceneOwnerAddress);
  ctx.r3.u64 = r3;
}

void DemoFullSceneRelease(PPCContext& ctx, std::uint8_t* base) {
  if (PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerDeviceField) == 0) return;
  // The HUD's images go before the scene they were drawn over.
  DemoReleaseHud(ctx, base);
  DemoReleaseUtilityImages(ctx, base);
  ctx.r3.u64 = kDemoSceneOwnerAddress;
  PPC_CALL_GUEST(kGuestSceneRelease, 0x8243A124);
  // The colour target's texture goes with the scene.
  ctx.r3.u64 = kDemoSceneTargetTextureAddress;
  PPC_CALL_GUEST(kGuestReleaseResource, 0x8243A130);
}

}  // namespace qel::demo

using namespace qel::demo;

// Full scene begin: r3 = scene owner. Binds the scene's targets (which opens
// the tiled scene), then sets the whole-scene viewport with the owner in r31.
PPC_FUNC_IMPL(sub_8219C7A8) {
  EnterFrame(ctx, base, 0x70);
  PPC_STORE_U32(ctx.r1.u32 + 0x50, ctx.r31.u32);
  ctx.r31.u64 = ctx.r3.u32;
  PPC_CALL_GUEST(kGuestSceneTargetsBind, 0x8219C7D0);
  ctx.r3.u64 = PPC_LOAD_U32(ctx.r31.u32 + kSceneOwnerDeviceField);
  ctx.r4.u64 = kDemoSceneViewportAddress;
  PPC_CALL_GUEST(kGuestViewportSetter, 0x8219C828);
  ctx.r31.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x50);
  LeaveFrame(ctx, base, 0x70);
}

// Scene target binding: r3 = scene owner. Binds the first allocated surface
// as the device's colour surface and opens the device's tiled scene.
PPC_FUNC_IMPL(sub_8219C5A8) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t device = PPC_LOAD_U32(ctx.r3.u32 + kSceneOwnerDeviceField);
  PPC_STORE_U32(device + kDeviceBoundColourSurfaceOffset, kDemoSceneColourSurfaceAddress);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestTilingBegin, 0x8219C654);
  LeaveFrame(ctx, base, 0x60);
}

// Full scene end: r3 = scene owner, r4 = resolve mode. Closes the tiled
// scene and binds the owner's output surface (+0x70) as the device's
// colour surface, where the HUD draws.
PPC_FUNC_IMPL(sub_8219C930) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t device = PPC_LOAD_U32(owner + kSceneOwnerDeviceField);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestTilingEnd, 0x8219C990);
  PPC_STORE_U32(device + kDeviceBoundColourSurfaceOffset, PPC_LOAD_U32(owner + kSceneOwnerOutputField));
  LeaveFrame(ctx, base, 0x60);
}

// Scene release: r3 = scene owner. Unbinds its surface.
PPC_FUNC_IMPL(sub_8219E140) {
  const std::uint32_t device = PPC_LOAD_U32(ctx.r3.u32 + kSceneOwnerDeviceField);
  if (device != 0) PPC_STORE_U32(device + kDeviceBoundColourSurfaceOffset, 0);
}

// Tiling begin and end: r3 = device. The demo has no tiles to set up; both
// answer 0.
PPC_FUNC_IMPL(sub_821409A0) {
  (void)base;
  ctx.r3.u64 = 0;
}
PPC_FUNC_IMPL(sub_82140E98) {
  (void)base;
  ctx.r3.u64 = 0;
}

// Viewport setter: r3 = device, r4 = the requested viewport. Stores it in
// the device's state block as asked.
PPC_FUNC_IMPL(sub_821371D0) {
  for (std::uint32_t word = 0; word < 6; ++word) {
    PPC_STORE_U32(ctx.r3.u32 + kDeviceViewportBlockOffset + 4 * word, PPC_LOAD_U32(ctx.r4.u32 + 4 * word));
  }
}

// The device surface allocation (0x8213B850) is the resource routines' one
// (demo_resources.cpp); it hands out the scene's two surface records after
// the resources' own.
