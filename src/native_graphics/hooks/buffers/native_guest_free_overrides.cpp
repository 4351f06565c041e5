/*
 * Overrides six guest routines that free or reassign memory, so that the renderer drops what it
 * built on that memory before the guest can reuse it. The backing releases read which allocations
 * or block are going, resolve them to physical ranges, open a release transaction over each,
 * retire the overlapping tracked buffers and then run the guest routine with the transactions
 * still open. If retirement fails before the guest routine has run, every tracked buffer is
 * invalidated instead and the routine runs all the same. The release counters are shared and
 * change under the bridge mutex.
 */
#include "native_graphics/hooks/buffers/native_guest_free_overrides.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/memory/base_heap.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/buffers/buffer_gate.h"
#include "native_graphics/hooks/buffers/native_buffer_update.h"
#include "native_graphics/hooks/buffers/native_model_buffers.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/world/native_model_motion_map.h"
#include "native_graphics/world/native_tracked_model_registry.h"
#include "native_graphics/hooks/world/native_pool_backing_list.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kPhysicalViewStart = 0xA0000000;
constexpr std::uint64_t kPhysicalWindow = 0x20000000;
// One past the last 32-bit address. As a 64-bit value it can be compared with an extent ending
// exactly at the top: 0xFFFFF000 + 0x1000 equals it instead of wrapping to 0.
constexpr std::uint64_t kAddressSpace = 0x100000000ull;

GuestOverride g_free_delete{"sub_820B2510", kGuestFreeDelete};
GuestOverride g_attributed_free{"sub_8212F4B8", kGuestAttributedFree};
GuestOverride g_physical_free{"sub_8212FC28", kGuestPhysicalFree};
GuestOverride g_pool_block_release{"sub_821D3748", kGuestPoolBlockRelease};
GuestOverride g_pool_release{"sub_821D3A40", kGuestPoolRelease};
GuestOverride g_pool_record_assign{"sub_821D3DC8", kGuestPoolRecordAssign};

// Under the bridge mutex.
NativeReleaseSequences g_sequences;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

// The first eight are logged, then 16, 32, 64 and so on, and any release that retired at least one
// owner.
bool Logged(std::uint64_t sequence, std::size_t owners) {
  return sequence <= 8 || std::has_single_bit(sequence) || owners != 0;
}

// Null when neither the services nor a running kernel supplies a memory; the callers turn that
// into a refusal.
const kuv::memory::Memory* MemoryOf(const NativeModelBufferServices& services) {
  if (services.memory != nullptr) return services.memory;
  const kuv::system::KernelState* kernel = kuv::system::kernel_state();
  return kernel ? kernel->memory() : nullptr;
}

// The link register holds the guest return address on entry, which identifies the call site, so it
// must be read before the guest routine runs.
std::uint32_t CallerOf(const PPCContext& ctx) { return static_cast<std::uint32_t>(ctx.lr); }

// The physical start of [start, start + size) when it lies in one physical
// heap at or above the physical view, is contiguous in physical memory and
// ends inside the physical window; none otherwise.
std::optional<std::uint32_t> PhysicalExtentOf(const kuv::memory::Memory& memory, std::uint32_t start,
                                              std::uint32_t size) {
  // The last byte, not the end, so a range that finishes at 0xFFFFFFFF is still accepted. For size
  // 0 the value is meaningless, and the next line rejects that case before looking at it.
  const std::uint64_t last = std::uint64_t{start} + size - 1;
  if (size == 0 || start < kPhysicalViewStart || last >= kAddressSpace) return std::nullopt;
  const kuv::memory::BaseHeap* heap = memory.LookupHeap(start);
  if (heap == nullptr || heap->kind() != kuv::memory::HeapKind::kPhysical) return std::nullopt;
  if (!heap->Contains(static_cast<std::uint32_t>(last))) return std::nullopt;
  const std::uint32_t first_physical = memory.GetPhysicalAddress(start);
  const std::uint32_t last_physical = memory.GetPhysicalAddress(static_cast<std::uint32_t>(last));
  if (first_physical == kuv::memory::kInvalidPhysicalAddress ||
      last_physical == kuv::memory::kInvalidPhysicalAddress) {
    return std::nullopt;
  }
  // Both ends must translate to the same distance apart: 0x2000 bytes starting at physical 0x1000
  // must end at physical 0x2FFF.
  if (std::uint64_t{last_physical} != std::uint64_t{first_physical} + size - 1) return std::nullopt;
  if (std::uint64_t{first_physical} + size > kPhysicalWindow) return std::nullopt;
  return first_physical;
}

// Forgets every tracked buffer overlapping the physical range and its
// meshes; returns how many. Bridge mutex held.
std::size_t RetireOverlappingLocked(NativeWriteSubscriptions& buffers, std::uint32_t physical, std::uint32_t length) {
  if (length == 0) return 0;
  // Checked before any key is collected, so a bad extent throws with the tracked buffers
  // unchanged.
  if (std::uint64_t{physical} + length > kPhysicalWindow) Fail("invalid native backing retirement extent");
  std::vector<std::uint32_t> keys;
  buffers.VisitOverlapping(physical, length,
                           [&](std::uint32_t key, const NativeTrackedModelBuffer&) { keys.push_back(key); });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // The keys were copied first because Remove changes the set being visited. Remove drops the
  // registration itself, where a content change only invalidates it: the memory behind the buffer
  // is going away. With duplicates gone, the returned size is the number of buffers.
  for (const std::uint32_t key : keys) {
    buffers.Remove(key);
    PruneNativeBufferMeshes(key);
  }
  return keys.size();
}

std::unique_ptr<NativeWriterTransaction> OpenRelease(NativeModelBufferServices& services, std::uint32_t physical,
                                                     std::uint32_t length) {
  // Without a writer registry the transaction is still created, on a null hub, so callers need no
  // separate case.
  NativeWriteSubscriptionHub* hub = services.writes ? &services.writes->hub() : nullptr;
  return std::make_unique<NativeWriterTransaction>(hub, GuestPhysicalRange{physical, length, true},
                                                   NativeWriterKind::kAllocationRelease);
}

// A refused release: nothing built on guest memory may outlive it, so every
// tracked buffer's products go (counted, logged sampled) and the call goes
// on to the guest routine. `work` returns whether it retired anything.
template <class Work>
void RetireOrForgetAll(NativeModelBufferServices& services, OverrideCall& call, const char* routine, Work&& work) {
  // On success work() has to call the guest routine itself, since the return skips the call at the
  // end. This lets it keep its transactions open across that call.
  try {
    work();
    return;
  } catch (const std::exception& error) {
    // Once the guest routine has had its effect it must not run a second time, so the error goes
    // on to the override boundary instead of the fallback.
    if (call.guest_visible()) throw;
    // Unwinding out of work() has released any bridge lock it held, so the mutex can be taken
    // again here.
    const std::uint64_t refused = InvalidateEveryTrackedModelBuffer(services);
    if (refused <= 8 || std::has_single_bit(refused)) {
      kuv::GetLogger("core")->warn("Native release retirement refused: routine={} address={:#x} refusals={}: {}",
                                   routine, call.ctx().r3.u32, refused, error.what());
    }
  }
  call.CallOriginal();
}

void RetirePoolBlock(NativeModelBufferServices& services, OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  const kuv::memory::Memory* memory = MemoryOf(services);
  if (memory == nullptr) Fail("native bridge guest memory mismatch");
  const GuestReader reader(call.base(), memory);
  const NativePoolBlock block = ReadNativePoolBlock(reader, ctx.r3.u32, ctx.r4.u64);
  // An empty block has no bytes to retire, so it goes to the guest without a transaction and
  // without advancing the sequence.
  if (block.size == 0) return call.CallOriginal();
  const std::optional<std::uint32_t> physical = PhysicalExtentOf(*memory, block.start, block.size);
  if (!physical) Fail("invalid native pool block physical extent");
  // Declared outside the block below so that it stays open while the guest routine runs and closes
  // when this function returns, normally or by a throw.
  const std::unique_ptr<NativeWriterTransaction> transaction = OpenRelease(services, *physical, block.size);
  {
    // The bridge mutex covers only the retirement and its counter; it is released before the guest
    // routine is called.
    LockBridgeMutexTimed(*services.bridge_mutex);
    const std::lock_guard lock(*services.bridge_mutex, std::adopt_lock);
    const std::size_t owners = RetireOverlappingLocked(*services.buffers, *physical, block.size);
    const std::uint64_t sequence = ++g_sequences.pool_blocks;
    if (Logged(sequence, owners)) {
      kuv::GetLogger("core")->info(
          "Native pool block retirement: physical={:#x}, bytes={}, owners={}, sequence={} (before block reuse; "
          "completion not implied)",
          *physical, block.size, owners, sequence);
    }
  }
  call.CallOriginal();
}

void FreeDelete(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_free_delete, ctx, base, [](OverrideCall& call) {
    const std::uint32_t address = call.ctx().r3.u32;
    // This override has no buffer gate check, so both registries forget the address even with the
    // buffer hooks off. They do so before the guest frees it, since a new object at the same
    // address would otherwise meet the old entries.
    if (FLAGS_qel_native_unlock_framerate_storage_()) ForgetNativeModelMotion(ProcessModelMotionMap(), address);
    if (address != 0) ForgetNativeTrackedAddress(NativeTrackedModelRegistryInstance(), address);
    call.CallOriginal();
  });
}

// A release of physical memory at r3: its backing retired, the guest
// routine run, the transactions closed.
void ReleaseBacking(GuestOverride& site, PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(site, ctx, base, [&site](OverrideCall& call) {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    const std::uint32_t address = call.ctx().r3.u32;
    RetireOrForgetAll(services, call, site.name, [&] {
      // The result must stay in a named variable: as a discarded temporary it would close the
      // transactions before the guest routine ran. The one address is passed as a span of length
      // 1.
      const NativeReleaseTransactions transactions =
          RetireNativePoolBackings(services, call.base(), std::span(&address, 1));
      call.CallOriginal();
    });
  });
}

void AttributedFree(PPCContext& ctx, std::uint8_t* base) {
  // Calls with the top bit of r4 clear take the guest path untouched. So does a null r3, which
  // would otherwise fail the extent check, being below the physical view, and cost every tracked
  // buffer its products.
  if (!BufferHooksGateOn() || (ctx.r4.u32 & 0x80000000u) == 0 || ctx.r3.u32 == 0) {
    return CallGuestPath(g_attributed_free, ctx, base);
  }
  ReleaseBacking(g_attributed_free, ctx, base);
}

void PhysicalFree(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t caller = CallerOf(ctx);
  // Only calls returning to one of the listed addresses retire anything; a call from elsewhere
  // goes straight to the guest routine.
  if (!BufferHooksGateOn() || std::find(std::begin(kGuestPhysicalFreeCallers), std::end(kGuestPhysicalFreeCallers),
                                        caller) == std::end(kGuestPhysicalFreeCallers)) {
    return CallGuestPath(g_physical_free, ctx, base);
  }
  ReleaseBacking(g_physical_free, ctx, base);
}

void PoolBlockRelease(PPCContext& ctx, std::uint8_t* base) {
  if (!BufferHooksGateOn() || CallerOf(ctx) != kGuestPoolBlockReleaseCaller) {
    return CallGuestPath(g_pool_block_release, ctx, base);
  }
  RunGuestOverride(g_pool_block_release, ctx, base, [](OverrideCall& call) {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    RetireOrForgetAll(services, call, g_pool_block_release.name, [&] { RetirePoolBlock(services, call); });
  });
}

void PoolRelease(PPCContext& ctx, std::uint8_t* base) {
  if (!BufferHooksGateOn()) return CallGuestPath(g_pool_release, ctx, base);
  RunGuestOverride(g_pool_release, ctx, base, [](OverrideCall& call) {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    RetireOrForgetAll(services, call, g_pool_release.name, [&] {
      const kuv::memory::Memory* memory = MemoryOf(services);
      if (memory == nullptr) Fail("native pool release memory mismatch");
      const GuestReader reader(call.base(), memory);
      // The list is read before the guest routine can change it. An empty list is not an error: no
      // transaction is opened, but the sequence still advances.
      const std::vector<std::uint32_t> blocks = ReadNativePoolBackingList(reader, call.ctx().r3.u32);
      const NativeReleaseTransactions transactions = RetireNativePoolBackings(services, call.base(), blocks);
      call.CallOriginal();
    });
  });
}

void PoolRecordAssign(PPCContext& ctx, std::uint8_t* base) {
  if (!BufferHooksGateOn()) return CallGuestPath(g_pool_record_assign, ctx, base);
  RunGuestOverride(g_pool_record_assign, ctx, base, [](OverrideCall& call) {
    const bool traced = FLAGS_qel_native_load_trace_storage_();
    const std::int64_t start = traced ? HookClockNow() : 0;
    const std::uint32_t record = call.ctx().r4.u32;
    // The tracked key lies 32 bytes before the record in r4, so 0x1020 drops key 0x1000. The
    // comparison keeps the subtraction from wrapping for values below 32. The drop comes before
    // the guest routine, while the key still stands for the old contents.
    if (record > 31) DropTrackedModelBuffer(ProcessModelBufferServices(), record - 32);
    if (traced) AddLoadTiming(LoadTimingCategory::PoolRetire, static_cast<std::uint64_t>(HookClockNow() - start));
    call.CallOriginal();
  });
}

}  // namespace

NativePoolBlock ReadNativePoolBlock(const GuestReader& reader, std::uint32_t pool, std::uint64_t iterator) {
  // The iterator packs the list in its high word and the node in its low word. For a pool at
  // 0x82001000, 0x8200100882003000 gives list 0x82001008, which is pool + 8 as required, and node
  // 0x82003000.
  const auto list = static_cast<std::uint32_t>(iterator >> 32);
  const auto node = static_cast<std::uint32_t>(iterator);
  // Covers the sentinel word at pool + 12 and, coming first, also keeps pool + 8 from wrapping in
  // the comparison below.
  if (std::uint64_t{pool} + 16 > kAddressSpace) Fail("guest shader reference overflow");
  if (list == 0 || list != pool + 8 || node == 0) Fail("invalid native pool block iterator");
  const std::uint32_t sentinel = kuv::LoadBE32(reader.Bytes(pool + 12, 4));
  // The sentinel marks the end of the list and carries no block, so an iterator standing on it is
  // refused.
  if (node == sentinel) Fail("invalid native pool block iterator");
  if (std::uint64_t{node} + 16 > kAddressSpace) Fail("guest shader reference overflow");
  NativePoolBlock block;
  block.start = kuv::LoadBE32(reader.Bytes(node + 8, 4));
  block.size = kuv::LoadBE32(reader.Bytes(node + 12, 4));
  // Start 0 with size 0 passes as an empty block, which the caller skips; start 0 with any other
  // size is refused. A block may end exactly at 4 GiB.
  if ((block.start == 0 && block.size != 0) || std::uint64_t{block.start} + block.size > kAddressSpace) {
    Fail("invalid native pool block extent");
  }
  return block;
}

NativeReleaseTransactions RetireNativePoolBackings(NativeModelBufferServices& services, const std::uint8_t* base,
                                                   std::span<const std::uint32_t> addresses) {
  const kuv::memory::Memory* memory = MemoryOf(services);
  // The heap lookups below use this memory object, so the guest base of the call must belong to
  // the same one.
  if (memory == nullptr || base != memory->virtual_membase()) Fail("native pool release memory mismatch");
  // All addresses are checked and resolved before the first transaction opens or a buffer is
  // removed. One bad address therefore throws with nothing half retired.
  std::vector<PhysicalRange> backings;
  backings.reserve(addresses.size());
  for (const std::uint32_t address : addresses) {
    const kuv::memory::BaseHeap* heap = memory->LookupHeap(address);
    kuv::memory::HeapAllocationInfo info;
    // The address must be the start of a live physical allocation; a pointer into its middle is
    // refused. The length comes from the heap, as the caller passes only addresses.
    if (heap == nullptr || heap->kind() != kuv::memory::HeapKind::kPhysical || !heap->QueryRegionInfo(address, info) ||
        info.allocation_base != address || info.allocation_size == 0 || info.state == 0) {
      Fail("invalid native pool backing allocation");
    }
    const std::optional<std::uint32_t> physical = PhysicalExtentOf(*memory, address, info.allocation_size);
    if (!physical) Fail("invalid native pool backing physical extent");
    backings.push_back(PhysicalRange{*physical, info.allocation_size});
  }
  // Opened before the bridge mutex is taken and returned to the caller, which holds them until the
  // guest free is done. If a later step throws, the vector closes those already open.
  NativeReleaseTransactions transactions;
  transactions.reserve(backings.size());
  for (const PhysicalRange& backing : backings) transactions.push_back(OpenRelease(services, backing.start, backing.length));

  LockBridgeMutexTimed(*services.bridge_mutex);
  const std::lock_guard lock(*services.bridge_mutex, std::adopt_lock);
  std::size_t owners = 0;
  // A buffer spanning two backings is removed with the first and so counts once in the total.
  for (const PhysicalRange& backing : backings) {
    owners += RetireOverlappingLocked(*services.buffers, backing.start, backing.length);
  }
  const std::uint64_t sequence = ++g_sequences.physical;
  if (Logged(sequence, owners)) {
    kuv::GetLogger("core")->info(
        "Native physical backing retirement: allocations={}, model_owners={}, sequence={} (before guest free; "
        "successful completion not implied)",
        backings.size(), owners, sequence);
  }
  return transactions;
}

std::uint64_t InvalidateEveryTrackedModelBuffer(NativeModelBufferServices& services) {
  LockBridgeMutexTimed(*services.bridge_mutex);
  const std::lock_guard lock(*services.bridge_mutex, std::adopt_lock);
  const std::uint64_t refused = ++g_sequences.refused;
  // The registrations stay, only their products go, so the buffers can be used again with fresh
  // contents. Keys are copied first so that the walk does not depend on what invalidation does to
  // the set.
  std::vector<std::uint32_t> keys;
  for (const auto& [key, buffer] : services.buffers->buffers()) keys.push_back(key);
  for (const std::uint32_t key : keys) {
    services.buffers->Invalidate(key);
    PruneNativeBufferMeshes(key);
  }
  return refused;
}

NativeReleaseSequences CurrentNativeReleaseSequencesForTest() {
  NativeModelBufferServices& services = ProcessModelBufferServices();
  const std::lock_guard lock(*services.bridge_mutex);
  return g_sequences;
}

bool InstallGuestFreeOverrides() {
  const std::pair<GuestOverride*, PPCFunc*> overrides[] = {
      {&g_free_delete, &FreeDelete},           {&g_attributed_free, &AttributedFree},
      {&g_physical_free, &PhysicalFree},       {&g_pool_block_release, &PoolBlockRelease},
      {&g_pool_release, &PoolRelease},         {&g_pool_record_assign, &PoolRecordAssign},
  };
  bool installed = true;
  // The install call stands to the left of &&, so each override is attempted even after one has
  // failed; the other order would stop at the first failure.
  for (const auto& [site, host] : overrides) installed = InstallGuestOverride(*site, host) && installed;
  return installed;
}

void ResetGuestFreeOverridesForTest() {
  NativeModelBufferServices& services = ProcessModelBufferServices();
  // Taken because the overrides change these counters under the same mutex.
  const std::lock_guard lock(*services.bridge_mutex);
  g_sequences = NativeReleaseSequences{};
}

}  // namespace qel::native
