#pragma once

// The demo title's model buffers: objects of 68 bytes (header, allocation
// record at +32 whose data address the allocator writes at +48, the
// constructed flag at +52, stride or index count at +56, vertex count and
// bytes at +60 and +64), made and torn down by the guest's constructors and
// destructors. A scratch pair is built and destroyed every 600 frames.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestModelVertexConstructor = 0x821D7530;
inline constexpr std::uint32_t kGuestModelIndexConstructor = 0x821D76A8;
inline constexpr std::uint32_t kGuestModelVertexDestructor = 0x821D7468;
inline constexpr std::uint32_t kGuestModelIndexDestructor = 0x821D75F8;
inline constexpr std::uint32_t kGuestModelAllocator = 0x821D4700;
inline constexpr std::uint32_t kGuestModelRelease = 0x821D3EA0;
// The guest copy routine the constructors fill their data with.
inline constexpr std::uint32_t kGuestModelBufferCopyRoutine = 0x821E8320;

inline constexpr std::uint32_t kModelBufferHeader = 0;
inline constexpr std::uint32_t kModelBufferAllocation = 32;
inline constexpr std::uint32_t kModelBufferData = 48;
inline constexpr std::uint32_t kModelBufferConstructed = 52;
inline constexpr std::uint32_t kModelBufferStrideOrCount = 56;
inline constexpr std::uint32_t kModelBufferVertexCount = 60;
inline constexpr std::uint32_t kModelBufferVertexBytes = 64;
inline constexpr std::uint32_t kModelBufferObjectSize = 68;
// The allocation record's data word, relative to the record.
inline constexpr std::uint32_t kAllocationDataOffset = 16;

// The physical pool the demo's allocator hands out, 16-byte aligned; its
// address, cursor and wrap point are the three words at
// kModelBufferPoolWord. The buffers made at start-up stay for the run:
// once they are made the wrap point is the cursor, and a cursor that runs
// out starts again there.
inline constexpr std::uint32_t kModelBufferPoolBytes = 0x10000;
inline constexpr std::uint32_t kModelBufferPoolWord = 0x82031760;
inline constexpr std::uint32_t kModelBufferPoolCursor = kModelBufferPoolWord + 4;
inline constexpr std::uint32_t kModelBufferPoolWrap = kModelBufferPoolWord + 8;

// The scratch pair and its sources.
inline constexpr std::uint32_t kScratchVertexBuffer = 0x82031600;
inline constexpr std::uint32_t kScratchIndexBuffer = 0x82031680;
inline constexpr std::uint32_t kScratchVertexSource = 0x82031700;
inline constexpr std::uint32_t kScratchIndexSource = 0x82031740;
inline constexpr std::uint32_t kScratchVertexStride = 16;
inline constexpr std::uint32_t kScratchVertexCount = 4;
inline constexpr std::uint32_t kScratchIndexCount = 6;
inline constexpr std::uint32_t kScratchPeriod = 600;
inline constexpr std::uint32_t kScratchBuildFrame = 100;
inline constexpr std::uint32_t kScratchDestroyFrame = 400;
// While the pair lives the vertex data is copied again, a write the
// subscription of the vertex buffer sees.
inline constexpr std::uint32_t kScratchRewriteFrame = 250;
// Once per run a buffer object is released through the resource release and
// its address is then a texture's, imported and released again.
inline constexpr std::uint32_t kReleasedBufferObject = 0x82031800;
inline constexpr std::uint32_t kReusedTextureVariable = 0x82031850;
inline constexpr std::uint32_t kReleaseAndReuseFrame = 300;

}  // namespace qel::demo
