/*
 * Writes big-endian values to guest memory after proving the destination writable, and builds two
 * larger guest updates on top of that. ResolveGuestWriteBytes yields a checked host pointer and
 * the Exchange functions store through it atomically. GuestWritePlan separates the two: adding a
 * store resolves its destination at once, Commit performs the stores, so a bad address throws
 * before the plan has written anything. WriteViewGlobals publishes the camera through such a plan,
 * while RunGuestBody82141AB8 stores its words immediately.
 */
#include "native_graphics/bridge/guest_writes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/guest_camera_matrix.h"
#include "native_graphics/bridge/guest_heap_range_protection.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/host_region_query.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;

// Guest words of the camera publication.
// The shared effect pool's camera parameters.
constexpr std::uint32_t kGuestEffectPool = 0x8257C02C;
constexpr std::uint32_t kGuestCameraDepthScale = 0x820013DC;
// The offsets named Parameter are passed to WriteGuestCameraMatrix; projection, view and depth
// words are stored directly at pool + 64, 128 and 192, back to back.
constexpr std::uint32_t kPoolProjectionParameter = 56;
constexpr std::uint32_t kPoolProjection = 64;
constexpr std::uint32_t kPoolViewRows = 44;  // record: data address, count at +8
constexpr std::uint32_t kPoolViewParameter = 48;
constexpr std::uint32_t kPoolViewParameterAlt = 40;
constexpr std::uint32_t kPoolView = 128;
constexpr std::uint32_t kPoolDepthWords = 192;
constexpr std::uint32_t kPoolViewProjectionParameter = 52;
constexpr std::uint32_t kViewRowsCount = 8;

[[noreturn]] void ThrowReferenceOverflow() { throw std::runtime_error("guest shader reference overflow"); }

bool Aligned(std::uintptr_t value, std::uint64_t element_size) { return value % element_size == 0; }

// Walks the host regions under the range. A guard page is refused even if its protection also has
// a writable bit.
void CheckHostRegionsWritable(const kuv::memory::Memory& memory, std::uint8_t* host, std::uint64_t length) {
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(host) + length;
  std::uintptr_t query = reinterpret_cast<std::uintptr_t>(host);
  while (query < end) {
    HostRegion region;
    if (!QueryHostRegion(memory, reinterpret_cast<const std::uint8_t*>(query), region) || !region.committed ||
        (region.protect & kHostPageGuard) != 0 || (region.protect & kHostWritableMask) == 0) {
      throw std::runtime_error("native guest write destination is not writable");
    }
    const std::uintptr_t region_end = region.base + region.size;
    if (region_end <= query) throw std::runtime_error("invalid native CPU state extent");
    // Clamping to the end makes the loop stop exactly there when the last region reaches further.
    query = std::min(region_end, end);
  }
}

}  // namespace

// Tries the page table first, then validates the range for reading, and then proves write access
// by heap protection or, failing that, by the host's regions. The length need not be a multiple of
// element_size; only the start must be aligned.
std::uint8_t* ResolveGuestWriteBytes(const GuestReader& reader, std::uint32_t address, std::uint64_t length,
                                     std::uint64_t element_size) {
  if (length == 0 || (element_size != 4 && element_size != 8)) {
    throw std::runtime_error("invalid native guest write extent/alignment");
  }
  const kuv::memory::Memory& memory = reader.memory();
  const bool heap_reads = GuestHeapReadsEnabled();
  // A failed test here does not throw: the range goes on to the slower path, where Bytes or the
  // alignment test reports the error.
  if (address != 0 && heap_reads && length <= kGuestSpaceEnd - address && Aligned(address, element_size)) {
    const kuv::memory::BaseHeap* heap = PageTableRangeHeap(memory, address, length, kPageEntryWritableMask);
    if (heap != nullptr && heap->kind() == kuv::memory::HeapKind::kVirtual) {
      std::uint8_t* host = reader.HostAddress(address);
      // Guest alignment does not imply host alignment, because the heap's host offset is added;
      // the atomic exchange needs the host address aligned.
      if (Aligned(reinterpret_cast<std::uintptr_t>(host), element_size)) return host;
    }
  }

  // Bytes checks for reading, so on this path a destination must be readable as well as writable.
  std::uint8_t* host = const_cast<std::uint8_t*>(reader.Bytes(address, length));
  if (!Aligned(reinterpret_cast<std::uintptr_t>(host), element_size) || !Aligned(address, element_size)) {
    throw std::runtime_error("native guest write destination is not aligned");
  }
  if (heap_reads) {
    const kuv::memory::BaseHeap* heap = memory.LookupHeap(address);
    const auto last = static_cast<std::uint32_t>(address + (length - 1));
    if (heap != nullptr && memory.LookupHeap(last) == heap && heap->kind() == kuv::memory::HeapKind::kVirtual &&
        std::has_single_bit(heap->page_size()) &&
        GuestHeapRangeHasProtection(heap->heap_base(), heap->heap_size(), heap->page_size_shift(),
                                    heap->page_count(), address, length,
                                    kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite,
                                    heap->page_table())) {
      return host;
    }
  }
  CheckHostRegionsWritable(memory, host, length);
  return host;
}

// The host pointer must be aligned to 4 bytes and already resolved for writing. The swap turns the
// host value into guest order; the old word is discarded.
void ExchangeGuestU32(std::uint8_t* host, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(host)).exchange(kuv::ByteSwap(value));
}

void ExchangeGuestU64(std::uint8_t* host, std::uint64_t value) {
  std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(host)).exchange(kuv::ByteSwap(value));
}

void WriteGuestU32(const GuestReader& reader, std::uint32_t address, std::uint32_t value) {
  ExchangeGuestU32(ResolveGuestWriteBytes(reader, address, 4, 4), value);
}

// Keeps the host pointer until Commit, which does not check the mapping again.
void GuestWritePlan::AddU32(std::uint32_t address, std::uint32_t value) {
  stores_.push_back({ResolveGuestWriteBytes(*reader_, address, 4, 4), value});
}

void GuestWritePlan::AddMatrix(std::uint32_t address, const std::array<float, 16>& values) {
  for (std::uint32_t i = 0; i < 16; ++i) {
    // The 64-bit sum catches a matrix running past 2^32 before the 32-bit address below could wrap
    // to low memory.
    if (std::uint64_t{address} + 4 * i >= kGuestSpaceEnd) ThrowReferenceOverflow();
    AddU32(address + 4 * i, std::bit_cast<std::uint32_t>(values[i]));
  }
}

// Stores run in the order they were added, so a later one to the same address wins. Each word is
// atomic on its own, the group is not: another thread can see part of it. The plan is empty
// afterwards and can be filled again.
void GuestWritePlan::Commit() {
  for (const Store& store : stores_) ExchangeGuestU32(store.host, store.value);
  stores_.clear();
}

void WriteGuestMatrix(const GuestReader& reader, std::uint32_t address, const std::array<float, 16>& values) {
  GuestWritePlan plan(reader);
  plan.AddMatrix(address, values);
  plan.Commit();
}

bool WriteViewGlobals(const GuestReader& reader, const NativeViewCamera& view_camera) {
  const std::uint32_t pool = ReadGuestU32(reader, kGuestEffectPool);
  // Without a pool nothing is written and the caller gets false; address errors throw instead.
  if (pool == 0) return false;
  const float scale = ReadGuestFloat(reader, kGuestCameraDepthScale);
  NativeScenePassCamera camera;
  MakeNativeScenePassCamera(camera, view_camera.projection, view_camera.view, scale);

  GuestWritePlan plan(reader);
  // The target carries the plan along with the pool address, so the matrix helper can work with
  // the same plan as the direct stores.
  const GuestCameraRecord target{&reader, pool, &plan};
  WriteGuestCameraMatrix(target, kPoolProjectionParameter, camera.projection);

  // 0xFFFFFFC0 is 2^32 - 64, the first pool address at which adding 64 wraps. The limits before
  // the other pool offsets are derived in the same way.
  if (pool >= 0xFFFFFFC0) ThrowReferenceOverflow();
  plan.AddMatrix(pool + kPoolProjection, camera.projection);

  if (pool >= 0xFFFFFFD4) ThrowReferenceOverflow();
  const std::uint32_t rows = ReadGuestU32(reader, pool + kPoolViewRows);
  // A zero record address skips this copy only; the rest of the view is still published.
  if (rows != 0) {
    if (rows >= 0xFFFFFFF8) ThrowReferenceOverflow();
    const std::uint32_t count = ReadGuestU32(reader, rows + kViewRowsCount);
    const std::uint32_t destination = ReadGuestU32(reader, rows);
    // Four words per row and at most four rows, the size of the view matrix: a count of 3 copies
    // 12 words, a count of 9 copies 16.
    const std::uint32_t words = std::min<std::uint32_t>(count, 4) * 4;
    for (std::uint32_t i = 0; i < words; ++i) {
      // A zero destination passes this test but throws when its store is added, and then nothing
      // in the plan is committed.
      if (std::uint64_t{4} * i > 0xFFFFFFFFu - destination) ThrowReferenceOverflow();
      plan.AddU32(destination + 4 * i, std::bit_cast<std::uint32_t>(camera.view[i]));
    }
  }

  WriteGuestCameraMatrix(target, kPoolViewParameter, camera.view);
  WriteGuestCameraMatrix(target, kPoolViewParameterAlt, camera.view);

  if (pool >= 0xFFFFFF80) ThrowReferenceOverflow();
  plan.AddMatrix(pool + kPoolView, camera.view);

  // Each depth word has its own wrap limit: pool + 192 + 4i must not pass 2^32.
  const std::array<std::uint32_t, 4> depth = {std::bit_cast<std::uint32_t>(camera.depth_params[0]),
                                              std::bit_cast<std::uint32_t>(camera.depth_params[1]),
                                              std::bit_cast<std::uint32_t>(camera.depth_params[2]), camera.depth_w};
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (pool > 0xFFFFFF3Fu - 4 * i) ThrowReferenceOverflow();
    plan.AddU32(pool + kPoolDepthWords + 4 * i, depth[i]);
  }

  WriteGuestCameraMatrix(target, kPoolViewProjectionParameter, camera.view_projection);
  plan.Commit();
  return true;
}

// Works out how many 128-byte lines cover the range from r3 to r4 and leaves the registers,
// condition fields and three stack words that go with that count. The lines themselves are not
// touched. The stack stores happen one by one, so if one throws, the register changes and stores
// before it remain.
void RunGuestBody82141AB8(PPCContext& ctx, const GuestReader& reader) {
  constexpr std::uint32_t kWindowLow = 0x7F100000;
  constexpr std::uint32_t kWindowSpan = 0x7EFFFFF;
  const std::uint32_t start = ctx.r3.u32;
  const std::uint32_t end = ctx.r4.u32;
  const std::uint8_t so = ctx.xer.so;

  ctx.r10.u64 = ctx.r3.u64 - kWindowLow;
  ctx.r11.u64 = kWindowSpan;
  const std::uint32_t difference_from_window = ctx.r10.u32;
  ctx.cr6 = {static_cast<std::uint8_t>(difference_from_window < kWindowSpan),
             static_cast<std::uint8_t>(difference_from_window > kWindowSpan),
             static_cast<std::uint8_t>(difference_from_window == kWindowSpan), so};
  // The unsigned difference makes one comparison test both ends: a start from 0x7F100000 to
  // 0x86FFFFFF returns here, with r10, r11 and cr6 already set and no stack store.
  if (difference_from_window <= kWindowSpan) return;

  // Start is rounded down and end up to a line. From 0x1010 to 0x1500 the difference is 0x500, so
  // 10 lines: 1 block of eight and a rest of 2.
  const std::uint32_t line_start = start & ~std::uint32_t{127};
  const std::uint32_t difference = ((end + 127) & ~std::uint32_t{127}) - line_start;
  // The shift is arithmetic, so an end below the start gives a negative count, which the unsigned
  // casts below turn into a very large one.
  const std::int32_t lines = static_cast<std::int32_t>(difference) >> 7;
  const std::uint32_t rest = static_cast<std::uint32_t>(lines) & 7;
  const std::uint32_t blocks = static_cast<std::uint32_t>(lines) >> 3;
  const std::uint32_t sp = ctx.r1.u32;

  ctx.r8.u64 = rest;
  WriteGuestU32(reader, sp - 8, rest);
  ctx.r9.u64 = 0;
  ctx.xer.ca = static_cast<std::uint32_t>(lines) >= 8;
  ctx.cr0 = {0, 0, 1, so};

  // First the address after the full blocks, 0x1400 in the example; the rest then adds 2 * 128 and
  // gives 0x1500.
  ctx.r11.u64 = std::uint64_t{line_start} + std::uint64_t{blocks} * 1024;
  WriteGuestU32(reader, sp - 16, ctx.r11.u32);
  ctx.r10.u64 = 0;
  ctx.cr6 = {0, static_cast<std::uint8_t>(rest != 0), static_cast<std::uint8_t>(rest == 0), so};
  WriteGuestU32(reader, sp - 12, 0);

  // These stores replace the values just written at sp - 12 and sp - 16; with no rest, the zero
  // and the block end stay.
  if (rest != 0) {
    ctx.r10.u64 = rest;
    ctx.r11.u64 += std::uint64_t{rest} * 128;
    ctx.cr6 = {0, 0, 1, so};
    WriteGuestU32(reader, sp - 12, rest);
    WriteGuestU32(reader, sp - 16, ctx.r11.u32);
  }
}

}  // namespace qel::native
