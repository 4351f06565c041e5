#pragma once

// What the demo's presentation binds on the scene's device each frame
// before the mesh's material: the mesh's vertex buffer record on stream 0,
// an index buffer object over the mesh's indices, and on texture slot 2 the
// material's two textures by turns, so that the slot's old texture retires
// every frame. The stream and texture binds are recorded again on a second
// device record, whose queue takes what they replace.

#include <array>
#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestStreamSetter = 0x82137410;
inline constexpr std::uint32_t kGuestIndexSetter = 0x821375C0;
inline constexpr std::uint32_t kGuestTextureSetter = 0x8213BA98;

// The index buffer object: a busy state word (ANDed with the device's busy
// mask on retirement), the fence stamp slot at +8, the index data at +24
// and the count at +28. Written by the first presentation.
inline constexpr std::uint32_t kDemoMeshIndexBufferAddress = 0x82069000;
inline constexpr std::uint32_t kDemoMeshIndexBufferSize = 0x20;
inline constexpr std::uint32_t kDemoMeshIndexBufferState = 1;
inline constexpr std::uint32_t kDemoMeshIndexBufferData = 24;
inline constexpr std::uint32_t kDemoMeshIndexBufferCount = 28;

// The command-buffer device: a second device record the presentation
// records its stream and texture binds into. It is never reset, so its fence stamp
// (+0x2A1C) stays 0, and a replaced resource the GPU may still read (its
// state word shares a bit with the device's busy mask) goes to its queue.
// The queue holds four entries: two binds a frame fill it every other
// frame, and the refill at 0x82141440 drains it. Set up by the first
// presentation.
inline constexpr std::uint32_t kDemoCommandDeviceAddress = 0x82078000;
inline constexpr std::uint32_t kDemoCommandDeviceSize = 0x3500;
inline constexpr std::uint32_t kDemoCommandBusyMask = 1;
inline constexpr std::uint32_t kDemoCommandQueueAddress = 0x8207B800;
inline constexpr std::uint32_t kDemoCommandQueueSize = 0x20;
// Its vertex buffer object over the mesh's vertices: busy, the mesh's data
// at +24 and +28.
inline constexpr std::uint32_t kDemoCommandVertexBufferAddress = 0x8207B840;
inline constexpr std::uint32_t kDemoCommandVertexBufferSize = 0x20;
inline constexpr std::uint32_t kDemoCommandVertexBufferState = 1;

inline constexpr std::uint32_t kDemoPresentationTextureSlot = 2;
inline constexpr std::uint64_t kDemoPresentationStreamDirty = std::uint64_t{1} << 12;

}  // namespace qel::demo
