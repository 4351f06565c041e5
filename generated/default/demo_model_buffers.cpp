// The demo title's model buffer routines at the addresses the real title
// uses: the allocator over a pool in physical memory and its release, the
// vertex and index buffer constructors (a cleanup first, the allocation,
// the copy of the source, the header) and destructors (streams or the index
// buffer unbound from the device, then the release); and the frame step
// that builds and destroys a scratch pair sharing one page.

#include <cstring>
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "demo_guest_calls.h"
#include "demo_model_buffers.h"
#include "guest_records.h"
#include "guest_records_gpu_submission.h"
#include "guest_records_model_buffers.h"
#include "guest_records_resources.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/global_critical_region.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kPhysicalHeapBase = 0xA0000000;
constexpr std::uint32_t kFrameBytes = 0x70;
constexpr std::uint32_t kSavedOwner = 0x50;
constexpr std::uint32_t kSavedSource = 0x54;
constexpr std::uint32_t kSavedStride = 0x58;
constexpr std::uint32_t kSavedCount = 0x5C;
constexpr std::uint32_t kDeviceModelCounter = 0x34;
constexpr std::uint32_t kDeviceIndexBuffer = 0x2F84;
constexpr std::uint32_t kDeviceStreams = 0x2F9C;

// The next 16-byte aligned piece of the pool (from the wrap point again once
// it is used up: the demo's later buffers are short-lived); 0 when none. The
// pool's address, cursor and wrap point are guest words, made at the first
// allocation.
std::uint32_t TakeFromPool(std::uint8_t* base, std::uint32_t bytes) {
  const std::lock_guard region(kuv::thread::global_critical_region::mutex());
  std::uint32_t pool = PPC_LOAD_U32(kModelBufferPoolWord);
  if (pool == 0) {
    kuv::system::KernelState* kernel = kuv::system::kernel_state();
    kuv::memory::BaseHeap* heap =
        kernel && kernel->memory() ? kernel->memory()->LookupHeap(kPhysicalHeapBase) : nullptr;
    const auto made = heap ? heap->Alloc(kModelBufferPoolBytes, 0,
                                         kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                         kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite, false)
                           : std::nullopt;
    if (!made) return 0;
    pool = *made;
    PPC_STORE_U32(kModelBufferPoolWord, pool);
  }
  const std::uint64_t size = (std::max<std::uint64_t>(bytes, 16) + 15) & ~std::uint64_t{15};
  if (size > kModelBufferPoolBytes) return 0;
  std::uint32_t cursor = PPC_LOAD_U32(kModelBufferPoolCursor);
  if (cursor + size > kModelBufferPoolBytes) cursor = PPC_LOAD_U32(kModelBufferPoolWrap);
  if (cursor + size > kModelBufferPoolBytes) return 0;
  PPC_STORE_U32(kModelBufferPoolCursor, cursor + static_cast<std::uint32_t>(size));
  return pool + cursor;
}

std::uint32_t CurrentDevice(std::uint8_t* base) {
  const std::uint32_t holder = PPC_LOAD_U32(kGuestCurrentDeviceGlobal);
  return holder == 0 ? 0 : PPC_LOAD_U32(holder);
}

void Construct(PPCContext& ctx, std::uint8_t* base, bool index, std::uint32_t destructor,
               const std::uint32_t (&returns)[3]) {
  EnterFrame(ctx, base, kFrameBytes);
  const std::uint32_t frame = ctx.r1.u32;
  PPC_STORE_U32(frame + kSavedOwner, ctx.r3.u32);
  PPC_STORE_U32(frame + kSavedSource, ctx.r4.u32);
  PPC_STORE_U32(frame + kSavedStride, index ? 2 : ctx.r5.u32);
  PPC_STORE_U32(frame + kSavedCount, index ? ctx.r5.u32 : ctx.r6.u32);
  const std::uint32_t owner = ctx.r3.u32;
  PPC_CALL_GUEST(destructor, returns[0]);
  const std::uint32_t stride = PPC_LOAD_U32(frame + kSavedStride);
  const std::uint32_t count = PPC_LOAD_U32(frame + kSavedCount);
  const std::uint32_t bytes = stride * count;
  ctx.r3.u64 = owner + kModelBufferAllocation;
  ctx.r4.u64 = bytes;
  PPC_CALL_GUEST(kGuestModelAllocator, returns[1]);
  if (ctx.r3.u32 == 0) {
    LeaveFrame(ctx, base, kFrameBytes);
    return;
  }
  const std::uint32_t data = PPC_LOAD_U32(owner + kModelBufferData);
  ctx.r3.u64 = data;
  ctx.r4.u64 = PPC_LOAD_U32(frame + kSavedSource);
  ctx.r5.u64 = bytes;
  PPC_CALL_GUEST(kGuestModelBufferCopyRoutine, returns[2]);
  const std::uint32_t header[8] = {index ? 0x20000002u : 1u, 1, 0, 0, 0, 0xFFFF0000u, index ? data : data | 3,
                                   index ? bytes : (bytes & 0x3FFFFFC) | 0x10000002};
  for (std::uint32_t w = 0; w < 8; ++w) PPC_STORE_U32(owner + 4 * w, header[w]);
  PPC_STORE_U32(owner + kModelBufferStrideOrCount, index ? count : stride);
  if (!index) {
    PPC_STORE_U32(owner + kModelBufferVertexCount, count);
    PPC_STORE_U32(owner + kModelBufferVertexBytes, bytes);
  }
  PPC_STORE_U8(owner + kModelBufferConstructed, 1);
  ctx.r3.u64 = 1;
  LeaveFrame(ctx, base, kFrameBytes);
}

void Destroy(PPCContext& ctx, std::uint8_t* base, bool index, std::uint32_t unbind_return,
             std::uint32_t release_return) {
  EnterFrame(ctx, base, kFrameBytes);
  const std::uint32_t owner = ctx.r3.u32;
  if (PPC_LOAD_U8(owner + kModelBufferConstructed) != 0) {
    const std::uint32_t device = CurrentDevice(base);
    if (device != 0) {
      PPC_STORE_U32(device + kDeviceModelCounter, PPC_LOAD_U32(device + kDeviceModelCounter) + 1);
      bool bound = false;
      if (index) {
        bound = PPC_LOAD_U32(device + kDeviceIndexBuffer) == owner;
      } else {
        for (std::uint32_t s = 0; s < 16 && !bound; ++s) bound = PPC_LOAD_U32(device + kDeviceStreams + 4 * s) == owner;
      }
      if (bound) {
        ctx.r3.u64 = device;
        ctx.r4.u64 = 0;
        if (!index) {
          ctx.r5.u64 = ctx.r6.u64 = ctx.r7.u64 = 0;
          ctx.r8.u64 = 0x1000;
        }
        PPC_CALL_GUEST(index ? 0x821375C0 : 0x82137410, unbind_return);
      }
    }
    ctx.r3.u64 = owner + kModelBufferAllocation;
    PPC_CALL_GUEST(kGuestModelRelease, release_return);
    PPC_STORE_U8(owner + kModelBufferConstructed, 0);
  }
  PPC_STORE_U32(owner + kModelBufferStrideOrCount, 0);
  if (!index) {
    PPC_STORE_U32(owner + kModelBufferVertexCount, 0);
    PPC_STORE_U32(owner + kModelBufferVertexBytes, 0);
  }
  LeaveFrame(ctx, base, kFrameBytes);
}

// The pool's record routine on the record in r3 (r4 = the record), the
// registers kept.
void AssignPoolRecord(PPCContext& ctx, std::uint8_t* base, std::uint32_t return_address) {
  const std::uint64_t r3 = ctx.r3.u64;
  const std::uint64_t r4 = ctx.r4.u64;
  ctx.r4.u64 = r3;
  PPC_CALL_GUEST(0x821D3DC8, return_address);
  ctx.r3.u64 = r3;
  ctx.r4.u64 = r4;
}

void RewriteScratchVertices(PPCContext& ctx, std::uint8_t* base) {
  ctx.r3.u64 = PPC_LOAD_U32(kScratchVertexBuffer + kModelBufferData);
  ctx.r4.u64 = kScratchVertexSource;
  ctx.r5.u64 = kScratchVertexStride * kScratchVertexCount;
  if (ctx.r3.u32 != 0) PPC_CALL_GUEST(kGuestModelBufferCopyRoutine, 0x821A5310);
}

// A vertex buffer object over the scratch vertex source.
void ConstructScratchVertexBuffer(PPCContext& ctx, std::uint8_t* base, std::uint32_t object,
                                  std::uint32_t return_address) {
  ctx.r3.u64 = object;
  ctx.r4.u64 = kScratchVertexSource;
  ctx.r5.u64 = kScratchVertexStride;
  ctx.r6.u64 = kScratchVertexCount;
  PPC_CALL_GUEST(kGuestModelVertexConstructor, return_address);
}

void ReleaseAndReuse(PPCContext& ctx, std::uint8_t* base) {
  ConstructScratchVertexBuffer(ctx, base, kReleasedBufferObject, 0x821A5314);
  ctx.r3.u64 = kReleasedBufferObject;
  PPC_CALL_GUEST(kGuestReleaseResource, 0x821A5318);
  // The loader's handle variable and the texture it is to make, on the stack.
  EnterFrame(ctx, base, 0xA0);
  PPC_STORE_U32(ctx.r1.u32 + 0x94, kReusedTextureVariable);
  PPC_STORE_U32(ctx.r1.u32 + 0x98, kReleasedBufferObject);
  ctx.r4.u64 = kDemoDdsAddress;
  ctx.r5.u64 = BuildDdsImage(kDemoDdsSide, 0).size();
  PPC_CALL_GUEST(kGuestImportTexture, 0x821A531C);
  LeaveFrame(ctx, base, 0xA0);
  ctx.r3.u64 = kReleasedBufferObject;
  PPC_CALL_GUEST(kGuestReleaseResource, 0x821A5320);
}

}  // namespace

// Allocator: r3 = allocation record, r4 = bytes; the address goes to the
// record + 16 and to r3 (0: none).
PPC_FUNC_IMPL(sub_821D4700) {
  AssignPoolRecord(ctx, base, 0x821D4720);
  const std::uint32_t address = TakeFromPool(base, ctx.r4.u32);
  if (address != 0) PPC_STORE_U32(ctx.r3.u32 + kAllocationDataOffset, address);
  ctx.r3.u64 = address;
}
// Release: r3 = allocation record.
PPC_FUNC_IMPL(sub_821D3EA0) {
  AssignPoolRecord(ctx, base, 0x821D3EC0);
  PPC_STORE_U32(ctx.r3.u32 + kAllocationDataOffset, 0);
}
// Vertex buffer: r3 object, r4 source, r5 stride, r6 count; r3 = 1.
PPC_FUNC_IMPL(sub_821D7530) { Construct(ctx, base, false, kGuestModelVertexDestructor, {0x821D7550, 0x821D7560, 0x821D7574}); }
// Index buffer: r3 object, r4 source, r5 count of 16-bit indices; r3 = 1.
PPC_FUNC_IMPL(sub_821D76A8) { Construct(ctx, base, true, kGuestModelIndexDestructor, {0x821D76C4, 0x821D76D4, 0x821D76E8}); }
PPC_FUNC_IMPL(sub_821D7468) { Destroy(ctx, base, false, 0x821D74C8, 0x821D74D0); }
PPC_FUNC_IMPL(sub_821D75F8) { Destroy(ctx, base, true, 0x821D7640, 0x821D7648); }

namespace qel::demo {

void StepDemoModelBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t frame) {
  const std::uint32_t phase = frame % kScratchPeriod;
  if (phase == kScratchBuildFrame) {
    const std::vector<std::uint8_t> vertices = GuestColoredQuadVertices(-0.2f, 0.2f, 0.2f, -0.2f, 0.5f, 0xFF808080);
    for (std::uint32_t i = 0; i < vertices.size(); ++i) PPC_STORE_U8(kScratchVertexSource + i, vertices[i]);
    const std::vector<std::uint8_t> indices = GuestQuadIndices16();
    for (std::uint32_t i = 0; i < indices.size(); ++i) PPC_STORE_U8(kScratchIndexSource + i, indices[i]);
    ConstructScratchVertexBuffer(ctx, base, kScratchVertexBuffer, 0x821A5300);
    ctx.r3.u64 = kScratchIndexBuffer;
    ctx.r4.u64 = kScratchIndexSource;
    ctx.r5.u64 = kScratchIndexCount;
    PPC_CALL_GUEST(kGuestModelIndexConstructor, 0x821A5304);
  } else if (phase == kScratchRewriteFrame) {
    RewriteScratchVertices(ctx, base);
  } else if (phase == kScratchDestroyFrame) {
    ctx.r3.u64 = kScratchVertexBuffer;
    PPC_CALL_GUEST(kGuestModelVertexDestructor, 0x821A5308);
    ctx.r3.u64 = kScratchIndexBuffer;
    PPC_CALL_GUEST(kGuestModelIndexDestructor, 0x821A530C);
  }
  if (frame == kReleaseAndReuseFrame) ReleaseAndReuse(ctx, base);
}

}  // namespace qel::demo
