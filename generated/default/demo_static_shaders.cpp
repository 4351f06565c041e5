// The demo static group's shaders, created at start.

#include "demo_effect_shaders.h"
#include "demo_guest_calls.h"
#include "demo_resources.h"
#include "demo_tinted_models.h"
#include "demo_utility_draws.h"
#include "guest_records_resources.h"
#include "guest_records_material_publish.h"
#include "guest_records_model_passes.h"
#include "guest_records_queue_variant.h"
#include "guest_records_static_shaders.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

std::vector<GuestShaderSetEntry> DemoStaticShaderEntries() {
  return {{0, "StaticVS", "vs_3_0"}, {1, "StaticPS", "ps_3_0"}};
}

}  // namespace

// The static group's shader start: r1 only.
PPC_FUNC_IMPL(sub_821A9B00) {
  EnterFrame(ctx, base, 0x60);
  const std::vector<std::uint8_t> set = BuildShaderSet(kDemoStaticShaderSource, DemoStaticShaderEntries());
  if (set.size() <= kDemoStaticShaderSetSize) {
    GuestRecordWriter(base, kDemoStaticShaderSetAddress, set.size()).Bytes(set);
    // The owner asks for the two handles.
    PPC_STORE_U32(kDemoStaticShaderOwnerAddress + 12, kDemoStaticVertexShader);
    PPC_STORE_U32(kDemoStaticShaderOwnerAddress + 16, kDemoStaticShaderStride);
    ctx.r3.u64 = kDemoStaticShaderOwnerAddress;
    ctx.r4.u64 = kDemoStaticShaderSetAddress;
    PPC_CALL_GUEST(kGuestCreateShaderSet, 0x821A9B20);
    // The registered models' pass records on these shaders, published
    // before the models name them.
    const GuestPoker poker(base);
    WriteDemoModelPasses(poker, kDemoStaticVertexShader, kDemoStaticPixelShader);
    for (std::uint32_t p = 0; p < kDemoModelPassCount; ++p) {
      ctx.r3.u64 = kDemoModelPassesAddress + kModelPassSize * p;
      PPC_CALL_GUEST(kGuestRebuildMaterialArray, 0x821A9B28);
    }
    for (const std::uint32_t material : kDemoModelPassMaterials) UseDemoModelPasses(poker, material);
    DemoEffectShadersStart(ctx, base);
    DemoTintShadersStart(ctx, base);
  }
  // A second handle of the vertex program, which a pass of the third
  // queue group swaps in (guest_records_queue_variant.h).
  const std::vector<std::uint8_t> variant = BuildShaderSet(kDemoStaticShaderSource, {{0, "StaticVS", "vs_3_0"}});
  if (variant.size() <= kVariantShaderSetSize) {
    GuestRecordWriter(base, kVariantShaderSet, variant.size()).Bytes(variant);
    PPC_STORE_U32(kVariantShaderOwner + 12, kVariantVertexShader);
    PPC_STORE_U32(kVariantShaderOwner + 16, kDemoStaticShaderStride);
    ctx.r3.u64 = kVariantShaderOwner;
    ctx.r4.u64 = kVariantShaderSet;
    PPC_CALL_GUEST(kGuestCreateShaderSet, 0x821A9B24);
  }
  // The utility and particle effects the immediate draws use.
  DemoCreateUtilityEffects(ctx, base);
  LeaveFrame(ctx, base, 0x60);
}
