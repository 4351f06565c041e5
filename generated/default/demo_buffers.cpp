// The demo title's buffer routines: guest memory writers, the file-read and
// memory-fill imports, the buffer lock and unlock and the inline writer, at
// the guest addresses the real title uses for those roles; and the start
// and frame steps that put the quad's vertices into physical memory and
// rewrite them at frame 300.

#include <atomic>
#include <cstring>
#include <mutex>

#include "demo_buffers.h"
#include "demo_model_buffers.h"
#include "demo_queue_geometry.h"
#include "demo_guest_calls.h"
#include "guest_records_buffers.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/global_critical_region.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

namespace xboxkrnl = kuv::kernel::xboxkrnl;

constexpr std::uint32_t kLockFrameBytes = 0x60;
constexpr std::uint32_t kLockRecordSlot = 0x50;
constexpr std::uint32_t kInlineFrameBytes = 0x70;
constexpr std::uint32_t kFileReadAccess = 0x80000000;  // GENERIC_READ
constexpr std::uint32_t kPhysicalHeapBase = 0xA0000000;

// A kernel import, called with the link register as it stands.
bool CallKernel(PPCContext& ctx, std::uint8_t* base, std::uint32_t ordinal) {
  const kuv::runtime::Export* entry = FindExport(xboxkrnl::kModuleName, ordinal);
  if (entry == nullptr) return false;
  entry->function(ctx, base);
  return true;
}

// The guest's lock-count update: compare-and-swap under the global
// critical region.
void AddToLockCount(std::uint8_t* base, std::uint32_t record, std::int32_t amount) {
  const std::lock_guard region(kuv::thread::global_critical_region::mutex());
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(ppc_host_address(base, record)));
  std::uint32_t seen = word.load();
  while (!word.compare_exchange_weak(seen,
                                     kuv::ByteSwap(kuv::ByteSwap(seen) + static_cast<std::uint32_t>(amount)))) {
  }
}

void CopyBytes(std::uint8_t* base, std::uint32_t destination, std::uint32_t source, std::uint32_t length) {
  std::memmove(ppc_host_address(base, destination), ppc_host_address(base, source), length);
}

}  // namespace

// Copy: r3 destination, r4 source, r5 bytes.
PPC_FUNC_IMPL(sub_821E8320) { CopyBytes(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32); }
// Fill: r3 destination, r4 byte value, r5 bytes.
PPC_FUNC_IMPL(sub_821E8740) {
  std::memset(ppc_host_address(base, ctx.r3.u32), static_cast<int>(ctx.r4.u32 & 0xFF), ctx.r5.u32);
}
// The fill the device code uses (its blocks, the present's records): the
// same contract.
PPC_FUNC_IMPL(sub_821E9BA0) {
  std::memset(ppc_host_address(base, ctx.r3.u32), static_cast<int>(ctx.r4.u32 & 0xFF), ctx.r5.u32);
}
// Move: r3 destination, r4 source, r5 bytes. Backwards itself when the
// destination lies above the source, a forward copy through 0x821E8320,
// nothing when they are equal.
PPC_FUNC_IMPL(sub_821EA320) {
  if (static_cast<std::int32_t>(ctx.r3.u32) > static_cast<std::int32_t>(ctx.r4.u32)) {
    CopyBytes(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
  } else if (ctx.r3.u32 != ctx.r4.u32) {
    PPC_CALL_GUEST(0x821E8320, static_cast<std::uint32_t>(ctx.lr));
  }
}
// 8-byte store: r3 destination, r4 the value.
PPC_FUNC_IMPL(sub_8213BDF8) { PPC_STORE_U64(ctx.r3.u32, ctx.r4.u64); }

// The imports of NtReadFile and RtlFillMemoryUlong.
PPC_FUNC_IMPL(sub_8252D3DC) {
  if (!CallKernel(ctx, base, xboxkrnl::kOrdinalNtReadFile)) ctx.r3.u64 = 0xC0000001;
}
PPC_FUNC_IMPL(sub_8252CF5C) { CallKernel(ctx, base, xboxkrnl::kOrdinalRtlFillMemoryUlong); }

// Lock: r3 resource record, r4 kind, r5 flags. Counts the lock, stamps
// kind and flags through the 8-byte writer and answers the data address.
PPC_FUNC_IMPL(sub_82134408) {
  const std::uint32_t record = ctx.r3.u32;
  EnterFrame(ctx, base, kLockFrameBytes);
  AddToLockCount(base, record, 256);
  PPC_STORE_U32(ctx.r1.u32 + kLockRecordSlot, record);
  ctx.r4.u64 = std::uint64_t{ctx.r4.u32} << 32 | ctx.r5.u32;
  ctx.r3.u64 = record + 16;
  PPC_CALL_GUEST(0x8213BDF8, 0x82134460);
  const std::uint32_t kept = PPC_LOAD_U32(ctx.r1.u32 + kLockRecordSlot);
  LeaveFrame(ctx, base, kLockFrameBytes);
  ctx.r3.u64 = PPC_LOAD_U32(kept + kVertexBufferAddressOffset) & ~3u;
}
// Vertex and index buffer locks: the lock of kind 10 and 12.
PPC_FUNC_IMPL(sub_82134958) {
  ctx.r4.u64 = 10;
  sub_82134408(ctx, base);
}
PPC_FUNC_IMPL(sub_82134A78) {
  ctx.r4.u64 = 12;
  sub_82134408(ctx, base);
}
// Unlock body: r3 record, r4 its data address. Lowers the lock count,
// clears the pending range; answers 0.
PPC_FUNC_IMPL(sub_82134640) {
  AddToLockCount(base, ctx.r3.u32, -256);
  PPC_STORE_U32(ctx.r3.u32 + 4, 0);
  PPC_STORE_U32(ctx.r3.u32 + 8, 0);
  ctx.r3.u64 = 0;
}
// Unlocks: r3 record; a fetch constant's address word loses its flag bits.
PPC_FUNC_IMPL(sub_821349B8) {
  ctx.r4.u64 = PPC_LOAD_U32(ctx.r3.u32 + kVertexBufferAddressOffset) & ~3u;
  sub_82134640(ctx, base);
}
PPC_FUNC_IMPL(sub_82134AD8) {
  ctx.r4.u64 = PPC_LOAD_U32(ctx.r3.u32 + kVertexBufferAddressOffset);
  sub_82134640(ctx, base);
}
// Inline writer: r3 buffer record, r4 to r6 three words. Locks the buffer,
// writes the words at its start and unlocks it.
PPC_FUNC_IMPL(sub_8242D2B0) {
  EnterFrame(ctx, base, kInlineFrameBytes);
  const std::uint32_t frame = ctx.r1.u32;
  PPC_STORE_U32(frame + 0x50, ctx.r3.u32);
  PPC_STORE_U32(frame + 0x54, ctx.r4.u32);
  PPC_STORE_U32(frame + 0x58, ctx.r5.u32);
  PPC_STORE_U32(frame + 0x5C, ctx.r6.u32);
  PPC_CALL_GUEST(0x82134A78, 0x8242D3A8);
  const std::uint32_t data = ctx.r3.u32;
  for (std::uint32_t word = 0; word < 3; ++word) PPC_STORE_U32(data + 4 * word, PPC_LOAD_U32(frame + 0x54 + 4 * word));
  ctx.r3.u64 = PPC_LOAD_U32(frame + 0x50);
  PPC_CALL_GUEST(0x82134AD8, 0x8242D3DC);
  LeaveFrame(ctx, base, kInlineFrameBytes);
}

namespace qel::demo {

void StartDemoBuffers(PPCContext& ctx, std::uint8_t* base) {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  kuv::memory::BaseHeap* heap = kernel && kernel->memory() ? kernel->memory()->LookupHeap(kPhysicalHeapBase) : nullptr;
  const auto page = heap ? heap->Alloc(kDemoPhysicalPageSize, 0,
                                       kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                       kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite, false)
                         : std::nullopt;
  if (!page) return;  // the quad keeps its image vertices
  const std::uint32_t record = kDemoVertexBufferRecordAddress;
  PPC_STORE_U32(record + kVertexBufferAddressOffset, *page);
  PPC_STORE_U32(record + kVertexBufferSizeOffset, kDemoQuadVertexBytes);

  ctx.r3.u64 = *page;
  ctx.r4.u64 = kDemoPhysicalFillBytes;
  ctx.r5.u64 = 0;
  PPC_CALL_GUEST(0x8252CF5C, 0x8243A120);
  ctx.r3.u64 = *page;
  ctx.r4.u64 = kDemoQuadVerticesAddress;
  ctx.r5.u64 = kDemoQuadVertexBytes;
  PPC_CALL_GUEST(0x821E8320, 0x8243A124);

  // The head of default.xex into the page, by an asynchronous read (the
  // kernel completes it before returning).
  ctx.r3.u64 = kDemoFileHandleAddress;
  ctx.r4.u64 = kFileReadAccess;
  ctx.r5.u64 = kDemoFileAttributesAddress;
  ctx.r6.u64 = kDemoReadStatusBlockAddress;
  ctx.r7.u64 = 1;
  ctx.r8.u64 = 0;
  if (CallKernel(ctx, base, xboxkrnl::kOrdinalNtOpenFile) && ctx.r3.u32 == 0) {
    const std::uint32_t handle = PPC_LOAD_U32(kDemoFileHandleAddress);
    ctx.r3.u64 = handle;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = 2;  // APC routine and context: an asynchronous read
    ctx.r6.u64 = record;
    ctx.r7.u64 = kDemoReadStatusBlockAddress;
    ctx.r8.u64 = *page + kDemoPhysicalReadOffset;
    ctx.r9.u64 = kDemoPhysicalReadBytes;
    ctx.r10.u64 = 0;
    PPC_CALL_GUEST(0x8252D3DC, 0x8243A128);
    ctx.r3.u64 = handle;
    CallKernel(ctx, base, xboxkrnl::kOrdinalNtClose);
  }
  PPC_STORE_U32(kDemoMeshRecordAddress + kMeshRecordVerticesOffset, *page);
}

void StepDemoBuffers(PPCContext& ctx, std::uint8_t* base, std::uint32_t frame) {
  StepDemoModelBuffers(ctx, base, frame);
  StepDemoQueueGeometry(ctx, base, frame);
  const std::uint32_t record = kDemoVertexBufferRecordAddress;
  if (frame != kDemoBufferRewriteFrame || PPC_LOAD_U32(record + kVertexBufferAddressOffset) == 0) return;
  ctx.r3.u64 = record;
  ctx.r5.u64 = 0;
  PPC_CALL_GUEST(0x82134958, 0x821A51A0);
  ctx.r4.u64 = kDemoRewrittenVerticesAddress;
  ctx.r5.u64 = kDemoQuadVertexBytes;
  PPC_CALL_GUEST(0x821E8320, 0x821A51A4);
  ctx.r3.u64 = record;
  PPC_CALL_GUEST(0x821349B8, 0x821A51A8);
  // The first vertex's position once more, through the inline writer.
  ctx.r3.u64 = record;
  ctx.r4.u64 = PPC_LOAD_U32(kDemoRewrittenVerticesAddress);
  ctx.r5.u64 = PPC_LOAD_U32(kDemoRewrittenVerticesAddress + 4);
  ctx.r6.u64 = PPC_LOAD_U32(kDemoRewrittenVerticesAddress + 8);
  PPC_CALL_GUEST(0x8242D2B0, 0x821A51AC);
}

}  // namespace qel::demo
