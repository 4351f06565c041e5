#pragma once

// The bodies of the resource overrides. Each runs inside RunGuestOverride
// for the guest routine it stands in for, and calls that routine itself
// (OverrideCall::CallOriginal) exactly once. Guest thread.

#include <cstdint>

#include "native_graphics/hooks/override_boundary.h"

namespace qel::native {

// Shaders.
void CreateShaderSetBody(OverrideCall& call);     // 0x821B6880
void ReleaseShaderOwnerBody(OverrideCall& call);  // 0x820AB2F8

// Textures.
void ImportTexture(OverrideCall& call);                      // 0x82201458
void TimedTextureLoaderBody(OverrideCall& call, int phase);  // 0x821FFB38, 0x822001E0, 0x822009B0
void TextureAllocationBody(OverrideCall& call);              // 0x8213B730
void ResourceReleaseBody(OverrideCall& call);                // 0x82134220
// The release's purge of every native record under `address`; the bridge
// mutex held.
struct Bridge;
void PurgeReleasedAddressLocked(Bridge& bridge, std::uint32_t address);
// The calling thread is inside an import's guest loader.
bool InsideTextureImport();

// Render targets and device surfaces.
void RegisterRenderTarget(OverrideCall& call);  // 0x821B8C30
void EndRenderTarget(OverrideCall& call);       // 0x821B88B0
void DeviceSurfaceBody(OverrideCall& call);     // 0x8213B850
void RenderResolutionBody(OverrideCall& call);  // 0x82139A40
void ColourClearBody(OverrideCall& call);       // 0x821340D0, its colour part
// The begin hook of the post chain: pushes a scope and counts a begin.
// Takes the bridge mutex.
void PushNativeRenderTargetScope(std::uint32_t owner);

// Render state.
void DeviceRenderStateAllocationBody(OverrideCall& call);  // 0x82139638
void DeviceRenderStateReleaseBody(OverrideCall& call);     // 0x82139760
void BlendFactorBody(OverrideCall& call);                  // 0x82135418

// EDRAM tiles a device surface needs (64-bit pixels for format low bits
// 0x15, 0x20, 0x25; multisample 1 doubles the height, 2 both sides).
std::uint64_t DeviceSurfaceTiles(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                 std::uint32_t multisample);
inline constexpr std::uint64_t kGuestEdramTiles = 2048;

// The render size the resolution hook writes, checked against the limits;
// throws "native render dimensions outside the render size limits".
void CheckNativeRenderDimensions(std::uint32_t width, std::uint32_t height);
// Replaces the run's render size for the resolution hook (tests); none
// restores the chosen one.
void SetNativeRenderDimensionsForTest(std::uint32_t width, std::uint32_t height, bool set);

}  // namespace qel::native
