#pragma once

// What the demo's material publishes at start: its shader set (a vertex
// and a pixel shader whose compiled handles are the shader objects the
// material's chain names; guest_records_material_shaders.h), and the names
// of its parameters and texture, which the material array's rebuild writes
// into the 112-byte record.

#include <cstdint>
#include <string>

#include "guest_records_material.h"

namespace qel::demo {

// Material array routines (the guest's own addresses).
inline constexpr std::uint32_t kGuestRebuildMaterialArray = 0x821BC230;
inline constexpr std::uint32_t kGuestReloadMaterialArray = 0x821BD110;
inline constexpr std::uint32_t kGuestReleaseMaterialRecord = 0x820ABE88;
inline constexpr std::uint32_t kGuestReleaseMaterialArray = 0x820ABF20;
// The demo's start of its material: shader set, then the rebuild.
inline constexpr std::uint32_t kGuestDemoMaterialStart = 0x821A9A00;
// Its end: the record, the texture and the shaders released.
inline constexpr std::uint32_t kGuestDemoMaterialEnd = 0x821A9A80;

// The shader owner: {compiled table, -, count, first handle, handle
// stride}, its compiled table behind it.
inline constexpr std::uint32_t kDemoMaterialShaderOwnerAddress = 0x8202F000;
inline constexpr std::uint32_t kDemoMaterialShaderOwnerSize = 0x14;
inline constexpr std::uint32_t kDemoMaterialCompiledShadersAddress = 0x8202F020;
// Two compiled entries of 72 bytes.
inline constexpr std::uint32_t kDemoMaterialCompiledShadersSize = 2 * 72;
inline constexpr std::uint32_t kDemoMaterialShaderSetAddress = 0x8202F100;
inline constexpr std::uint32_t kDemoMaterialShaderSetSize = 0x700;
// Parameter tables: {name, data, register count, first register}.
inline constexpr std::uint32_t kDemoMaterialVertexParametersAddress = 0x8202F800;
inline constexpr std::uint32_t kDemoMaterialPixelParametersAddress = 0x8202F820;
inline constexpr std::uint32_t kDemoMaterialParameterTablesSize = 0x30;
inline constexpr std::uint32_t kDemoMaterialNamesAddress = 0x8202F840;
inline constexpr std::uint32_t kDemoMaterialNamesSize = 0x48;
inline constexpr std::uint32_t kDemoMaterialWvpName = kDemoMaterialNamesAddress;
inline constexpr std::uint32_t kDemoMaterialLightName = kDemoMaterialNamesAddress + 0x18;
inline constexpr std::uint32_t kDemoMaterialTintName = kDemoMaterialNamesAddress + 0x28;
inline constexpr std::uint32_t kDemoMaterialTextureName = kDemoMaterialNamesAddress + 0x30;
// The texture's image, imported at start under the material's texture.
inline constexpr std::uint32_t kDemoMaterialTextureSide = 16;
// Every texel, 0xAABBGGRR as the image stores it.
inline constexpr std::uint32_t kDemoMaterialTexel = 0xFFC8A050;
inline constexpr std::uint32_t kDemoMaterialDdsAddress = 0x8202F900;
inline constexpr std::uint32_t kDemoMaterialDdsSize = 128 + kDemoMaterialTextureSide * kDemoMaterialTextureSide * 4;
inline constexpr std::uint32_t kDemoMaterialTextureVariableAddress = 0x8202F890;

inline void WriteDemoMaterialNames(BigEndianWriter& out, std::uint32_t base_address) {
  const auto text = [&](std::uint32_t address, const std::string& name) {
    BigEndianWriter& at = out.Seek(address - base_address);
    for (const char c : name) at.U8(static_cast<std::uint8_t>(c));
    at.U8(0);
  };
  text(kDemoMaterialWvpName, "g_mWorldViewProjection");
  text(kDemoMaterialLightName, "g_LightVector");
  text(kDemoMaterialTintName, "g_Tint");
  text(kDemoMaterialTextureName, "g_Texture");
  out.Seek(kDemoMaterialVertexParametersAddress - base_address)
      .U32(kDemoMaterialWvpName).U32(kDemoMaterialWvpAddress).U32(4).U32(0)
      .U32(kDemoMaterialLightName).U32(kDemoMaterialLightAddress).U32(1).U32(4);
  // The light, a shared global: named in the material's own global entry.
  out.Seek(kDemoMaterialIndirectItemsAddress + 4 - base_address).U32(kDemoMaterialLightName);
  out.Seek(kDemoMaterialPixelParametersAddress - base_address)
      .U32(kDemoMaterialTintName).U32(kDemoMaterialTintAddress).U32(1).U32(0);
  // The owner asks for the shader objects as handles.
  out.Seek(kDemoMaterialShaderOwnerAddress - base_address + 12)
      .U32(kDemoMaterialVertexShader)
      .U32(kDemoMaterialShaderSize);
}

}  // namespace qel::demo
