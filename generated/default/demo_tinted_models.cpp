// The tinted models' shader pair and pass record, created at the static
// shaders' start after the static pair.

#include "demo_tinted_models.h"

#include "demo_guest_calls.h"
#include "demo_resources.h"
#include "guest_records_material_publish.h"
#include "guest_records_resources.h"
#include "guest_records_tinted_models.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

void DemoTintShadersStart(PPCContext& ctx, std::uint8_t* base) {
  const std::vector<std::uint8_t> set =
      BuildShaderSet(kDemoTintShaderSource, {{0, "TintVS", "vs_3_0"}, {1, "TintPS", "ps_3_0"}});
  // A set too large for its room ends the start before any guest memory is written, so neither the
  // shaders nor the pass are made.
  if (set.size() > kDemoTintShaderSetSize) return;
  GuestRecordWriter(base, kDemoTintShaderSet, set.size()).Bytes(set);
  // The handle address and stride go into the owner before the call, which receives only the owner
  // and the set.
  PPC_STORE_U32(kDemoTintShaderOwner + 12, kDemoTintVertexShader);
  PPC_STORE_U32(kDemoTintShaderOwner + 16, kDemoTintShaderStride);
  ctx.r3.u64 = kDemoTintShaderOwner;
  ctx.r4.u64 = kDemoTintShaderSet;
  PPC_CALL_GUEST(kGuestCreateShaderSet, 0x821A9B30);
  const GuestPoker poker(base);
  // The pass is written before the rebuild that takes its address, and put to use only after that
  // returns.
  WriteDemoTintPass(poker);
  ctx.r3.u64 = kDemoTintPass;
  PPC_CALL_GUEST(kGuestRebuildMaterialArray, 0x821A9B34);
  UseDemoTintPass(poker);
}
