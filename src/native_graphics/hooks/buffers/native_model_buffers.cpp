/*
 * Native versions of the guest's vertex and index model buffer constructors and destructors. A
 * constructor validates the extent, has the guest clean up, allocate and copy, writes the guest
 * object's fields, then publishes the buffer to the tracked registry, with a snapshot of its bytes
 * where one can be had. A destructor runs the other way round: the native records go first, then
 * the device binding and the guest allocation. The registry is shared state under the bridge
 * mutex, which the publishing and dropping functions take themselves, so their callers must not
 * already hold it.
 */
#include "native_graphics/hooks/buffers/native_model_buffers.h"
#include "native_graphics/hooks/buffers/native_write_accounting.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <span>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/hooks/buffers/buffer_gate.h"
#include "native_graphics/hooks/buffers/native_buffer_update.h"
#include "native_graphics/hooks/buffers/native_deferred_write_batch.h"
#include "native_graphics/hooks/buffers/native_tracked_model_objects.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_index_buffer.h"

namespace qel::native {
namespace {

// The largest multiple of four that survives the size mask of the vertex header. Staying within it
// also makes the later casts of a byte count to 32 bits lossless.
constexpr std::uint64_t kMaxConstructionBytes = 0x3FFFFFC;
// Byte offsets into the guest's buffer object. The 32 bytes before this one are the header; the
// last field starts at 64 and is four bytes long, hence the end at 68.
constexpr std::uint32_t kAllocationRecord = 32;
constexpr std::uint32_t kDataAddress = 48;
constexpr std::uint32_t kConstructedFlag = 52;
// One field with two uses: the stride of a vertex buffer, the element count of an index buffer.
constexpr std::uint32_t kStrideOrCount = 56;
constexpr std::uint32_t kVertexCount = 60;
constexpr std::uint32_t kVertexBytes = 64;
constexpr std::uint32_t kObjectEnd = 68;
constexpr std::uint32_t kDeviceCounter = 0x34;
constexpr std::uint32_t kDeviceIndexBuffer = 0x2F84;
constexpr std::uint32_t kDeviceStreams = 0x2F9C;
constexpr std::uint32_t kStreamCount = 16;
constexpr std::uint32_t kCurrentDeviceHolder = 0x82000720;
constexpr std::uint64_t kLoggedConstructions = 8;

// Counts attempts, refused ones included, whereas g_releases counts only cleanups of constructed
// objects that ran to the end. Both serve log sampling alone, so relaxed order is enough.
std::atomic<std::uint64_t> g_constructions{0};
std::atomic<std::uint64_t> g_releases{0};

bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

const kuv::memory::Memory* RuntimeMemory() {
  const kuv::system::KernelState* kernel = kuv::system::kernel_state();
  return kernel ? kernel->memory() : nullptr;
}

std::uint64_t Bytes(std::uint32_t stride, std::uint32_t count) { return std::uint64_t{stride} * count; }

// The services' memory; none stands for the runtime's as it is now (a
// test's runtime comes and goes).
const kuv::memory::Memory* MemoryOf(const NativeModelBufferServices& services) {
  return services.memory ? services.memory : RuntimeMemory();
}

// The reader is never read from; it is built only so that its constructor runs on this memory and
// base.
void RequireMemory(const NativeModelBufferServices& services, const std::uint8_t* base) {
  const GuestReader check(base, MemoryOf(services));
}

// The physical range of [data, data + bytes): one physical heap, contiguous
// and inside the window; none otherwise.
std::optional<std::uint32_t> PhysicalRangeOf(const NativeModelBufferServices& services, const std::uint8_t* base,
                                             std::uint32_t data, std::uint64_t bytes) {
  // An empty buffer has no range to track, and the upper bound keeps the cast below from cutting
  // the size.
  if (bytes == 0 || bytes > kMaxConstructionBytes) return std::nullopt;
  const ResolvedPhysicalWrite resolved =
      ResolvePhysicalWrite(MemoryOf(services), base, data, static_cast<std::uint32_t>(bytes));
  // One start address can stand for the whole buffer only when its physical bytes are contiguous.
  if (!resolved.accepted || !resolved.contiguous) return std::nullopt;
  return resolved.range.start;
}

// Called with the bridge mutex held, since it changes the publication counter and walks the
// registry. The walk is made for publications 1 to 8 and then 16, 32, 64 and so on, so its cost
// does not recur with each buffer.
void LogIndexPublication(NativeModelBufferServices& services, std::uint32_t owner, std::uint32_t count) {
  const std::uint64_t publication = ++services.index_publications;
  if (publication > 8 && !PowerOfTwo(publication)) return;
  std::uint64_t retained = 0, storage = 0;
  for (const auto& [key, buffer] : services.buffers->buffers()) {
    if (!buffer.index_buffer) continue;
    ++retained;
    // Both forms are added up: a buffer holding 200 guest bytes and 100 indices counts 200 + 4 *
    // 100 = 600 bytes.
    storage += buffer.index_buffer->guest_bytes() ? buffer.index_buffer->guest_bytes()->size() : 0;
    storage += buffer.index_buffer->indices().size() * sizeof(std::uint32_t);
  }
  kuv::GetLogger("core")->info(
      "Native model index publication: owner={:#x}, indices={}, retained={}, storage_bytes={}, publication={} "
      "(sampled; CPU snapshots plus GPU payload; shared with meshes)",
      owner, count, retained, storage, publication);
}

}  // namespace

// Built once, on first use. The memory member is not set here, which leaves MemoryOf to ask the
// kernel state at each call.
NativeModelBufferServices& ProcessModelBufferServices() {
  static NativeModelBufferServices services = [] {
    NativeModelBufferServices made;
    made.bridge_mutex = &BridgeInstance().mutex;
    made.buffers = &TrackedModelBuffers();
    made.writes = &NativePhysicalWriterRegistry();
    // Must run under the bridge mutex, as the back end is looked up by a function that expects it
    // held; PublishNativeModelBuffer calls it that way. A null result is no failure there: the
    // buffer stays registered without a native index buffer.
    made.make_index_buffer = [](const NativeSnapshotBytes& bytes,
                                std::uint32_t index_size) -> std::shared_ptr<const NativeIndexBuffer> {
      // No scene back end (none chosen, or none yet): the draws read the guest's bytes.
      try {
        NativeRenderBackend& backend = EnsureSceneBackendLocked(BridgeInstance());
        return std::make_shared<const NativeIndexBuffer>(backend, NativeByteSpan(*bytes), index_size, bytes);
      } catch (const std::exception&) {
        return nullptr;
      }
    };
    return made;
  }();
  return services;
}

// Takes the owner in r3 and the source in r4, then stride and count in r5 and r6 for vertices, or
// the count alone in r5 for indices. Guest calls work on a copy of the context, so the caller's r3
// changes only on success. Every check before guest_visible leaves guest memory untouched; a later
// throw can leave the object half built.
void ConstructNativeModelBuffer(NativeModelBufferServices& services, PPCContext& ctx, std::uint8_t* base, bool index,
                                const std::function<void()>& guest_visible) {
  PPCContext copy = ctx;
  const std::uint32_t owner = copy.r3.u32;
  const std::uint32_t source = copy.r4.u32;
  const std::uint32_t stride = index ? 2 : copy.r5.u32;
  const std::uint32_t count = index ? copy.r5.u32 : copy.r6.u32;
  // 64 bits: stride 4 and count 0x40000001 must not pass as 4 bytes.
  const std::uint64_t bytes = Bytes(stride, count);
  const bool logged = g_constructions.fetch_add(1, std::memory_order_relaxed) < kLoggedConstructions;
  const auto log = kuv::GetLogger("core");
  if (logged) {
    log->info("Native model constructor: owner={:#x}, source={:#x}, index={}, stride={}, count={}", owner, source,
              index, stride, count);
  }
  // A zero count is accepted. At the upper edge, 0x1FFFFFE indices make exactly 0x3FFFFFC bytes
  // and pass, while one more is refused.
  if (owner == 0 || bytes > kMaxConstructionBytes || (!index && (stride == 0 || stride > 2048 || stride % 4 != 0))) {
    throw std::runtime_error("invalid native model construction extent");
  }
  RequireMemory(services, base);
  // Added in 64 bits so that it cannot wrap: an owner at 0xFFFFFFBC ends exactly at 4 GiB and
  // passes, anything higher is refused.
  if (std::uint64_t{owner} + kObjectEnd > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  guest_visible();

  // Cleanup comes before the allocator, while the object still describes its earlier contents. The
  // argument registers are loaded afresh for each guest call, because a call may leave its result
  // in r3.
  copy.r3.u64 = owner;
  CallGuestAddress(copy, base, index ? kGuestIndexBufferDestructor : kGuestVertexBufferDestructor,
                   index ? 0x821D76C4 : 0x821D7550);
  if (logged) log->info("Native model constructor: cleanup complete owner={:#x}", owner);

  // The allocator is given the address of the record inside the owner. Its r3 only tells success
  // from failure; the data address is read back from the object.
  copy.r3.u64 = owner + kAllocationRecord;
  copy.r4.u64 = bytes;
  CallGuestAddress(copy, base, kGuestModelBufferAllocator, index ? 0x821D76D4 : 0x821D7560);
  if (copy.r3.u32 == 0) throw std::runtime_error("native model allocation failed");
  const std::uint32_t data = LoadGuestU32(base, owner + kDataAddress);
  // An empty buffer may have any address at this point, even null; for other sizes the data must
  // be aligned and end within the 32-bit address space.
  if (bytes != 0 && (data == 0 || data % 4 != 0 || std::uint64_t{data} + bytes > 0x100000000ull)) {
    throw std::runtime_error("invalid native model allocation extent");
  }
  if (logged) log->info("Native model constructor: allocation complete owner={:#x}, address={:#x}", owner, data);

  copy.r3.u64 = data;
  copy.r4.u64 = source;
  copy.r5.u64 = bytes;
  CallGuestAddress(copy, base, kGuestModelBufferCopy, index ? 0x821D76E8 : 0x821D7574);
  if (logged) log->info("Native model constructor: copy complete owner={:#x}", owner);
  // Tests empty buffers too, which the extent check above lets through. The vertex header sets the
  // low two bits of the address, so they must be clear: 0x1000 is stored as 0x1003.
  if (data % 4 != 0) throw std::runtime_error("invalid native model header extent");

  const auto size = static_cast<std::uint32_t>(bytes);
  // The low four bits of the first word, 2 for an index buffer and 1 for a vertex buffer, are what
  // CleanupNativeModelBuffer compares later. Vertex sizes are multiples of four because the stride
  // is, so the mask loses nothing: 0x60 becomes 0x10000062.
  const std::array<std::uint32_t, 8> header =
      index ? std::array<std::uint32_t, 8>{0x20000002, 1, 0, 0, 0, 0xFFFF0000, data, size}
            : std::array<std::uint32_t, 8>{1, 1, 0, 0, 0, 0xFFFF0000, data | 3, (size & 0x3FFFFFC) | 0x10000002};
  StoreGuestStateBlock(std::span<std::uint8_t>(GuestHostAddress(base, owner), 32), header);
  StoreGuestU32(base, owner + kStrideOrCount, index ? count : stride);
  if (!index) {
    StoreGuestU32(base, owner + kVertexCount, count);
    StoreGuestU32(base, owner + kVertexBytes, size);
  }
  // Set only once the header and sizes are in place, since a cleanup that finds the flag set
  // trusts the header's type and releases the allocation.
  StoreGuestU8(base, owner + kConstructedFlag, 1);
  // Has to follow the copy: publication reads the data address back from the object and captures
  // the bytes found there.
  PublishNativeModelBuffer(services, base, owner, index ? NativeModelBufferKind::kIndex : NativeModelBufferKind::kVertex,
                           stride, count);
  // Its native records now depend on the owner's memory.
  TrackNativeModelObject(*BridgeFrameTraceState(), owner, nullptr);
  ctx.r3.u64 = 1;
}

// Unbinds the buffer from the current device, releases its allocation and clears its sizes. An
// object whose constructed flag is zero gets only its sizes cleared, without needing a device, and
// is not counted as a release.
void CleanupNativeModelBuffer(NativeModelBufferServices& services, PPCContext& ctx, std::uint8_t* base, bool index) {
  RequireMemory(services, base);
  const std::uint32_t owner = ctx.r3.u32;
  if (std::uint64_t{owner} + kObjectEnd > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  const bool constructed = LoadGuestU8(base, owner + kConstructedFlag) != 0;
  bool unbound = false;
  if (constructed) {
    // For example, an index header starting with 0x20000002 yields 2, which matches 1 + 1.
    if ((LoadGuestU32(base, owner) & 0xF) != 1u + (index ? 1u : 0u)) {
      throw std::runtime_error("unexpected native model cleanup resource type");
    }
    const std::uint32_t holder = LoadGuestU32(base, kCurrentDeviceHolder);
    const std::uint32_t device = holder == 0 ? 0 : LoadGuestU32(base, holder);
    if (device == 0) throw std::runtime_error("native model cleanup without device");
    // The stream table is the furthest part of the device used here, ending at 0x2F9C + 4 * 16 =
    // 0x2FDC, so this one check covers the counter and the index buffer slot as well.
    if (std::uint64_t{device} + kDeviceStreams + 4 * kStreamCount > 0x100000000ull) {
      throw std::runtime_error("guest shader reference overflow");
    }
    StoreGuestU32(base, device + kDeviceCounter, LoadGuestU32(base, device + kDeviceCounter) + 1);
    PPCContext call = ctx;
    if (index) {
      // The setter is called only if this very buffer is bound; another buffer's binding is left
      // alone.
      if (LoadGuestU32(base, device + kDeviceIndexBuffer) == owner) {
        call.r3.u64 = device;
        call.r4.u64 = 0;
        CallGuestAddress(call, base, kGuestIndexBufferSetter, 0x821D7640);
        unbound = true;
      }
    } else {
      for (std::uint32_t s = 0; s < kStreamCount; ++s) {
        if (LoadGuestU32(base, device + kDeviceStreams + 4 * s) != owner) continue;
        call.r3.u64 = device;
        call.r4.u64 = call.r5.u64 = call.r6.u64 = call.r7.u64 = 0;
        call.r8.u64 = 0x1000;
        CallGuestAddress(call, base, kGuestStreamSetter, 0x821D74C8);
        unbound = true;
        break;
      }
    }
    // The release follows the unbinding, so the device slot is dealt with before the memory goes.
    // Clearing the flag afterwards keeps a second cleanup from releasing the same record again.
    call.r3.u64 = owner + kAllocationRecord;
    CallGuestAddress(call, base, kGuestModelBufferRelease, index ? 0x821D7648 : 0x821D74D0);
    StoreGuestU8(base, owner + kConstructedFlag, 0);
  }
  StoreGuestU32(base, owner + kStrideOrCount, 0);
  if (!index) {
    StoreGuestU32(base, owner + kVertexCount, 0);
    StoreGuestU32(base, owner + kVertexBytes, 0);
  }
  if (!constructed) return;
  NativeTrackedObjectRegistry& tracked = *BridgeFrameTraceState();
  const bool forgotten = ForgetNativeModelObject(tracked, owner);
  const std::uint64_t releases = g_releases.fetch_add(1, std::memory_order_relaxed) + 1;
  if (releases <= 8 || PowerOfTwo(releases)) {
    kuv::GetLogger("core")->info(
        "Native model cleanup completed: owner={:#x}, index={}, unbound={}, releases={} (sampled)", owner, index,
        unbound, releases);
    // The total is copied under the registry's own mutex, in a scope of its own so that the lock
    // is not held while logging.
    std::uint64_t forgotten_total = 0;
    {
      std::lock_guard lock(tracked.mutex);
      forgotten_total = tracked.forgotten;
    }
    kuv::GetLogger("core")->info("Native tracked model objects: forgotten_now={} tracked={} forgotten={}", forgotten,
                                 tracked.tracked_count.load(), forgotten_total);
  }
}

// Forgets the owner and, if it has a physical range, every tracked buffer overlapping that range.
// With one buffer at 0x1000 to 0x1100 and another at 0x1080 to 0x1180, dropping the first drops
// both. An untracked owner still has its meshes pruned.
void DropTrackedModelBuffer(NativeModelBufferServices& services, std::uint32_t owner) {
  if (!BufferHooksGateOn()) return;
  LockBridgeMutexTimed(*services.bridge_mutex);
  const std::lock_guard lock(*services.bridge_mutex, std::adopt_lock);
  NativeWriteSubscriptions& buffers = *services.buffers;
  const NativeTrackedModelBuffer* record = buffers.Find(owner);
  if (record == nullptr) {
    PruneNativeBufferMeshes(owner);
    return;
  }
  // Keys are gathered first and removed afterwards, so the registry does not change while it is
  // being visited. The record pointer must not be used once removal starts.
  std::vector<std::uint32_t> keys;
  if (record->ranged()) {
    buffers.VisitOverlapping(*record->physical, record->size,
                             [&](std::uint32_t key, const NativeTrackedModelBuffer&) { keys.push_back(key); });
  }
  // Added by hand because an owner without a physical range is not visited at all; sorting and
  // unique then remove the duplicate if the visit did report it.
  keys.push_back(owner);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (std::uint32_t key : keys) {
    buffers.Remove(key);
    PruneNativeBufferMeshes(key);
  }
}

// Takes no lock: the caller must already hold the bridge mutex.
bool AccountNativeWriteBatchLocked(NativeModelBufferServices& services) {
  return ApplyDeferredWriteBatchLocked(services, "before group resolution");
}

bool AccountProcessNativeWriteBatchLocked() { return AccountNativeWriteBatchLocked(ProcessModelBufferServices()); }

// Registers the buffer, then attaches its contents by one of two routes: a hub snapshot when the
// data has a contiguous physical range, or a private copy when it has none. With the gate off
// nothing is registered.
void PublishNativeModelBuffer(NativeModelBufferServices& services, std::uint8_t* base, std::uint32_t owner,
                              NativeModelBufferKind kind, std::uint32_t stride, std::uint32_t count) {
  if (!BufferHooksGateOn()) return;
  const std::uint64_t bytes = Bytes(stride, count);
  if (bytes > kMaxConstructionBytes) throw std::runtime_error("invalid native model buffer metadata");
  // The clock starts before the mutex is taken, so the time recorded includes the wait for it.
  const bool traced = FLAGS_qel_native_load_trace_storage_();
  const std::int64_t start = traced ? HookClockNow() : 0;
  {
    LockBridgeMutexTimed(*services.bridge_mutex);
    const std::lock_guard lock(*services.bridge_mutex, std::adopt_lock);
    RequireMemory(services, base);
    if (std::uint64_t{owner} + kObjectEnd > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
    const std::uint32_t data = LoadGuestU32(base, owner + kDataAddress);
    const std::optional<std::uint32_t> physical = PhysicalRangeOf(services, base, data, bytes);
    // Pending writes are settled before Register, so that they are applied to the registry as it
    // stood before this publication.
    ApplyDeferredWriteBatchLocked(services, "before model publication");
    NativeWriteSubscriptions& buffers = *services.buffers;
    buffers.Register(owner, kind, data, stride, count, physical);
    const bool index = kind == NativeModelBufferKind::kIndex;
    // An empty buffer is registered, but nothing is captured for it. The generation is read after
    // Register and goes with each notification, tying the contents to this registration.
    if (count != 0) {
      const std::uint64_t generation = buffers.Find(owner)->generation;
      const std::uint8_t* guest = GuestHostAddress(base, data);
      if (physical) {
        // Without a hub, or when the hub gives no snapshot, the buffer stays registered with no
        // contents; there is no fallback to the plain copy below.
        std::optional<NativeSubscriptionSnapshot> snapshot =
            buffers.hub ? buffers.hub->CaptureSnapshot(owner, *physical, guest, bytes) : std::nullopt;
        if (snapshot && !index) {
          buffers.NotifySnapshot(owner, generation, snapshot->bytes, CommitRequestOf(owner, *snapshot), true);
        } else if (snapshot) {
          // The bytes are handed over before the native index buffer is made, so they are recorded
          // even if making it yields null.
          buffers.NotifyIndexSnapshot(owner, generation, snapshot->bytes, CommitRequestOf(owner, *snapshot));
          if (auto made = services.make_index_buffer ? services.make_index_buffer(snapshot->bytes, stride) : nullptr) {
            buffers.NotifyRange(owner, generation, CommitRequestOf(owner, *snapshot), std::move(made));
          }
        }
      } else {
        // No physical range means no snapshot to commit, hence the empty request and the false
        // flag for vertices. For indices the copy outlives this block only if the buffer made from
        // it keeps it.
        auto copied = std::make_shared<const std::vector<std::uint8_t>>(guest, guest + bytes);
        if (!index) {
          buffers.NotifySnapshot(owner, generation, std::move(copied), {}, false);
        } else if (auto made = services.make_index_buffer ? services.make_index_buffer(copied, stride) : nullptr) {
          buffers.AssignIndexBuffer(owner, generation, std::move(made));
        }
      }
      if (index) LogIndexPublication(services, owner, count);
    }
  }
  if (traced) AddLoadTiming(LoadTimingCategory::ModelPublish, static_cast<std::uint64_t>(HookClockNow() - start), bytes);
}

namespace {

GuestOverride g_vertex_constructor{"sub_821D7530", kGuestVertexBufferConstructor};
GuestOverride g_index_constructor{"sub_821D76A8", kGuestIndexBufferConstructor};
GuestOverride g_vertex_destructor{"sub_821D7468", kGuestVertexBufferDestructor};
GuestOverride g_index_destructor{"sub_821D75F8", kGuestIndexBufferDestructor};

void Constructor(GuestOverride& site, PPCContext& ctx, std::uint8_t* base, bool index) {
  if (!BufferHooksGateOn()) return CallGuestPath(site, ctx, base);
  const bool traced = FLAGS_qel_native_load_trace_storage_();
  const std::int64_t start = traced ? HookClockNow() : 0;
  // Read up front, because a successful construction replaces r3 with 1 and the failure path still
  // needs the owner.
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint64_t bytes = index ? Bytes(2, ctx.r5.u32) : Bytes(ctx.r5.u32, ctx.r6.u32);
  RunGuestOverride(site, ctx, base, [&](OverrideCall& call) {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    try {
      ConstructNativeModelBuffer(services, call.ctx(), base, index, [&] { call.MarkGuestVisible(); });
    } catch (const std::exception&) {
      // Nothing of a refused buffer stays tracked, whichever way the call ends.
      try {
        // A second failure here is swallowed so that the rethrow below carries the original
        // exception.
        DropTrackedModelBuffer(services, owner);
      } catch (const std::exception&) {
      }
      throw;
    }
  });
  if (traced) AddLoadTiming(LoadTimingCategory::ModelConstruct, static_cast<std::uint64_t>(HookClockNow() - start), bytes);
}

void Destructor(GuestOverride& site, PPCContext& ctx, std::uint8_t* base, bool index) {
  if (!BufferHooksGateOn()) return CallGuestPath(site, ctx, base);
  const bool traced = FLAGS_qel_native_load_trace_storage_();
  if (traced) LoadTraceTick(NativeLoadTraceState());
  const std::int64_t start = traced ? HookClockNow() : 0;
  RunGuestOverride(site, ctx, base, [&](OverrideCall& call) {
    NativeModelBufferServices& services = ProcessModelBufferServices();
    // Tracking ends before the guest memory is released, so no record outlives its backing. This
    // step touches native state only, which is why the call is marked guest-visible after it and
    // before the cleanup.
    DropTrackedModelBuffer(services, ctx.r3.u32);
    call.MarkGuestVisible();
    CleanupNativeModelBuffer(services, call.ctx(), base, index);
  });
  if (traced) AddLoadTiming(LoadTimingCategory::ModelRetire, static_cast<std::uint64_t>(HookClockNow() - start));
}

// The override table takes plain function pointers, which cannot carry a site or a kind, so each
// guest routine has its own entry function.
void VertexConstructor(PPCContext& ctx, std::uint8_t* base) { Constructor(g_vertex_constructor, ctx, base, false); }
void IndexConstructor(PPCContext& ctx, std::uint8_t* base) { Constructor(g_index_constructor, ctx, base, true); }
void VertexDestructor(PPCContext& ctx, std::uint8_t* base) { Destructor(g_vertex_destructor, ctx, base, false); }
void IndexDestructor(PPCContext& ctx, std::uint8_t* base) { Destructor(g_index_destructor, ctx, base, true); }

}  // namespace

bool InstallModelBufferOverrides() {
  const std::pair<GuestOverride*, PPCFunc*> overrides[] = {
      {&g_vertex_constructor, &VertexConstructor},
      {&g_index_constructor, &IndexConstructor},
      {&g_vertex_destructor, &VertexDestructor},
      {&g_index_destructor, &IndexDestructor},
  };
  bool installed = true;
  // The install call stands left of && so that it runs even after an earlier failure: if the
  // second fails, the third and fourth are still tried and the result is false.
  for (const auto& [site, host] : overrides) installed = InstallGuestOverride(*site, host) && installed;
  return installed;
}

}  // namespace qel::native
