// The demo title's post effect, created at start: the set is built in the
// start's own stack frame for the creation routine, which hands out the
// owner's eight handles.

#include "demo_post_effect.h"

#include <vector>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_material_publish.h"
#include "guest_records_post.h"
#include "guest_records_post_chain.h"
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

// The vector parameter of each technique (Mono, DownsampleTone,
// Downsample, Tone, the blur, the bloom) and its float4 count.
struct VectorParameter {
  const char* name;
  std::uint32_t registers;
};
constexpr VectorParameter kVectorParameters[] = {{"m_DownsampleUVOffset", 4}, {"m_DownsampleUVOffset", 4},
                                                 {"m_DownsampleUVOffset", 4}, {nullptr, 0},
                                                 {"m_GaussBlurUVOffset", 15}, {nullptr, 0}};

void WriteName(std::uint8_t* base, std::uint32_t at, const char* name) {
  std::uint32_t i = 0;
  for (; name[i] != 0; ++i) PPC_STORE_U8(at + i, static_cast<std::uint8_t>(name[i]));
  PPC_STORE_U8(at + i, 0);
}

// The techniques' parameter tables, named in their records before their
// material arrays are built.
void WritePostParameters(std::uint8_t* base) {
  WriteName(base, kDemoPostParameterNamesAddress, "m_DownsampleUVOffset");
  WriteName(base, kDemoPostParameterNamesAddress + kDemoPostParameterNameStride, "m_GaussBlurUVOffset");
  // The pool's tone parameters: each entry's first word names the node's
  // owned vector {values, -, float4 count}, its second the name.
  for (std::uint32_t i = 0; i < kDemoPostParameters.size(); ++i) {
    const std::uint32_t entry = kDemoPostToneTableAddress + kPostParameterEntrySize * i;
    PPC_STORE_U32(entry, kDemoPostMapNodesAddress + kDemoPostMapNodeSize * i + 0x28);
    PPC_STORE_U32(entry + 4, kDemoPostMapNamesAddress + kDemoPostMapNameStride * i);
    PPC_STORE_U32(entry + 8, 1);
    PPC_STORE_U32(entry + 12, 0);
  }
  std::uint32_t values = kDemoPostVectorValuesAddress;
  for (std::uint32_t k = 0; k < kDemoPostTechniques; ++k) {
    const std::uint32_t technique = kDemoPostTechniquesAddress + kDemoPostTechniqueSize * k;
    PPC_STORE_U32(technique + kPostTechniquePixelGlobals, kDemoPostToneTableAddress);
    PPC_STORE_U32(technique + kPostTechniquePixelGlobals + 8, static_cast<std::uint32_t>(kDemoPostParameters.size()));
    const VectorParameter& vector = kVectorParameters[k];
    if (vector.name == nullptr) continue;
    const std::uint32_t table = kDemoPostVectorTablesAddress + kPostParameterEntrySize * k;
    const bool blur = vector.registers == 15;
    PPC_STORE_U32(table, kDemoPostParameterNamesAddress + (blur ? kDemoPostParameterNameStride : 0));
    PPC_STORE_U32(table + 4, values);
    PPC_STORE_U32(table + 8, vector.registers);
    PPC_STORE_U32(table + 12, 0);
    PPC_STORE_U32(technique + kPostTechniquePixelParameters, table);
    PPC_STORE_U32(technique + kPostTechniquePixelParameters + 8, 1);
    values += 16 * vector.registers;
  }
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
  WritePostParameters(base);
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
