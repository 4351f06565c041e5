#pragma once

// The demo title's full scene: a 1280x720 scene owner whose device draws
// into a described colour surface, the ordinary output surface, and the
// viewport the scene begin asks for. The device itself is allocated from
// the guest's virtual heap at the first scene (it is larger than the
// records' range) and its address stored in the owner.

#include <cstdint>

#include "guest_records.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoSceneOwnerAddress = 0x82011000;
inline constexpr std::uint32_t kDemoSceneOwnerSize = 0x80;
inline constexpr std::uint32_t kDemoSceneColourSurfaceAddress = 0x82011100;
inline constexpr std::uint32_t kDemoSceneOutputSurfaceAddress = 0x82011140;
inline constexpr std::uint32_t kDemoSceneSurfaceSize = 0x40;
inline constexpr std::uint32_t kDemoSceneViewportAddress = 0x82011180;
inline constexpr std::uint32_t kDemoSceneViewportSize = 0x18;
// NtAllocateVirtualMemory's in/out words (base, size).
inline constexpr std::uint32_t kDemoSceneAllocationAddress = 0x820111A0;
inline constexpr std::uint32_t kDemoSceneAllocationSize = 0x8;
// The shared effect pool: the camera parameters a view writes (projection
// at +64, view at +128, depth words at +192); its parameter records at
// +40 to +56 stay 0.
inline constexpr std::uint32_t kDemoEffectPoolAddress = 0x820111C0;
inline constexpr std::uint32_t kDemoEffectPoolSize = 0xE0;
inline constexpr std::uint32_t kDemoSceneRangeEnd = 0x82013000;

// The guest words naming the renderer (the scene owner; its device at +8,
// surface size at +84/+88) and the shared effect pool.
inline constexpr std::uint32_t kGuestRendererWord = 0x8257BFB4;
inline constexpr std::uint32_t kGuestEffectPoolWord = 0x8257C02C;
// The pool's sub-pools at +32 (the world cells) and +36 (the palette
// descriptors): each a record of {records, 0, count}, its records four
// words each.
inline constexpr std::uint32_t kDemoSubPoolsAddress = 0x82011300;
inline constexpr std::uint32_t kDemoSubPoolRecordSize = 0x10;
inline constexpr std::uint32_t kDemoSubPoolRecordsAddress = 0x82011340;
inline constexpr std::uint32_t kDemoSubPoolCounts[2] = {1, 2};
// The scene's colour surface as a render target the resource hooks mirror,
// registered with the scene's device: its owner record and the texture
// the target's resolves would land in.
inline constexpr std::uint32_t kDemoSceneTargetOwnerAddress = 0x82011400;
inline constexpr std::uint32_t kDemoSceneTargetTextureAddress = 0x82011440;
inline constexpr std::uint32_t kDemoSceneTargetTextureSize = 0x30;

inline constexpr std::uint32_t kDemoSceneWidth = 1280;
inline constexpr std::uint32_t kDemoSceneHeight = 720;
inline constexpr std::uint32_t kDemoSceneDeviceSize = 0x3100;

// Scene owner.
inline constexpr std::uint32_t kSceneOwnerDeviceField = 0x08;
inline constexpr std::uint32_t kSceneOwnerWidthField = 0x54;
inline constexpr std::uint32_t kSceneOwnerHeightField = 0x58;
inline constexpr std::uint32_t kSceneOwnerOutputField = 0x70;
// Guest surface: what the guest allocated it with, and its descriptor.
inline constexpr std::uint32_t kSurfaceWidthField = 0x00;
inline constexpr std::uint32_t kSurfaceHeightField = 0x04;
inline constexpr std::uint32_t kSurfaceFormatField = 0x08;
inline constexpr std::uint32_t kSurfaceSampleModeField = 0x0C;
// Non-zero once the allocation handed the record out.
inline constexpr std::uint32_t kSurfaceAllocatedField = 0x10;
inline constexpr std::uint32_t kSurfaceDescriptorField = 0x24;
inline constexpr std::uint32_t kDemoSceneColourFormat = 0x18280186;
inline constexpr std::uint32_t kDemoSceneOutputFormat = 0x1A220186;
// Guest device words the scene uses.
inline constexpr std::uint32_t kDeviceViewportBlockOffset = 0x3058;

// The scene clear's colour global, written by the scene each frame. (Its
// depth global is the guest's constant 0.0f, kDemoDepthFarAddress.)
inline constexpr std::uint32_t kDemoSceneClearColourAddress = 0x8257BFC0;

struct DemoGuestSurface {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t sample_mode = 0;
};

inline void WriteDemoGuestSurface(BigEndianWriter& out, const DemoGuestSurface& surface) {
  out.U32(surface.width).U32(surface.height).U32(surface.format).U32(surface.sample_mode).Zeros(0x14);
  out.U32(surface.format).Zeros(kDemoSceneSurfaceSize - 0x28);
}

inline DemoGuestSurface ReadDemoGuestSurface(const std::uint8_t* record) {
  return {kuv::LoadBE32(record + kSurfaceWidthField), kuv::LoadBE32(record + kSurfaceHeightField),
          kuv::LoadBE32(record + kSurfaceFormatField), kuv::LoadBE32(record + kSurfaceSampleModeField)};
}

// The owner's device word stays 0 in the file: the first scene allocates
// the device.
inline void WriteDemoSceneOwner(BigEndianWriter& out, std::uint32_t width, std::uint32_t height,
                                std::uint32_t output_surface) {
  out.Zeros(kSceneOwnerWidthField).U32(width).U32(height).Zeros(kSceneOwnerOutputField - kSceneOwnerHeightField - 4);
  out.U32(output_surface).Zeros(kDemoSceneOwnerSize - kSceneOwnerOutputField - 4);
}

// The requested viewport: x, y, width, height, then the two depths, near
// (1.0) before far (0.0): the title's depth is reversed.
inline void WriteDemoSceneViewport(BigEndianWriter& out, std::uint32_t width, std::uint32_t height) {
  out.U32(0).U32(0).U32(width).U32(height).F32(1.0f).F32(0.0f);
}

// `at` seeks the base file's writer to a guest address.
template <typename At>
void WriteDemoFullSceneRecords(At&& at) {
  WriteDemoSceneOwner(at(kDemoSceneOwnerAddress), kDemoSceneWidth, kDemoSceneHeight, kDemoSceneOutputSurfaceAddress);
  WriteDemoGuestSurface(at(kDemoSceneColourSurfaceAddress),
                        {kDemoSceneWidth, kDemoSceneHeight, kDemoSceneColourFormat, 0});
  WriteDemoGuestSurface(at(kDemoSceneOutputSurfaceAddress),
                        {kDemoSceneWidth, kDemoSceneHeight, kDemoSceneOutputFormat, 0});
  WriteDemoSceneViewport(at(kDemoSceneViewportAddress), kDemoSceneWidth, kDemoSceneHeight);
  at(kDemoSceneAllocationAddress).U32(0).U32(kDemoSceneDeviceSize);
  at(kDemoEffectPoolAddress).Zeros(kDemoEffectPoolSize);
  std::uint32_t records = kDemoSubPoolRecordsAddress;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t sub = kDemoSubPoolsAddress + i * kDemoSubPoolRecordSize;
    at(kDemoEffectPoolAddress + 32 + 4 * i).U32(sub);
    at(sub).U32(records).U32(0).U32(kDemoSubPoolCounts[i]).U32(0);
    for (std::uint32_t word = 0; word < 4 * kDemoSubPoolCounts[i]; ++word) at(records + 4 * word).U32(0x100 * (i + 1) + word);
    records += 16 * kDemoSubPoolCounts[i];
  }
}

}  // namespace qel::demo
