#pragma once

// The demo title's post state, as the title's post chain reads it: the
// render manager's renderer object (the frame dispatcher, its method table
// and scene manager at +0 and +4) is also the post owner, with its effect
// slots, the five first-pyramid targets, the two blur targets, a two-entry
// second pyramid and the bloom effect; the shared effect pool's map of the
// tone parameters; and the guest constants the post's sampler base
// relies on. The targets are render-target owner records, registered with
// the scene's device when the scene is first prepared.

#include <array>
#include <cstdint>
#include <string>

#include "guest_records_post_effect.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoPostOwnerAddress = 0x82096400;
inline constexpr std::uint32_t kDemoPostOwnerSize = 0x260;
inline constexpr std::uint32_t kDemoPostSecondTargetsAddress = 0x82096680;
inline constexpr std::uint32_t kDemoPostSecondTargets = 2;
inline constexpr std::uint32_t kDemoPostTechniquesAddress = 0x82096700;
inline constexpr std::uint32_t kDemoPostTechniqueSize = 0x80;
inline constexpr std::uint32_t kDemoPostTechniques = 6;
inline constexpr std::uint32_t kDemoPostTexturesAddress = 0x82096A00;
inline constexpr std::uint32_t kDemoPostTextureStride = 0x40;
inline constexpr std::uint32_t kDemoPostSurfacesAddress = 0x82096C80;
inline constexpr std::uint32_t kDemoPostSurfaceStride = 0x40;
inline constexpr std::uint32_t kDemoPostTargets = 9;
inline constexpr std::uint32_t kDemoPostMapHeadAddress = 0x82096F00;
inline constexpr std::uint32_t kDemoPostMapNodesAddress = 0x82096F40;
inline constexpr std::uint32_t kDemoPostMapNodeSize = 0x40;
inline constexpr std::uint32_t kDemoPostMapValuesAddress = 0x82097040;
inline constexpr std::uint32_t kDemoPostMapNamesAddress = 0x82097080;
inline constexpr std::uint32_t kDemoPostMapNameStride = 0x20;
inline constexpr std::uint32_t kDemoPostRangeEnd = 0x82097100;
// The texture records' names, which the six techniques share.
inline constexpr std::uint32_t kDemoPostSamplerNamesAddress = 0x82097180;
inline constexpr std::uint32_t kDemoPostSamplerNameStride = 0x20;
inline constexpr std::uint32_t kDemoPostSamplerNamesSize = 0x80;
// Each technique's own texture records: the setters write a pass's
// texture, LOD bias and filters into its technique's records only.
inline constexpr std::uint32_t kDemoPostSamplerRecordsAddress = 0x82097C00;
inline constexpr std::uint32_t kDemoPostSamplerRecordSize = 0x1C;
inline constexpr std::uint32_t kDemoPostTechniqueSamplerRecordsStride = 0x70;
inline constexpr std::uint32_t kDemoPostSamplerRecordsSize = 6 * kDemoPostTechniqueSamplerRecordsStride;

// Post owner: 0x1C-byte effect slots from +0x30 (technique at +0x10),
// target records of 0x34 bytes.
inline constexpr std::uint32_t kPostOwnerEffectSlots = 0x30;
inline constexpr std::uint32_t kPostOwnerEffectSlotSize = 0x1C;
inline constexpr std::uint32_t kPostOwnerEffectTechnique = 0x10;
inline constexpr std::uint32_t kPostOwnerFirstTargets = 0xBC;
inline constexpr std::uint32_t kPostOwnerTargetSize = 0x34;
inline constexpr std::uint32_t kPostOwnerBlurVertical = 0x1C0;
inline constexpr std::uint32_t kPostOwnerBlur = 0x1F4;
inline constexpr std::uint32_t kPostOwnerSecondArray = 0x228;
inline constexpr std::uint32_t kPostOwnerSecondCount = 0x230;
inline constexpr std::uint32_t kPostOwnerBloomEffect = 0x234;
// Technique record: its shader pair's word, and where the demo keeps the
// pair and the two shader records inside the record.
inline constexpr std::uint32_t kPostTechniqueShaderPair = 0x6C;
inline constexpr std::uint32_t kPostTechniquePairRecord = 0x70;
inline constexpr std::uint32_t kPostTechniqueVertexRecord = 0x78;
inline constexpr std::uint32_t kPostTechniquePixelRecord = 0x78;
// Technique record: its named texture records (array, count).
inline constexpr std::uint32_t kPostTechniqueNamedSamplers = 0x48;
inline constexpr std::uint32_t kPostTechniqueNamedSamplerCount = 0x50;
inline constexpr std::array<const char*, 4> kDemoPostSamplerNames = {
    "m_DiffuseTexture0_Sampler", "m_DiffuseTexture1_Sampler", "m_Tone_Sampler", "m_OldTone_Sampler"};
// A target record is a render-target owner with its texel step after it.
inline constexpr std::uint32_t kPostTargetTexelOffset = 0x20;

// The scene's size, the shared effect pool and the target formats (the
// full scene's and the resources' records; this header is included before
// them as well).
inline constexpr std::uint32_t kDemoPostSceneWidth = 1280;
inline constexpr std::uint32_t kDemoPostSceneHeight = 720;
inline constexpr std::uint32_t kDemoPostEffectPoolAddress = 0x820111C0;
inline constexpr std::uint32_t kDemoPostTargetFormatA = 0x1A22AB60;
inline constexpr std::uint32_t kDemoPostTargetFormatB = 0x1A2201BF;

// Guest constants of the post's sampler base: the sampler reset defaults
// (12-byte rows, written at start-up: the table is outside the image), the
// second entry of the filter table, and the 2D scope's save list.
inline constexpr std::uint32_t kGuestSamplerResetTable = 0x825529B0;
inline constexpr std::uint32_t kGuestSamplerResetRowSize = 12;
inline constexpr std::uint32_t kGuestScopeSaveList = 0x82017670;
inline constexpr std::uint32_t kGuestScopeSaveListSize = 0x80;
inline constexpr std::array<std::array<std::uint32_t, 2>, 3> kDemoSamplerResetRows = {{{6, 2}, {9, 1}, {13, 13}}};
inline constexpr std::array<std::uint32_t, 4> kGuestScopeSaveOffsets = {20, 16, 0, 4};

struct DemoPostTarget {
  std::uint32_t record = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The nine targets for a scene of the given size: the first pyramid from
// half the scene down, the blur pair at the pyramid's fourth level, the
// second pyramid of 64 and 16 texels.
inline std::array<DemoPostTarget, kDemoPostTargets> DemoPostTargets(std::uint32_t scene_width = kDemoPostSceneWidth,
                                                                    std::uint32_t scene_height = kDemoPostSceneHeight) {
  std::array<DemoPostTarget, kDemoPostTargets> targets{};
  std::uint32_t w = scene_width / 2 > 0 ? scene_width / 2 : 1;
  std::uint32_t h = scene_height / 2 > 0 ? scene_height / 2 : 1;
  for (std::uint32_t i = 0; i < 5; ++i) {
    targets[i] = {kDemoPostOwnerAddress + kPostOwnerFirstTargets + kPostOwnerTargetSize * i, w, h};
    w = w / 2 > 0 ? w / 2 : 1;
    h = h / 2 > 0 ? h / 2 : 1;
  }
  targets[5] = {kDemoPostOwnerAddress + kPostOwnerBlurVertical, targets[3].width, targets[3].height};
  targets[6] = {kDemoPostOwnerAddress + kPostOwnerBlur, targets[3].width, targets[3].height};
  targets[7] = {kDemoPostSecondTargetsAddress, 64, 64};
  targets[8] = {kDemoPostSecondTargetsAddress + kPostOwnerTargetSize, 16, 16};
  return targets;
}

inline std::uint32_t DemoPostTechniqueSamplerRecords(std::uint32_t technique) {
  return kDemoPostSamplerRecordsAddress + kDemoPostTechniqueSamplerRecordsStride * technique;
}
inline std::uint32_t DemoPostTexture(std::uint32_t index) { return kDemoPostTexturesAddress + kDemoPostTextureStride * index; }
inline std::uint32_t DemoPostSurface(std::uint32_t index) { return kDemoPostSurfacesAddress + kDemoPostSurfaceStride * index; }

struct DemoPostParameter {
  const char* name;
  std::array<float, 4> value;
};

// The tone parameters, in the map's (name) order.
inline constexpr std::array<DemoPostParameter, 4> kDemoPostParameters = {{
    {"g_PostEffect_LuminanceVector", {0.299f, 0.587f, 0.114f, 0.0f}},
    {"g_PostEffect_LuminanceWhite", {1.5f, 0.0f, 0.0f, 0.0f}},
    {"g_PostEffect_MiddleGray", {0.18f, 0.0f, 0.0f, 0.0f}},
    {"g_PostEffect_ToneMap", {0.8f, 0.25f, 0.0f, 0.0f}},
}};

// The targets' sizes, texel steps and surfaces for a scene of the given
// size (the records as the title lays them out from its render size).
inline void WriteDemoPostTargetSizes(const GuestPoker& poker, std::uint32_t scene_width, std::uint32_t scene_height) {
  const auto targets = DemoPostTargets(scene_width, scene_height);
  for (std::uint32_t i = 0; i < kDemoPostTargets; ++i) {
    const DemoPostTarget& target = targets[i];
    poker.U32(target.record + 0x18, target.width);
    poker.U32(target.record + 0x1C, target.height);
    poker.F32(target.record + kPostTargetTexelOffset, 1.0f / static_cast<float>(target.width));
    poker.F32(target.record + kPostTargetTexelOffset + 4, 1.0f / static_cast<float>(target.height));
    poker.U32(DemoPostSurface(i) + 0x00, target.width);
    poker.U32(DemoPostSurface(i) + 0x04, target.height);
  }
}

inline void WriteDemoPostRecords(const GuestPoker& poker) {
  const std::uint32_t owner = kDemoPostOwnerAddress;
  const auto targets = DemoPostTargets();
  for (std::uint32_t i = 0; i < kDemoPostTargets; ++i) {
    const DemoPostTarget& target = targets[i];
    poker.U32(target.record + 0x04, DemoPostTexture(i));
    poker.U32(target.record + 0x0C, DemoPostSurface(i));
    poker.U32(target.record + 0x10, kDemoPostTargetFormatA);
    poker.U32(target.record + 0x14, kDemoPostTargetFormatB);
    poker.U32(target.record + 0x18, target.width);
    poker.U32(target.record + 0x1C, target.height);
    poker.F32(target.record + kPostTargetTexelOffset, 1.0f / static_cast<float>(target.width));
    poker.F32(target.record + kPostTargetTexelOffset + 4, 1.0f / static_cast<float>(target.height));
    poker.U8(target.record + 0x28, 1);
    // The surface as the device allocates it: size, format, one sample.
    const std::uint32_t surface = DemoPostSurface(i);
    poker.U32(surface + 0x00, target.width);
    poker.U32(surface + 0x04, target.height);
    poker.U32(surface + 0x08, kDemoPostTargetFormatA);
    poker.U32(surface + 0x24, kDemoPostTargetFormatA);
  }
  poker.U32(owner + kPostOwnerSecondArray, kDemoPostSecondTargetsAddress);
  poker.U32(owner + kPostOwnerSecondCount, kDemoPostSecondTargets);
  for (std::uint32_t k = 0; k < 5; ++k) {
    poker.U32(owner + kPostOwnerEffectSlots + kPostOwnerEffectSlotSize * k + kPostOwnerEffectTechnique,
              kDemoPostTechniquesAddress + kDemoPostTechniqueSize * k);
  }
  poker.U32(owner + kPostOwnerBloomEffect + kPostOwnerEffectTechnique,
            kDemoPostTechniquesAddress + kDemoPostTechniqueSize * 5);
  // Each technique's shader pair at +0x6C: the vertex record (its first
  // word the shader's key) and the pixel record (the key at +4); and its
  // texture records, each texture on a slot of its own. The keys stay 0
  // until the title's frame draws the post's output itself
  // (kDemoPostTechniquePixelEntries names the handles they take).
  for (std::uint32_t k = 0; k < kDemoPostTechniques; ++k) {
    const std::uint32_t technique = kDemoPostTechniquesAddress + kDemoPostTechniqueSize * k;
    poker.U32(technique + kPostTechniqueShaderPair, technique + kPostTechniquePairRecord);
    poker.U32(technique + kPostTechniquePairRecord, technique + kPostTechniqueVertexRecord);
    poker.U32(technique + kPostTechniquePairRecord + 4, technique + kPostTechniquePixelRecord);
    poker.U32(technique + kPostTechniqueNamedSamplers, DemoPostTechniqueSamplerRecords(k));
    poker.U32(technique + kPostTechniqueNamedSamplerCount, static_cast<std::uint32_t>(kDemoPostSamplerNames.size()));
  }
  // Linear filters, mip filter 2, no texture of their own: each
  // technique's records start alike.
  for (std::uint32_t i = 0; i < kDemoPostSamplerNames.size(); ++i) {
    const std::uint32_t name = kDemoPostSamplerNamesAddress + kDemoPostSamplerNameStride * i;
    const std::string text = kDemoPostSamplerNames[i];
    for (std::uint32_t c = 0; c < text.size(); ++c) poker.U8(name + c, static_cast<std::uint8_t>(text[c]));
    poker.U8(name + static_cast<std::uint32_t>(text.size()), 0);
    for (std::uint32_t k = 0; k < kDemoPostTechniques; ++k) {
      const std::uint32_t record = DemoPostTechniqueSamplerRecords(k) + kDemoPostSamplerRecordSize * i;
      poker.U32(record + 0x00, name);
      poker.U32(record + 0x04, 0);
      poker.U32(record + 0x08, i);
      poker.U32(record + 0x0C, 0);
      poker.U32(record + 0x10, 2);
      poker.U32(record + 0x14, 1);
      poker.U32(record + 0x18, 1);
    }
  }

  // The pool's ordered map: a head sentinel (its +4 the root), each node
  // the right child of the one before.
  const std::uint32_t head = kDemoPostMapHeadAddress;
  poker.U32(kDemoPostEffectPoolAddress + 0x04, head);
  poker.U32(head + 0x00, head);
  poker.U32(head + 0x08, head);
  poker.U8(head + 0x3D, 1);
  for (std::uint32_t i = 0; i < kDemoPostParameters.size(); ++i) {
    const DemoPostParameter& parameter = kDemoPostParameters[i];
    const std::uint32_t node = kDemoPostMapNodesAddress + kDemoPostMapNodeSize * i;
    const std::uint32_t next = i + 1 < kDemoPostParameters.size() ? node + kDemoPostMapNodeSize : head;
    if (i == 0) poker.U32(head + 0x04, node);
    poker.U32(node + 0x00, head);
    poker.U32(node + 0x08, next);
    const std::string name = parameter.name;
    const std::uint32_t characters = kDemoPostMapNamesAddress + kDemoPostMapNameStride * i;
    // Long strings (16 characters or more) keep their characters apart.
    poker.U32(node + 0x0C + 0x04, characters);
    poker.U32(node + 0x0C + 0x14, static_cast<std::uint32_t>(name.size()));
    poker.U32(node + 0x0C + 0x18, static_cast<std::uint32_t>(name.size()));
    for (std::uint32_t c = 0; c < name.size(); ++c) poker.U8(characters + c, static_cast<std::uint8_t>(name[c]));
    const std::uint32_t value = kDemoPostMapValuesAddress + 0x10 * i;
    for (std::uint32_t c = 0; c < 4; ++c) poker.F32(value + 4 * c, parameter.value[c]);
    poker.U32(node + 0x28, value);
    poker.U32(node + 0x30, 1);
  }

  // The 2D scope's save list: four groups of four {group, offset} entries.
  for (std::uint32_t g = 0; g < 4; ++g) {
    for (std::uint32_t e = 0; e < 4; ++e) {
      poker.U32(kGuestScopeSaveList + 0x20 * g + 8 * e, g);
      poker.U32(kGuestScopeSaveList + 0x20 * g + 8 * e + 4, kGuestScopeSaveOffsets[e]);
    }
  }
}

}  // namespace qel::demo
