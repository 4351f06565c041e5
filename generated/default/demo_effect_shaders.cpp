// The demo's effect shaders and their technique owner, created at the
// static shaders' start.

#include "demo_effect_shaders.h"

#include "demo_guest_calls.h"
#include "demo_resources.h"
#include "guest_records_effect_shaders.h"
#include "guest_records_material_publish.h"
#include "guest_records_resources.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// Builds the shader pair on the host, copies it into guest memory, then has guest routines create
// the shaders and rebuild the pass's material array.
void DemoEffectShadersStart(PPCContext& ctx, std::uint8_t* base) {
  const std::vector<std::uint8_t> set =
      BuildShaderSet(kDemoEffectShaderSource, {{0, "EffectVS", "vs_3_0"}, {1, "EffectPS", "ps_3_0"}});
  // A set too large for its guest space leaves before the first guest write, so the technique
  // owner word keeps its former value.
  if (set.size() > kDemoEffectShaderSetSize) return;
  GuestRecordWriter(base, kDemoEffectShaderSet, set.size()).Bytes(set);
  PPC_STORE_U32(kDemoEffectShaderOwner + 12, kDemoEffectVertexShader);
  // The word at +16 is the pixel shader's distance from the vertex shader at +12, not an address.
  PPC_STORE_U32(kDemoEffectShaderOwner + 16, kDemoEffectPixelShader - kDemoEffectVertexShader);
  ctx.r3.u64 = kDemoEffectShaderOwner;
  ctx.r4.u64 = kDemoEffectShaderSet;
  PPC_CALL_GUEST(kGuestCreateShaderSet, 0x821A9B30);
  WriteDemoEffectTechniques(GuestPoker(base));
  ctx.r3.u64 = kDemoEffectPass;
  PPC_CALL_GUEST(kGuestRebuildMaterialArray, 0x821A9B34);
  // Stored last, once the shaders, techniques and pass have been set up.
  PPC_STORE_U32(kGuestEffectTechniqueOwnerWord, kDemoEffectTechniqueOwner);
}
