// The demo material's publication: at start its shader set is created
// (the material's shader objects become the compiled handles) and the
// material array is rebuilt, which names the record's parameters and
// texture. With the material array's other routines.

#include "demo_guest_calls.h"
#include "demo_resources.h"
#include "guest_records_effect_shaders.h"
#include "guest_records_hooked_models.h"
#include "guest_records_material_shaders.h"
#include "guest_records_model_passes.h"
#include "guest_records_post.h"
#include "guest_records_queue_variant.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_scene_copy.h"
#include "guest_records_scene_draw.h"
#include "guest_records_sky.h"
#include "guest_records_tinted_models.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

// The record's descriptors {table, -, count}: vertex register parameters
// at +12 (the light is a global, named in its own entry), pixel register
// parameters at +48; a texture item's first word names it.
void NameMaterial(std::uint8_t* base, std::uint32_t material) {
  PPC_STORE_U32(material + 12, kDemoMaterialVertexParametersAddress);
  PPC_STORE_U32(material + 20, 1);
  PPC_STORE_U32(material + 48, kDemoMaterialPixelParametersAddress);
  PPC_STORE_U32(material + 56, 1);
  const std::uint32_t textures = PPC_LOAD_U32(material + 72);
  for (std::uint32_t i = 0, n = PPC_LOAD_U32(material + 80); i < n && i < 1; ++i) {
    PPC_STORE_U32(textures + 28 * i, kDemoMaterialTextureName);
  }
}

// The static group's material names its vertex globals: the world and the
// camera's view-projection.
void NameStaticGroupMaterial(std::uint8_t* base, std::uint32_t material) {
  PPC_STORE_U32(material + kDemoStaticMaterialGlobalsOffset, kDemoStaticMaterialParametersAddress);
  PPC_STORE_U32(material + kDemoStaticMaterialGlobalsOffset + 8, kDemoStaticMaterialParameterCount);
}

void NameSkyPassMaterial(std::uint8_t* base, std::uint32_t material) {
  PPC_STORE_U32(material + kDemoStaticMaterialGlobalsOffset, kDemoSkyPassParameters);
  PPC_STORE_U32(material + kDemoStaticMaterialGlobalsOffset + 8, kDemoSkyPassParameterCount);
}

// The post owner's techniques are materials too: their texture records are
// the samplers the post effect names.
bool IsPostTechnique(std::uint32_t material) {
  const std::uint32_t offset = material - kDemoPostTechniquesAddress;
  return material >= kDemoPostTechniquesAddress && offset < kDemoPostTechniqueSize * kDemoPostTechniques &&
         offset % kDemoPostTechniqueSize == 0;
}

// The queue groups' materials (and the variant's) name the queues' own
// globals, whose view-projection is the frame camera's.
void NameQueueGroupMaterial(std::uint8_t* base, std::uint32_t material) {
  PPC_STORE_U32(material + kDemoStaticMaterialGlobalsOffset, kQueueMaterialParametersAddress);
  PPC_STORE_U32(material + kDemoStaticMaterialGlobalsOffset + 8, kDemoStaticMaterialParameterCount);
}

bool IsQueueGroupMaterial(std::uint32_t material) {
  return IsDemoQueueGroupMaterial(material) || material == kVariantMaterial;
}

bool IsStaticGroupMaterial(std::uint32_t material) {
  return material == DemoStaticGroupMaterial(kDemoStaticGroupsAddress) || IsDemoQueueGroupMaterial(material) ||
         material == kDemoBoxQueueMaterialAddress ||
         material == kVariantMaterial;
}

}  // namespace

// Material array rebuild: r3 = the first record. Answers whether it knew
// the array (the demo has two: its mesh material and the static group's,
// with the sky's copy of it).
PPC_FUNC_IMPL(sub_821BC230) {
  const bool mesh = ctx.r3.u32 == kDemoMaterialAddress;
  const bool group = IsStaticGroupMaterial(ctx.r3.u32);
  // The sky's pass record is a copy of the static group's material with
  // parameters of its own: its world is the sky's.
  const bool sky = ctx.r3.u32 == kDemoSkyPassAddress;
  if (mesh) NameMaterial(base, ctx.r3.u32);
  if (group) (IsQueueGroupMaterial(ctx.r3.u32) ? NameQueueGroupMaterial : NameStaticGroupMaterial)(base, ctx.r3.u32);
  if (sky) NameSkyPassMaterial(base, ctx.r3.u32);
  ctx.r3.u64 = mesh || group || sky || IsHookedModelMaterial(ctx.r3.u32) || IsDemoModelPass(ctx.r3.u32) ||
                      ctx.r3.u32 == kDemoEffectPass || IsPostTechnique(ctx.r3.u32) ||
                      IsDemoUtilityMaterial(ctx.r3.u32) || ctx.r3.u32 == kDemoTintPass
                ? 1
                : 0;
}

// Material array reload: r3 = the first record.
PPC_FUNC_IMPL(sub_821BD110) {
  if (ctx.r3.u32 == kDemoMaterialAddress) NameMaterial(base, ctx.r3.u32);
}

// Release of one record (r3) and of a record or array (r3, r4 bit 1 for
// the array form): the demo's records stay in its image.
PPC_FUNC_IMPL(sub_820ABE88) { static_cast<void>(ctx), static_cast<void>(base); }
PPC_FUNC_IMPL(sub_820ABF20) { static_cast<void>(ctx), static_cast<void>(base); }

// The material's start: r1 only. Its frame holds the import's two words.
PPC_FUNC_IMPL(sub_821A9A00) {
  EnterFrame(ctx, base, 0xA0);
  const std::vector<std::uint8_t> set = BuildShaderSet(kDemoMaterialShaderSource, DemoMaterialShaderEntries());
  GuestRecordWriter(base, kDemoMaterialShaderSetAddress, set.size()).Bytes(set);
  ctx.r3.u64 = kDemoMaterialShaderOwnerAddress;
  ctx.r4.u64 = kDemoMaterialShaderSetAddress;
  PPC_CALL_GUEST(kGuestCreateShaderSet, 0x821A9A20);
  // The texture's image under the material's texture.
  const std::vector<std::uint8_t> dds = BuildDdsImage(kDemoMaterialTextureSide, kDemoMaterialTexel);
  GuestRecordWriter(base, kDemoMaterialDdsAddress, dds.size()).Bytes(dds);
  PPC_STORE_U32(ctx.r1.u32 + 0x94, kDemoMaterialTextureVariableAddress);
  PPC_STORE_U32(ctx.r1.u32 + 0x98, kDemoMaterialTextureAddress);
  ctx.r4.u64 = kDemoMaterialDdsAddress;
  ctx.r5.u64 = dds.size();
  PPC_CALL_GUEST(kGuestImportTexture, 0x821A9A28);
  ctx.r3.u64 = kDemoMaterialAddress;
  PPC_CALL_GUEST(kGuestRebuildMaterialArray, 0x821A9A24);
  LeaveFrame(ctx, base, 0xA0);
}

// The material's end: r1 only.
PPC_FUNC_IMPL(sub_821A9A80) {
  EnterFrame(ctx, base, 0x60);
  ctx.r3.u64 = kDemoMaterialAddress;
  PPC_CALL_GUEST(kGuestReleaseMaterialRecord, 0x821A9A90);
  ctx.r3.u64 = kDemoMaterialTextureAddress;
  PPC_CALL_GUEST(kGuestReleaseResource, 0x821A9A94);
  ctx.r3.u64 = kDemoMaterialShaderOwnerAddress;
  PPC_CALL_GUEST(kGuestReleaseShaderOwner, 0x821A9A98);
  LeaveFrame(ctx, base, 0x60);
}
