// The demo title's post effect, created at start: the set is built in the
// start's own stack frame for the creation routine, which hands out the
// owner's eight handles.

#include "demo_post_effect.h"

#include <vector>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_material_publish.h"
#include "guest_records_post.h"
#include "guest_records_post_effect.h"
#include "guest_records_resources.h"

namespace qel::demo {
namespace {

constexpr std::uint32_t kCreateReturn = 0x821A9B34;
constexpr std::uint32_t kFrameHeader = 0x60;

std::vector<GuestShaderSetEntry> Entries() {
  std::vector<GuestShaderSetEntry> entries;
  for (const DemoPostEffectEntry& entry : kDemoPostEffectEntries) entries.push_back({entry.stage, entry.name, entry.profile});
  return entries;
}

}  // namespace

void StartDemoPostEffect(PPCContext& ctx, std::uint8_t* base, bool name_shaders) {
  const std::vector<std::uint8_t> set = BuildShaderSet(kDemoPostEffectSource, Entries());
  const auto frame = static_cast<std::uint32_t>(kFrameHeader + ((set.size() + 15) & ~std::size_t{15}));
  EnterFrame(ctx, base, frame);
  const std::uint32_t at = ctx.r1.u32 + kFrameHeader;
  GuestRecordWriter(base, at, set.size()).Bytes(set);
  PPC_STORE_U32(kDemoPostShaderOwnerAddress + 12, kDemoPostShaderHandlesAddress);
  PPC_STORE_U32(kDemoPostShaderOwnerAddress + 16, kDemoPostShaderStride);
  ctx.r3.u64 = kDemoPostShaderOwnerAddress;
  ctx.r4.u64 = at;
  PPC_CALL_GUEST(kGuestCreateShaderSet, kCreateReturn);
  LeaveFrame(ctx, base, frame);
  WriteDemoPostChainRecords(base, name_shaders);
  if (!name_shaders) return;
  for (std::uint32_t k = 0; k < kDemoPostTechniques; ++k) {
    const std::uint32_t technique = kDemoPostTechniquesAddress + kDemoPostTechniqueSize * k;
    PPC_STORE_U32(technique + kPostTechniqueVertexRecord, kDemoPostVertexShader);
    PPC_STORE_U32(technique + kPostTechniquePixelRecord + 4, DemoPostShaderHandle(kDemoPostTechniquePixelEntries[k]));
    // Each technique's material array is built as the title builds it.
    ctx.r3.u64 = technique;
    PPC_CALL_GUEST(kGuestRebuildMaterialArray, kCreateReturn + 4);
  }
}

}  // namespace qel::demo
