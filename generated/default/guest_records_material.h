#pragma once

// The demo's material as the guest keeps it: a 112-byte record naming a
// vertex constant group (world-view-projection at c0), a global vertex
// entry (the light direction at c4, through its vector), a pixel group
// (the tint at c0), one texture on slot 0, a global texture node on slot 1
// and its render-state items; the shader pair chain; the device's setter
// words, retirement queue and the guest constants the activation checks.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoMaterialAddress = 0x82028000;
inline constexpr std::uint32_t kMaterialRecordSize = 112;
inline constexpr std::uint32_t kDemoMaterialShaderPairAddress = 0x82028080;
inline constexpr std::uint32_t kDemoMaterialVertexObjectAddress = 0x82028090;
inline constexpr std::uint32_t kDemoMaterialPixelObjectAddress = 0x820280A0;
inline constexpr std::uint32_t kDemoMaterialShaderChainSize = 0x30;
inline constexpr std::uint32_t kDemoMaterialVertexItemsAddress = 0x820280C0;
inline constexpr std::uint32_t kDemoMaterialPixelItemsAddress = 0x82028100;
inline constexpr std::uint32_t kDemoMaterialTextureItemsAddress = 0x82028120;
inline constexpr std::uint32_t kDemoMaterialStateItemsAddress = 0x82028140;
inline constexpr std::uint32_t kDemoMaterialItemsSize = 0xB0;
inline constexpr std::uint32_t kDemoMaterialConstantsAddress = 0x82028200;
inline constexpr std::uint32_t kDemoMaterialWvpAddress = 0x82028200;
inline constexpr std::uint32_t kDemoMaterialLightAddress = 0x82028240;
inline constexpr std::uint32_t kDemoMaterialTintAddress = 0x82028250;
inline constexpr std::uint32_t kDemoMaterialConstantsSize = 0x60;
// The material's global entries and what they name: the light as a shared
// global (list B: an indirect entry {the light's vector, its name, count,
// first register}, the vector {data, -, capacity in registers}), and the
// global texture entry (list G: {node, slot}) with its node: the node's
// name object ends at the node (16 inline characters, length, capacity),
// its texture is at +28 and its descriptor at +32.
inline constexpr std::uint32_t kDemoMaterialGlobalsAddress = 0x82028280;
inline constexpr std::uint32_t kDemoMaterialLightVectorAddress = 0x82028280;
// List B moved to the vertex globals block below.
inline constexpr std::uint32_t kDemoMaterialGlobalTextureItemsAddress = 0x820282A0;
inline constexpr std::uint32_t kDemoMaterialGlobalTextureNodeAddress = 0x820282C0;
inline constexpr std::uint32_t kDemoMaterialGlobalsSize = 0x70;
inline constexpr std::uint32_t kDemoMaterialLightRegister = 4;
inline constexpr std::uint32_t kDemoMaterialGlobalTextureSlot = 1;
inline constexpr char kDemoMaterialGlobalTextureName[] = "g_DetailMap";
inline constexpr std::uint32_t kDemoMaterialTextureAddress = 0x82028300;
inline constexpr std::uint32_t kMaterialTextureSize = 0x40;
inline constexpr std::uint32_t kDemoRetirementQueueAddress = 0x82028400;
inline constexpr std::uint32_t kDemoRetirementQueueSize = 0x80;
// A second texture the activation alternates with, so that slot 0's old
// texture retires every frame.
inline constexpr std::uint32_t kDemoMaterialTexture2Address = 0x82028340;
// The global node's texture.
inline constexpr std::uint32_t kDemoMaterialGlobalTextureAddress = 0x82028380;
inline constexpr std::uint32_t kDemoMaterialTextureCount = 3;
// The vertex group's globals as a skinned title material has them, list B:
// the light (above), the view (g_mView, c8-c11) and a palette
// (g_mWorldArray, c12-c15), each {its owned vector, name, count, first
// register}; the two vectors {data, -, capacity 4}, their values (both
// identities, so the picture stays the world-view-projection's) and names.
inline constexpr std::uint32_t kDemoMaterialVertexGlobalsAddress = 0x82028600;
inline constexpr std::uint32_t kDemoMaterialVertexGlobalsSize = 0x100;
inline constexpr std::uint32_t kDemoMaterialIndirectItemsAddress = kDemoMaterialVertexGlobalsAddress;
inline constexpr std::uint32_t kDemoMaterialIndirectItemCount = 3;
inline constexpr std::uint32_t kDemoMaterialViewVectorAddress = kDemoMaterialVertexGlobalsAddress + 0x30;
inline constexpr std::uint32_t kDemoMaterialPaletteVectorAddress = kDemoMaterialVertexGlobalsAddress + 0x40;
inline constexpr std::uint32_t kDemoMaterialViewAddress = kDemoMaterialVertexGlobalsAddress + 0x50;
inline constexpr std::uint32_t kDemoMaterialPaletteAddress = kDemoMaterialVertexGlobalsAddress + 0x90;
inline constexpr std::uint32_t kDemoMaterialViewName = kDemoMaterialVertexGlobalsAddress + 0xD0;
inline constexpr std::uint32_t kDemoMaterialPaletteName = kDemoMaterialVertexGlobalsAddress + 0xD8;
inline constexpr std::uint32_t kDemoMaterialViewRegister = 8;
inline constexpr std::uint32_t kDemoMaterialPaletteRegister = 12;
inline constexpr std::uint32_t kDemoMaterialPaletteRegisters = 4;

// The guest shaders the chain names.
inline constexpr std::uint32_t kDemoMaterialVertexShader = 0x82028500;
inline constexpr std::uint32_t kDemoMaterialPixelShader = 0x82028580;
inline constexpr std::uint32_t kDemoMaterialShaderSize = 0x80;
// Their constant defaults: the anchor (+0x368 in a vertex shader, +0x28 in
// a pixel shader) names a block {constant mask, flag doubleword, -, table
// length, -, table}; each table has a skip entry, a copy section and a
// mask section. The defaults land in vertex fetch words the demo never
// binds (device + 0x6E0 and up), so the picture stays the same.
inline constexpr std::uint32_t kDemoVertexShaderAnchor = kDemoMaterialVertexShader + 0x368;
inline constexpr std::uint32_t kDemoPixelShaderAnchor = kDemoMaterialPixelShader + 0x28;
inline constexpr std::uint32_t kDemoVertexDefaultsAddress = 0x82028900;
inline constexpr std::uint32_t kDemoPixelDefaultsAddress = 0x82028980;
inline constexpr std::uint32_t kDemoShaderDefaultsSize = 0x80;
inline constexpr std::uint64_t kDemoVertexDefaultsMask = 0xF000000000000000ull;
inline constexpr std::uint64_t kDemoPixelDefaultsMask = 0x8000000000000001ull;
inline constexpr std::uint32_t kDemoDefaultsTarget = 0x2E0;  // from device + 0x400

// Guest constants outside the range, in the base file.
inline constexpr std::uint32_t kGuestSamplerBiasScale = 0x82003198;    // f32 32.0
inline constexpr std::uint32_t kGuestSamplerFilterTable = 0x82009608;  // u32 per filter index
inline constexpr std::uint32_t kGuestSamplerFilterTableSize = 0x10;
inline constexpr std::uint32_t kGuestColorScale = 0x8200964C;          // f32 bits 0x3B808081

// Device block words of the activation.
inline constexpr std::uint32_t kDeviceVertexDirtyOffset = 0x00;
inline constexpr std::uint32_t kDevicePixelDirtyOffset = 0x08;
inline constexpr std::uint32_t kDeviceStateDirtyAOffset = 0x10;
inline constexpr std::uint32_t kDeviceStateDirtyBOffset = 0x18;
inline constexpr std::uint32_t kDeviceModeControlOffset = 0x28C8;
inline constexpr std::uint32_t kDeviceColorControlOffset = 0x28BC;
inline constexpr std::uint32_t kDeviceDepthStencilControlOffset = 0x28B4;
inline constexpr std::uint32_t kDeviceBlendFactorOffset = 0x2860;
inline constexpr std::uint32_t kDeviceStencilRequestOffset = 0x2D58;
inline constexpr std::uint32_t kDeviceDepthTargetOffset = 0x2F98;
inline constexpr std::uint32_t kDeviceWriteEnableRequestOffset = 0x2D44;  // target 0's
inline constexpr std::uint32_t kDeviceSetterTableOffset = 56;  // + state offset
inline constexpr std::uint32_t kDeviceFetchConstantsOffset = 0x400;
inline constexpr std::uint32_t kDeviceVertexConstantsOffset = 0x700;
inline constexpr std::uint32_t kDevicePixelConstantsOffset = 0x1700;
inline constexpr std::uint32_t kDeviceRetirementTagOffset = 0x2A1C;
inline constexpr std::uint32_t kDeviceRetirementMaskOffset = 0x2A20;
inline constexpr std::uint32_t kDeviceFilterIndexOffset = 0x2D84;
inline constexpr std::uint32_t kDeviceMinMipOffset = 0x2D9E;
inline constexpr std::uint32_t kDeviceMaxMipOffset = 0x2DB8;
inline constexpr std::uint32_t kDeviceSamplerSlotCount = 26;  // bytes per level table
inline constexpr std::uint32_t kDeviceSamplerByteOffset = 0x2DD2;
inline constexpr std::uint32_t kDeviceShaderOffset = 0x2FE8;  // stream words the old setters wrote
inline constexpr std::uint32_t kDevicePixelShaderOffset = 0x3080;
inline constexpr std::uint32_t kDeviceVertexShaderOffset = 0x3084;
inline constexpr std::uint32_t kDeviceVertexFlagOffset = 0x2A3A;  // bit 7 cleared by a vertex set
inline constexpr std::uint32_t kDeviceBoundTexturesOffset = 0x2FF0;
inline constexpr std::uint32_t kDeviceRetirementCursorOffset = 0x335C;
inline constexpr std::uint32_t kDeviceRetirementEndOffset = 0x3360;

// The demo material's render states, through the demo's setters: the
// polygon mode (state 52, off), the alpha compare function (104, never),
// the constant blend colour (68, packed 0xAARRGGBB), the stencil fail
// operation of the front face (124, keep), the stencil enable (108:
// asked for, off while no depth target is bound) and the write enables of
// render target 0 (212, all four channels; the device's front buffer is
// bound as that target).
inline constexpr std::uint32_t kDemoMaterialRasterOffset = 52;
inline constexpr std::uint32_t kDemoMaterialRasterValue = 0x00000000;
inline constexpr std::uint32_t kDemoMaterialAlphaOffset = 104;
inline constexpr std::uint32_t kDemoMaterialAlphaValue = 0x00000000;
inline constexpr std::uint32_t kDemoMaterialBlendFactorOffset = 68;
inline constexpr std::uint32_t kDemoMaterialBlendFactorValue = 0xFF808080;
inline constexpr std::uint32_t kDemoMaterialStencilOffset = 124;
inline constexpr std::uint32_t kDemoMaterialStencilValue = 0x00000000;
inline constexpr std::uint32_t kDemoMaterialStencilEnableOffset = 108;
inline constexpr std::uint32_t kDemoMaterialStencilEnableValue = 0x00000001;
inline constexpr std::uint32_t kDemoMaterialWriteEnableOffset = 212;
inline constexpr std::uint32_t kDemoMaterialWriteEnableValue = 0x0000000F;
inline constexpr std::uint32_t kDemoMaterialStateCount = 6;
inline constexpr std::uint32_t kGuestRasterSetter52 = 0x82134EE8;
inline constexpr std::uint32_t kGuestAlphaSetter104 = 0x821353E8;
inline constexpr std::uint32_t kGuestBlendFactorSetter68 = 0x82135418;
inline constexpr std::uint32_t kGuestStencilSetter124 = 0x82135720;
inline constexpr std::uint32_t kGuestStencilEnableSetter108 = 0x821355E8;
inline constexpr std::uint32_t kGuestWriteEnableSetter212 = 0x82135B08;

inline constexpr std::array<float, 4> kDemoMaterialTint = {1.0f, 0.5f, 0.25f, 1.0f};
inline constexpr std::array<float, 4> kDemoMaterialLight = {0.0f, 0.0f, -1.0f, 0.0f};

// Fetch words of a texture header at +28 (a 64x64 texture).
inline constexpr std::array<std::uint32_t, 6> DemoTextureFetchWords(std::uint32_t base) {
  return {0x00000002u, base | 0x2u, 0x003F003Fu, 0x00000000u, 0x00000144u, (base + 0x4000u) & 0x1FFFFE00u};
}

inline void WriteDemoMaterialTexture(BigEndianWriter& out, std::uint32_t data) {
  out.U32(1).U32(0).U32(0).Zeros(16);
  for (const std::uint32_t word : DemoTextureFetchWords(data)) out.U32(word);
  out.Zeros(kMaterialTextureSize - 52);
}

// Its parameter names and shader owner (guest_records_material_publish.h).
inline void WriteDemoMaterialNames(BigEndianWriter& out, std::uint32_t base_address);

// A shader's defaults block at `block` for the anchor at `anchor`: skip
// entry, a copy run of `copies` words at `target`, one masked pair at
// target + 0x10, terminators; the flag doubleword non-zero when `flag`.
inline void WriteDemoShaderDefaults(BigEndianWriter& out, std::uint32_t base_address, std::uint32_t anchor,
                                    std::uint32_t block, std::uint64_t mask, bool flag, std::uint32_t target,
                                    std::uint32_t first_word) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  at(anchor + 0x14).U32(block - anchor);
  const std::uint32_t table[] = {0x00010001u,  first_word ^ 0x5A5A5A5Au,
                                 0u,           (target << 16) | 2u,
                                 first_word,   first_word + 1,
                                 0u,           ((target + 0x10) << 16) | 2u,
                                 0xFFFF0000u,  first_word & 0xFFFFu,
                                 0u};
  at(block).U64(mask).U32(0).U32(flag ? 1u : 0u).Zeros(8).U32(sizeof(table)).U32(0);
  BigEndianWriter& words = at(block + 0x20);
  for (const std::uint32_t word : table) words.U32(word);
}

inline void WriteDemoMaterial(BigEndianWriter& out, std::uint32_t base_address) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  WriteDemoShaderDefaults(out, base_address, kDemoVertexShaderAnchor, kDemoVertexDefaultsAddress,
                          kDemoVertexDefaultsMask, true, kDemoDefaultsTarget, 0x3F800000u);
  WriteDemoShaderDefaults(out, base_address, kDemoPixelShaderAnchor, kDemoPixelDefaultsAddress, kDemoPixelDefaultsMask,
                          false, kDemoDefaultsTarget + 0x8, 0x40000000u);
  // Groups: A (+0, +8), B (+24, +32), C (+36, +44), D (+60, +68), textures
  // (+72, +80), shared textures (+84, +92), states (+96, +104), pair (+108).
  at(kDemoMaterialAddress).U32(kDemoMaterialVertexItemsAddress).U32(0).U32(1).Zeros(12);
  at(kDemoMaterialAddress + 24).U32(kDemoMaterialIndirectItemsAddress).U32(0).U32(kDemoMaterialIndirectItemCount);
  at(kDemoMaterialAddress + 36).U32(kDemoMaterialPixelItemsAddress).U32(0).U32(1).Zeros(12);
  at(kDemoMaterialAddress + 60).U32(0).U32(0).U32(0);
  at(kDemoMaterialAddress + 72).U32(kDemoMaterialTextureItemsAddress).U32(0).U32(1);
  at(kDemoMaterialAddress + 84).U32(kDemoMaterialGlobalTextureItemsAddress).U32(0).U32(1);
  at(kDemoMaterialAddress + 96).U32(kDemoMaterialStateItemsAddress).U32(0).U32(kDemoMaterialStateCount);
  at(kDemoMaterialAddress + 108).U32(kDemoMaterialShaderPairAddress);
  // The pair names the vertex and pixel objects; the vertex object's second
  // word names the pixel object too, so both readings of the chain agree.
  at(kDemoMaterialShaderPairAddress).U32(kDemoMaterialVertexObjectAddress).U32(kDemoMaterialPixelObjectAddress);
  at(kDemoMaterialVertexObjectAddress).U32(kDemoMaterialVertexShader).U32(kDemoMaterialPixelObjectAddress);
  at(kDemoMaterialPixelObjectAddress).U32(0).U32(kDemoMaterialPixelShader);
  // Vertex items {first, source, -, count}; pixel likewise.
  at(kDemoMaterialVertexItemsAddress).U32(0).U32(kDemoMaterialWvpAddress).U32(0).U32(4);
  at(kDemoMaterialPixelItemsAddress).U32(0).U32(kDemoMaterialTintAddress).U32(0).U32(1);
  // Global item {vector, name, count, first} and the light's vector.
  at(kDemoMaterialIndirectItemsAddress)
      .U32(kDemoMaterialLightVectorAddress)
      .U32(0)  // its name: WriteDemoMaterialNames
      .U32(1)
      .U32(kDemoMaterialLightRegister);
  at(kDemoMaterialLightVectorAddress).U32(kDemoMaterialLightAddress).U32(0).U32(1);
  // The view and the palette: items, vectors, identity values, names.
  for (const auto& [item, vector, values, name, text, first] :
       {std::tuple{16u, kDemoMaterialViewVectorAddress, kDemoMaterialViewAddress, kDemoMaterialViewName,
                   std::string_view("g_mView"), kDemoMaterialViewRegister},
        std::tuple{32u, kDemoMaterialPaletteVectorAddress, kDemoMaterialPaletteAddress, kDemoMaterialPaletteName,
                   std::string_view("g_mWorldArray"), kDemoMaterialPaletteRegister}}) {
    at(kDemoMaterialIndirectItemsAddress + item).U32(vector).U32(name).U32(kDemoMaterialPaletteRegisters).U32(first);
    at(vector).U32(values).U32(0).U32(kDemoMaterialPaletteRegisters);
    BigEndianWriter& rows = at(values);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) rows.F32(r == c ? 1.0f : 0.0f);
    }
    BigEndianWriter& characters = at(name);
    for (const char c : text) characters.U8(static_cast<std::uint8_t>(c));
    characters.U8(0);
  }
  // Global texture item {node, slot}; the node's name object before it, its
  // texture and descriptor (point filtered, a mip filter, bias 0.5) after.
  at(kDemoMaterialGlobalTextureItemsAddress).U32(kDemoMaterialGlobalTextureNodeAddress).U32(kDemoMaterialGlobalTextureSlot);
  BigEndianWriter& node_name = at(kDemoMaterialGlobalTextureNodeAddress - 24);
  for (const char c : std::string_view(kDemoMaterialGlobalTextureName)) node_name.U8(static_cast<std::uint8_t>(c));
  at(kDemoMaterialGlobalTextureNodeAddress - 8).U32(sizeof(kDemoMaterialGlobalTextureName) - 1).U32(15);
  at(kDemoMaterialGlobalTextureNodeAddress + 28)
      .U32(kDemoMaterialGlobalTextureAddress)
      .F32(0.5f)
      .U32(1)
      .U32(0)
      .U32(0);
  // Texture item {-, texture, slot, bias, s2, s3, s4}: linear, wrap.
  at(kDemoMaterialTextureItemsAddress).U32(0).U32(kDemoMaterialTextureAddress).U32(0).F32(0.0f).U32(0).U32(1).U32(1);
  at(kDemoMaterialStateItemsAddress)
      .U32(kDemoMaterialRasterOffset)
      .U32(kDemoMaterialRasterValue)
      .U32(kDemoMaterialAlphaOffset)
      .U32(kDemoMaterialAlphaValue)
      .U32(kDemoMaterialBlendFactorOffset)
      .U32(kDemoMaterialBlendFactorValue)
      .U32(kDemoMaterialStencilOffset)
      .U32(kDemoMaterialStencilValue)
      .U32(kDemoMaterialStencilEnableOffset)
      .U32(kDemoMaterialStencilEnableValue)
      .U32(kDemoMaterialWriteEnableOffset)
      .U32(kDemoMaterialWriteEnableValue);
  // Identity world-view-projection (rows), light, tint.
  BigEndianWriter& wvp = at(kDemoMaterialWvpAddress);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) wvp.F32(r == c ? 1.0f : 0.0f);
  }
  BigEndianWriter& light = at(kDemoMaterialLightAddress);
  for (const float v : kDemoMaterialLight) light.F32(v);
  BigEndianWriter& tint = at(kDemoMaterialTintAddress);
  for (const float v : kDemoMaterialTint) tint.F32(v);
  WriteDemoMaterialTexture(at(kDemoMaterialTextureAddress), 0x1A000000);
  WriteDemoMaterialTexture(at(kDemoMaterialTexture2Address), 0x1A010000);
  WriteDemoMaterialTexture(at(kDemoMaterialGlobalTextureAddress), 0x1A020000);

  at(kGuestSamplerBiasScale).F32(32.0f);
  // Entry 1 is 0: the post's sampler base relies on it.
  at(kGuestSamplerFilterTable).U32(0x00000002).U32(0).U32(0).U32(0);
  at(kGuestColorScale).U32(0x3B808081);

  at(kDemoDeviceAddress + kDeviceSetterTableOffset + kDemoMaterialRasterOffset).U32(kGuestRasterSetter52);
  at(kDemoDeviceAddress + kDeviceSetterTableOffset + kDemoMaterialAlphaOffset).U32(kGuestAlphaSetter104);
  at(kDemoDeviceAddress + kDeviceSetterTableOffset + kDemoMaterialBlendFactorOffset).U32(kGuestBlendFactorSetter68);
  at(kDemoDeviceAddress + kDeviceSetterTableOffset + kDemoMaterialStencilOffset).U32(kGuestStencilSetter124);
  at(kDemoDeviceAddress + kDeviceSetterTableOffset + kDemoMaterialStencilEnableOffset).U32(kGuestStencilEnableSetter108);
  at(kDemoDeviceAddress + kDeviceSetterTableOffset + kDemoMaterialWriteEnableOffset).U32(kGuestWriteEnableSetter212);
  // Colour target 0 of the device is its front buffer, as a title's device
  // has its render target bound.
  at(kDemoDeviceAddress + kDeviceBoundColourSurfaceOffset).U32(kDemoFrontBufferAddress);
  at(kDemoDeviceAddress + kDeviceRetirementMaskOffset).U32(1);
  // Every sampler slot's level ceiling is 15, as a title's device starts
  // with it: a lower ceiling clips a bound texture's levels on that slot.
  BigEndianWriter& ceilings = at(kDemoDeviceAddress + kDeviceMaxMipOffset);
  for (std::uint32_t slot = 0; slot < kDeviceSamplerSlotCount; ++slot) ceilings.U8(15);
  at(kDemoDeviceAddress + kDeviceRetirementCursorOffset)
      .U32(kDemoRetirementQueueAddress)
      .U32(kDemoRetirementQueueAddress + kDemoRetirementQueueSize);
  WriteDemoMaterialNames(out, base_address);
}

}  // namespace qel::demo
