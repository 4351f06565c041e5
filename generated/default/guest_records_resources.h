#pragma once

// Big-endian guest records of the resource routines (shader sets, compiled
// shader tables, render-target owners, a small DDS image), and where the
// demo title keeps its resource records. Shared by the demo and the tests.

#include <cstdint>
#include <string>
#include <vector>

#include "guest_records.h"

namespace qel::demo {

// Guest routines the resource hooks stand in front of.
inline constexpr std::uint32_t kGuestCreateShaderSet = 0x821B6880;
inline constexpr std::uint32_t kGuestReleaseShaderOwner = 0x820AB2F8;
inline constexpr std::uint32_t kGuestImportTexture = 0x82201458;
inline constexpr std::uint32_t kGuestUploadTexture2d = 0x821FFB38;
inline constexpr std::uint32_t kGuestAllocateTexture = 0x8213B730;
inline constexpr std::uint32_t kGuestReleaseResource = 0x82134220;
inline constexpr std::uint32_t kGuestAllocateDeviceSurface = 0x8213B850;
inline constexpr std::uint32_t kGuestInitializeEngineResources = 0x82139A40;
inline constexpr std::uint32_t kGuestRegisterRenderTarget = 0x821B8C30;
inline constexpr std::uint32_t kGuestBeginRenderTarget = 0x821B8828;
inline constexpr std::uint32_t kGuestEndRenderTarget = 0x821B88B0;
inline constexpr std::uint32_t kGuestAllocateRenderState = 0x82139638;
inline constexpr std::uint32_t kGuestReleaseRenderState = 0x82139760;
inline constexpr std::uint32_t kGuestSetBlendFactor = 0x82135418;
// Callers whose return addresses the hooks check.
inline constexpr std::uint32_t kReturnFromLargeSurface = 0x82147418;
inline constexpr std::uint32_t kReturnFromEngineInit = 0x8219E4D4;
inline constexpr std::uint32_t kReturnFromRenderStateAllocation = 0x82139A70;

// One shader-set entry: stage 0 vertex, 1 pixel.
struct GuestShaderSetEntry {
  std::uint32_t stage = 0;
  std::string name;
  std::string profile;
};

// A shader set as the creation routine reads it (offsets from its start):
// source offset at 4, count at 16, table offset at 20; 12-byte entries
// {stage, name offset, profile offset}, the name offsets from the entry.
inline std::vector<std::uint8_t> BuildShaderSet(const std::string& hlsl,
                                                const std::vector<GuestShaderSetEntry>& entries) {
  constexpr std::uint32_t kHeader = 0x20;
  const std::uint32_t table = kHeader;
  const std::uint32_t names = table + 12 * static_cast<std::uint32_t>(entries.size());
  BigEndianWriter writer;
  writer.Zeros(kHeader);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> name_offsets;
  std::uint32_t cursor = names;
  for (const GuestShaderSetEntry& entry : entries) {
    const std::uint32_t name = cursor;
    cursor += static_cast<std::uint32_t>(entry.name.size() + 1);
    const std::uint32_t profile = cursor;
    cursor += static_cast<std::uint32_t>(entry.profile.size() + 1);
    name_offsets.emplace_back(name, profile);
  }
  const std::uint32_t source = cursor;
  writer.Seek(4).U32(source).Seek(16).U32(static_cast<std::uint32_t>(entries.size())).U32(table);
  writer.Seek(table);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::uint32_t at = table + 12 * static_cast<std::uint32_t>(index);
    writer.U32(entries[index].stage).U32(name_offsets[index].first - at).U32(name_offsets[index].second - at);
  }
  for (const GuestShaderSetEntry& entry : entries) {
    writer.Text(entry.name, entry.name.size() + 1).Text(entry.profile, entry.profile.size() + 1);
  }
  writer.Text(hlsl, hlsl.size() + 1);
  return writer.Take();
}

// The compiled-shader table the creation routine leaves: 72-byte entries,
// the handle at 0 (vertex) or 4 (pixel) and the stage at 68.
struct GuestCompiledShader {
  std::uint32_t stage = 0;
  std::uint32_t handle = 0;
};
inline constexpr std::uint32_t kCompiledShaderEntrySize = 72;
inline std::vector<std::uint8_t> BuildCompiledShaderTable(const std::vector<GuestCompiledShader>& shaders) {
  BigEndianWriter writer;
  for (const GuestCompiledShader& shader : shaders) {
    const std::size_t at = writer.position();
    writer.U32(shader.stage == 0 ? shader.handle : 0).U32(shader.stage == 0 ? 0 : shader.handle);
    writer.Seek(at + 68).U32(shader.stage);
  }
  return writer.Take();
}

// A render-target owner record: texture at 4, surface at 12, format words
// at 16 and 20, width at 24, height at 28, the active byte at 40.
struct GuestRenderTargetOwner {
  std::uint32_t texture = 0;
  std::uint32_t surface = 0;
  std::uint32_t format_a = 0;
  std::uint32_t format_b = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t active = 1;
};
inline constexpr std::uint32_t kRenderTargetOwnerSize = 0x30;
inline void WriteRenderTargetOwner(BigEndianWriter& writer, const GuestRenderTargetOwner& owner) {
  writer.Seek(4).U32(owner.texture).Seek(12).U32(owner.surface).U32(owner.format_a).U32(owner.format_b);
  writer.U32(owner.width).U32(owner.height).Seek(40).U8(owner.active);
}
// The copy-converting kind and the plain half-float kind.
inline constexpr std::uint32_t kRenderTargetCopyFormatA = 0x18280186;
inline constexpr std::uint32_t kRenderTargetPlainFormatA = 0x1A22AB60;
inline constexpr std::uint32_t kRenderTargetFormatB = 0x1A2201BF;
inline constexpr std::uint32_t kGuestDepthStencilFormat = 0x1A220197;
// A format with 64-bit pixels (low six bits 0x20).
inline constexpr std::uint32_t kGuestWideColourFormat = 0x1A200020;

// A DDS file of width x height RGBA8 texels, one level, texel(x, y) each
// (0xAABBGGRR: little-endian as the file format is).
template <typename Texel>
std::vector<std::uint8_t> BuildDdsImage(std::uint32_t width, std::uint32_t height, Texel&& texel) {
  std::vector<std::uint8_t> out(128 + std::size_t{width} * height * 4, 0);
  const auto put = [&out](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 0x20534444);
  put(4, 124);
  put(8, 0x1007);
  put(12, height);
  put(16, width);
  put(28, 1);
  put(76, 32);
  put(80, 0x41);
  put(88, 32);
  put(92, 0x000000FF);
  put(96, 0x0000FF00);
  put(100, 0x00FF0000);
  put(104, 0xFF000000);
  put(108, 0x1000);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) put(128 + 4 * (std::size_t{y} * width + x), texel(x, y));
  }
  return out;
}

// A DDS file of `side` x `side` RGBA8 texels, one level, each texel `rgba`.
inline std::vector<std::uint8_t> BuildDdsImage(std::uint32_t side, std::uint32_t rgba) {
  return BuildDdsImage(side, side, [rgba](std::uint32_t, std::uint32_t) { return rgba; });
}

// The demo's resource records, in its data range 0x82008000-0x8200B000.
// The device's words the hooks read: the release word at 52 and the blend
// factor at 0x2860.
inline constexpr std::uint32_t kDemoResourceDeviceAddress = 0x82008000;
inline constexpr std::uint32_t kDemoResourceDeviceSize = 0x38;
inline constexpr std::uint32_t kDemoResourceDeviceBlendAddress = kDemoResourceDeviceAddress + 0x2860;
inline constexpr std::uint32_t kDemoShaderOwnerAddress = 0x82008040;
inline constexpr std::uint32_t kDemoShaderOwnerSize = 0x10;
inline constexpr std::uint32_t kDemoCompiledShadersAddress = 0x82008050;
inline constexpr std::uint32_t kDemoShaderSetAddress = 0x82008100;
inline constexpr std::uint32_t kDemoShaderSetSize = 0x400;
inline constexpr std::uint32_t kDemoDdsAddress = 0x82008500;
inline constexpr std::uint32_t kDemoDdsSide = 4;
inline constexpr std::uint32_t kDemoTextureVariableAddress = 0x82008600;
inline constexpr std::uint32_t kDemoImportedTextureAddress = 0x82008610;
inline constexpr std::uint32_t kDemoAllocatedTextureAddress = 0x82008640;
inline constexpr std::uint32_t kDemoTextureObjectSize = 0x30;
inline constexpr std::uint32_t kDemoRenderTargetOwnerAddress = 0x82008680;
inline constexpr std::uint32_t kDemoRenderTargetTextureAddress = 0x820086C0;
// Device surfaces: records of 0x20 bytes in the full scene's surface
// layout (width, height, format, sample mode, allocated flag).
inline constexpr std::uint32_t kDemoSurfacesAddress = 0x82008700;
inline constexpr std::uint32_t kDemoSurfaceRecordSize = 0x20;
inline constexpr std::uint32_t kDemoSurfaceSlots = 3;
inline constexpr std::uint32_t kDemoRenderSizesAddress = 0x82008770;
inline constexpr std::uint32_t kDemoEngineRecordAddress = 0x82008780;
inline constexpr std::uint32_t kDemoEngineRecordSize = 0x60;
inline constexpr std::uint32_t kDemoRenderTargetSide = 256;

// Two pixel entries, which every compiler of the build machines accepts.
inline constexpr const char kDemoShaderSetSource[] = R"hlsl(cbuffer DemoSetConstants
{
    float4 DemoSetTint;
};
float4 DemoSetTintPS(float4 position : SV_POSITION) : SV_TARGET
{
    return DemoSetTint;
}
float4 DemoSetWhitePS(float4 position : SV_POSITION) : SV_TARGET
{
    return float4(1, 1, 1, 1);
}
)hlsl";
inline std::vector<GuestShaderSetEntry> DemoShaderSetEntries() {
  return {{1, "DemoSetTintPS", "ps_3_0"}, {1, "DemoSetWhitePS", "ps_3_0"}};
}

}  // namespace qel::demo
