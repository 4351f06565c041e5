/*
 * Turns the buffer addresses of one indexed draw into a native mesh whose index range has been
 * checked or cached. The ownership step runs first and fills in data addresses, sizes and index
 * width, from the buffer registrations or else from the guest headers. The acquire step relies on
 * those fields: it obtains stable snapshots of both buffers, reuses or builds a mesh in the cache,
 * and reports the mesh's storages back to the registrations. Counters, the record of registrations
 * made here and the watch source are process-wide state used under the bridge mutex. A draw is
 * refused by throwing.
 */
#include "native_graphics/hooks/draw/native_indexed_geometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/scene/native_geometry_binding.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_vertex_buffer.h"

namespace qel::native {
namespace {

// The scope of phase 30 covers the whole of AcquireIndexedGeometry, and the other phases open
// while it is still running.
constexpr int kPhaseIndexedMesh = 30;   // "indexed.mesh"
constexpr int kPhaseMeshRanges = 32;    // "mesh.ranges"
constexpr int kPhaseMeshAcquire = 33;   // "mesh.acquire"
constexpr int kPhaseMeshDrawRange = 34; // "mesh.draw_range"
constexpr int kPhaseMeshObserve = 35;   // "mesh.observe"
constexpr int kPhaseMeshLookup = 36;    // "mesh.lookup"
constexpr int kPhaseMeshCommit = 37;    // "mesh.commit"

// Upper bounds for the two verification flags; IndexedGeometryVerifySchedule clamps the flag
// values to them.
constexpr std::int64_t kVerifyInitialLimit = 65536;
constexpr std::int64_t kVerifyIntervalLimit = 1048576;
// Coverage categories add 1 for a registered vertex buffer and 2 for a registered index buffer, so
// 3 means both.
constexpr std::size_t kBothRegistered = 3;
// 128 MiB. A buffer of exactly this size is accepted, one byte more is refused.
constexpr std::uint32_t kMaxGeometryBytes = 0x8000000;
// Bit 0 must stay clear: the mesh key ORs the reversed-depth flag into it, giving 2 or 3. An odd
// value would make both depth modes share one entry.
constexpr std::uint32_t kIndexedMeshVariant = 2;

// Under the bridge mutex.
NativeIndexedGeometryCounters g_counters;
// Never null, because the setter turns null into the platform source; ProcessServicesLocked
// therefore calls it unchecked. The watch it returns may be null, and its users test for that.
NativeIndexedMeshWatchSource g_mesh_watch_source = &PlatformIndexedMeshWatch;

// Zero has no bit set and gives false.
bool PowerOfTwo(std::uint64_t value) { return std::has_single_bit(value); }
// Thins out log lines as a count grows: with first = 8 it is true for 0 to 8, then for 16, 32, 64
// and so on.
bool Sampled(std::uint64_t count, std::uint64_t first) { return count <= first || PowerOfTwo(count); }

// Guest words are big-endian: bytes 12 34 56 78 give 0x12345678 on any host. The caller must make
// sure that four bytes are there.
std::uint32_t LoadBe32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// A negative flag value becomes 0 and so cannot wrap to a huge unsigned number; with a limit of
// 65536, 70000 becomes 65536 and -5 becomes 0.
std::uint64_t Clamped(std::int32_t value, std::int64_t limit) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value, 0, limit));
}

// Refuses a draw whose guest address arithmetic would pass the end of the 32-bit address space.
[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// A registration of the other kind counts as none, so a vertex buffer address that is registered
// as an index buffer takes the guest-header path. The result points into the table of
// registrations and is looked up again after notifications rather than kept.
const NativeTrackedModelBuffer* Registration(const NativeIndexedGeometryServices& services, std::uint32_t key,
                                             NativeModelBufferKind kind) {
  if (services.buffers == nullptr) return nullptr;
  const NativeTrackedModelBuffer* found = services.buffers->Find(key);
  return found != nullptr && found->kind == kind ? found : nullptr;
}

const NativeTrackedModelBuffer* VertexRegistration(const NativeIndexedGeometryServices& services,
                                                   const NativeIndexedGeometryDraw& draw) {
  return Registration(services, draw.vertex_buffer, NativeModelBufferKind::kVertex);
}
const NativeTrackedModelBuffer* IndexRegistration(const NativeIndexedGeometryServices& services,
                                                  const NativeIndexedGeometryDraw& draw) {
  return Registration(services, draw.index_buffer, NativeModelBufferKind::kIndex);
}

// The registration's key in the geometry registry: its physical address
// when it has one, else its data address (always compared then).
std::uint32_t RegistryAddress(const NativeTrackedModelBuffer& buffer) {
  return buffer.physical ? *buffer.physical : buffer.data;
}

// Registrations of the geometry registry this step made, by buffer, with
// the lifetime it gave them (under the bridge mutex).
std::map<std::uint32_t, std::uint64_t> g_own_registrations;

// The registry's physical key and retained bytes for a registered buffer.
// A registration
// another owner made (the static geometry preload registers the buffers of
// its groups) is used as it stands: replacing it would make that owner
// verify and publish its geometry again. A missing one, or one this step
// made for an earlier lifetime or extent, is made anew (its first use then
// compares).
struct AdoptedRegistration {
  // The registry's own key for the buffer. For another owner's registration this is the address
  // that owner gave, which need not equal RegistryAddress of the tracked buffer.
  std::uint32_t physical = 0;
  // The bytes the registration retains at its current revision, if any:
  // the candidate every user of the registration shares.
  NativeGeometryBytes retained;
};

// Gives null when the bytes were retained at another revision, since the guest may have changed
// the buffer after that, and also when nobody holds them any longer.
NativeGeometryBytes RetainedOf(const NativeGeometryRegistration& r) {
  return r.retained_revision == r.revision ? r.retained.lock() : nullptr;
}

// Takes hub.mutex itself, so the caller must not hold it; the bridge mutex is taken before it and
// also covers g_own_registrations. It has to run before the buffer's queries are made, because
// they carry the physical key it returns.
AdoptedRegistration AdoptRegistration(NativeWriteSubscriptionHub& hub, std::uint32_t key,
                                      const NativeTrackedModelBuffer& buffer) {
  const std::uint32_t physical = RegistryAddress(buffer);
  const std::lock_guard<std::mutex> lock(hub.mutex);
  const auto found = hub.geometry.buffers.find(key);
  const auto own = g_own_registrations.find(key);
  if (found != hub.geometry.buffers.end()) {
    const NativeGeometryRegistration& r = found->second;
    // An entry is ours only while the identity still matches the one recorded here. If this step
    // recorded 7 and the registry now shows 9, another owner has registered the buffer since, and
    // its entry is left alone.
    const bool mine = own != g_own_registrations.end() && own->second == r.identity;
    if (!mine) return {r.physical, RetainedOf(r)};
    // All three have to match. A guest buffer freed and created again at the same address has a
    // new generation, and keeping the old entry would tie its bytes to the earlier lifetime.
    if (r.identity == buffer.generation && r.physical == physical && r.size == buffer.size) {
      return {physical, RetainedOf(r)};
    }
  }
  // Requires hub.mutex, which is held here. The generation is passed as the identity and recorded
  // below, so the next call recognises the entry as its own.
  RegisterNativeGeometryBufferLocked(hub, key, physical, buffer.size, buffer.generation);
  g_own_registrations[key] = buffer.generation;
  return {physical, nullptr};
}

// Builds one side of a registry query. Bytes is null for lookups that must not read guest memory,
// and points to the live data for the comparing path. An unregistered buffer gets neither a
// physical key nor a candidate, so nothing remembered can vouch for it.
NativeGeometryBufferQuery QueryOf(std::uint32_t key, const AdoptedRegistration& adopted,
                                  const NativeTrackedModelBuffer* registration, std::uint32_t size,
                                  const std::uint8_t* bytes, bool index) {
  NativeGeometryBufferQuery query;
  query.guest_address = key;
  query.bytes = bytes;
  query.size = size;
  if (registration != nullptr) {
    query.physical = adopted.physical;
    // The registry's retained bytes come first because other users of the registration share them;
    // the snapshot of the tracked buffer is the fallback. Both may be null.
    query.candidate = adopted.retained ? adopted.retained
                                       : index ? registration->index_snapshot : registration->vertex_snapshot;
  }
  return query;
}

// The last member marks the stamp as present; ReportStorages tests it before it publishes a
// storage under a revision.
NativeGeometryStamp StampOf(const NativeResolvedGeometryBuffer& buffer) { return {buffer.identity, buffer.revision, true}; }

// The bytes cover whole buffers, including the part before the draw's vertex offset, so each user
// has to skip the offset itself. After a prepared hit the structure stays empty.
struct ObservedSnapshots {
  NativeGeometryBytes vertex;
  NativeGeometryBytes index;
  NativeGeometryStamp vertex_stamp;
  NativeGeometryStamp index_stamp;
  // True only when both buffers are registered with physical addresses; selects the pair report in
  // ReportStorages.
  bool guarded = false;
};

// The indexes into the rejection counts are the reason codes of the lookup report, and those into
// the kinds follow the names in the text. The totals are cumulative, while the owner and writer
// figures describe this one rejection.
void LogRejection(const NativeGeometryLookupReport& report) {
  const NativeIndexedGeometryCounters& c = g_counters;
  const auto log = kuv::GetLogger("core");
  log->info(
      "Native geometry snapshot rejection: unavailable={}, unknown={}, active={}, missing={}, extent={}, owner={:#x}, "
      "active_writers={} (classification at acquisition; no writer completeness claim)",
      c.unavailable, c.rejections[1], c.rejections[2], c.rejections[3], c.rejections[4], report.key, report.active);
  log->info(
      "Native geometry active write ranges: overlapping={}, unknown={}, same_thread={}, allocation_release={} "
      "(same-thread scopes cannot be waited out by this draw)",
      report.overlapping_writers, report.unranged_writers, report.same_thread_writers, report.release_writers);
  const auto& kinds = report.unranged_by_kind;
  log->info(
      "Native geometry unknown writer providers: unspecified={}, bulk={}, file_read={}, word_fill={}, "
      "inline_indices={}, allocation_release={} (active scope counts at sampled rejection)",
      kinds[0], kinds[1], kinds[2], kinds[3], kinds[4], kinds[5]);
}

// Called for a thinned sample of acquisitions. The schedule counts come from the hub and cover all
// its users, while the other figures count only this step.
void LogAcquisition(NativeWriteSubscriptionHub& hub, const NativeGeometryVerifyPolicy& policy, bool audit) {
  const NativeIndexedGeometryCounters& c = g_counters;
  const auto log = kuv::GetLogger("core");
  log->info(
      "Native geometry snapshot acquisition: guarded={}, unavailable={} (failed guarded acquisitions reject the draw)",
      c.guarded, c.unavailable);
  const NativeGeometryScheduleCounts schedule = ReadNativeGeometrySchedule(hub);
  log->info(
      "Native geometry comparison schedule: compared={}, trusted={}, unreported_changes={}, revoked={}, interval={}, "
      "initial={} (trusted observations reused a revision-proven snapshot without reading guest bytes)",
      schedule.compared, schedule.trusted, schedule.unreported_changes, schedule.revoked, policy.interval,
      policy.initial);
  if (audit) {
    log->info(
        "Native geometry revision audit coverage: checked_vb={}, checked_ib={}, without_baseline_vb={}, "
        "without_baseline_ib={}, missed_vb={}, missed_ib={} (successful snapshots only; checked requires same "
        "candidate and unchanged revision; not writer completeness)",
        c.checked_vb, c.checked_ib, c.without_baseline_vb, c.without_baseline_ib, c.missed_vb, c.missed_ib);
  }
}

// Steps 3.2 to 3.6: guarded, else live; the snapshots or the rejection.
ObservedSnapshots AcquireSnapshots(const NativeIndexedGeometryServices& services, const GuestReader& reader,
                                   const NativeIndexedGeometryDraw& draw, const NativeTrackedModelBuffer* vb,
                                   const NativeTrackedModelBuffer* ib, const AdoptedRegistration& vertex_key,
                                   const AdoptedRegistration& index_key, const NativeGeometryVerifyPolicy& policy,
                                   bool guarded_eligible, std::optional<NativeGeometryLookupResult> prepared,
                                   bool& geometry_rejected) {
  // Without a hub there is no revision to hold a snapshot against, so the draw is refused rather
  // than built from unobserved bytes.
  NativeWriteSubscriptionHub* hub = services.buffers ? services.buffers->hub : nullptr;
  if (hub == nullptr) throw std::runtime_error("native indexed geometry has no geometry registry");
  const bool audit = FLAGS_qel_native_retirement_audit_storage_();
  NativeGeometryLookupResult result;
  // The sources are tried from cheapest to dearest: the remembered pair, the guarded acquisition,
  // then the live comparison. Each one runs only if the one before it gave no result.
  if (prepared) result = std::move(*prepared);
  if (!result.found && guarded_eligible) {
    const HookTiming timing(kPhaseMeshAcquire);
    // Null byte pointers: this attempt gets no live data and can only succeed from what the
    // registry can prove or read itself.
    result = AcquireGuarded(*hub, QueryOf(draw.vertex_buffer, vertex_key, vb, draw.vertex_bytes, nullptr, false),
                            QueryOf(draw.index_buffer, index_key, ib, draw.index_bytes, nullptr, true), policy);
  }
  // Tickets exist only on the live path. They are opened before the comparison and recorded after
  // it, so the watch brackets the time in which the bytes were taken.
  std::optional<NativeMeshAuditTicket> vertex_ticket, index_ticket;
  NativeIndexedGeometrySpans live;
  if (!result.found) {
    // Checks the bounds and throws before a watch ticket is opened.
    live = ResolveIndexedGeometrySpans(reader, draw);
    if (services.mesh_watch) {
      const HookTiming timing(kPhaseMeshObserve);
      // The watched range starts past the vertex offset: data 0x1000 with offset 0x20 is watched
      // from 0x1020. Record below has to drop the same 0x20 bytes, or the two would describe
      // different ranges.
      vertex_ticket = services.mesh_watch->Begin(draw.vertex_data + draw.offset, live.vertices.size());
      index_ticket = services.mesh_watch->Begin(draw.index_data, live.indices.size());
    }
    NativeGeometryLookupReport report;
    const HookTiming timing(kPhaseMeshAcquire);
    // The vertex query takes the whole buffer, not the part past the offset, because the
    // registration and its candidate cover the buffer from its start.
    result = ResolveNativeGeometryBuffers(
        *hub, QueryOf(draw.vertex_buffer, vertex_key, vb, draw.vertex_bytes, live.vertex_data.data(), false),
        QueryOf(draw.index_buffer, index_key, ib, draw.index_bytes, live.indices.data(), true), &report, policy);
    if (!result.found) {
      NativeIndexedGeometryCounters& c = g_counters;
      ++c.unavailable;
      // A reason outside the table is still counted as unavailable, but under no reason.
      if (report.reason < c.rejections.size()) ++c.rejections[report.reason];
      if (Sampled(c.unavailable, 8)) LogRejection(report);
      // Set before the throw: the flag is a reference into the caller's state and is the only
      // thing besides the exception that tells it why the draw was refused.
      geometry_rejected = true;
      throw std::runtime_error("native geometry guarded acquisition failed; live fallback rejected");
    }
  }
  const NativeResolvedGeometryBuffer& vertex = result.buffers[0];
  const NativeResolvedGeometryBuffer& index = result.buffers[1];
  // Protects the offset subspans taken from these bytes here and by the mesh step. This refusal
  // does not count as unavailable and does not set geometry_rejected.
  if (!vertex.bytes || !index.bytes || vertex.bytes->size() < draw.offset) {
    throw std::runtime_error("native geometry guarded acquisition failed; live fallback rejected");
  }
  if (services.mesh_watch) {
    const HookTiming timing(kPhaseMeshObserve);
    const NativeByteSpan vertex_bytes = NativeByteSpan(*vertex.bytes).subspan(draw.offset);
    if (vertex_ticket && vertex_ticket->ok) services.mesh_watch->Record(*vertex_ticket, vertex_bytes);
    if (index_ticket && index_ticket->ok) services.mesh_watch->Record(*index_ticket, NativeByteSpan(*index.bytes));
  }
  NativeIndexedGeometryCounters& c = g_counters;
  if (audit) {
    // A trusted result had a proven revision to be checked against; an untrusted one had no such
    // baseline. Each successful acquisition adds one to a vertex count and one to an index count.
    ++(vertex.trusted ? c.checked_vb : c.without_baseline_vb);
    ++(index.trusted ? c.checked_ib : c.without_baseline_ib);
    if (vertex.stale) ++c.missed_vb;
    if (index.stale) ++c.missed_ib;
  }
  // Runs with the audit off as well, and is not sampled: each stale buffer gets its own warning.
  for (const auto& [buffer, owner, is_index] :
       {std::tuple{&vertex, draw.vertex_buffer, false}, std::tuple{&index, draw.index_buffer, true}}) {
    if (!buffer->stale) continue;
    kuv::GetLogger("core")->warn(
        "Native geometry revision audit: unreported change, owner={:#x}, index={}, lifetime={}, revision={} (live "
        "comparison repaired snapshot; sampled verification is now permanently disabled for this run)",
        owner, is_index, buffer->identity, buffer->revision);
  }
  // Counts successes from all three sources, the live comparison included. The line below logs
  // totals 1 to 8, then each power of two.
  ++c.guarded;
  if (c.guarded + c.unavailable < 9 || PowerOfTwo(c.guarded + c.unavailable)) LogAcquisition(*hub, policy, audit);
  ObservedSnapshots snapshots;
  snapshots.vertex = vertex.bytes;
  snapshots.index = index.bytes;
  snapshots.vertex_stamp = StampOf(vertex);
  snapshots.index_stamp = StampOf(index);
  // Proven for a registered physical pair: the pair report carries both
  // stamps. Anything else reports buffer by buffer.
  snapshots.guarded = vb != nullptr && ib != nullptr && vb->physical && ib->physical;
  return snapshots;
}

// Step 7: what the draw built goes back to the registrations.
void ReportStorages(const NativeIndexedGeometryServices& services, const NativeIndexedGeometryDraw& draw,
                    const NativeIndexedMesh& mesh, const ObservedSnapshots& snapshots,
                    const std::optional<NativeGeometryStamp>& vertex_built, const std::optional<NativeGeometryStamp>& index_built) {
  // AcquireIndexedGeometry has already refused a null registry, so the pointer can be used here.
  NativeWriteSubscriptions& buffers = *services.buffers;
  const NativeTrackedModelBuffer* vb = VertexRegistration(services, draw);
  const NativeTrackedModelBuffer* ib = IndexRegistration(services, draw);
  const std::shared_ptr<NativeVertexBuffer>& vertex_storage = mesh.vertex_buffer();
  const std::shared_ptr<const NativeIndexBuffer>& index_storage = mesh.index_buffer();
  if (snapshots.guarded && vb != nullptr && ib != nullptr) {
    // Reports only a difference. A draw that reuses the same mesh and snapshots finds all four
    // pointers equal and notifies nobody, which keeps repeated draws cheap.
    if (vb->vertex_storage != vertex_storage || ib->index_buffer != index_storage ||
        vb->vertex_snapshot != snapshots.vertex || ib->index_snapshot != snapshots.index) {
      // The generations name the lifetimes the data belongs to, and the stamps name the revisions
      // whose bytes were used. Both sides go in one report, so they are published as a pair.
      buffers.NotifyGeometryPair({{draw.vertex_buffer, vb->generation, snapshots.vertex_stamp, snapshots.vertex},
                                  {draw.index_buffer, ib->generation, snapshots.index_stamp, snapshots.index},
                                  vertex_storage,
                                  index_storage});
    }
    return;
  }
  if (vb != nullptr && vb->vertex_storage != vertex_storage && vertex_storage) {
    // A stamp exists only if this call built the mesh. A physical buffer without one is not
    // reported, since its storage could not be tied to a revision; a buffer with no physical
    // address has no such stamp and is reported by storage alone.
    if (vertex_built && vertex_built->present) {
      buffers.NotifyVertexRange(draw.vertex_buffer, vb->generation, *vertex_built, vertex_storage);
    } else if (!vb->physical) {
      buffers.NotifyVertexStorage(draw.vertex_buffer, vb->generation, vertex_storage);
    }
  }
  // The same rule for the index side.
  if (ib != nullptr && ib->index_buffer != index_storage && index_storage) {
    if (index_built && index_built->present) {
      buffers.NotifyRange(draw.index_buffer, ib->generation, *index_built, index_storage);
    } else if (!ib->physical) {
      buffers.NotifyIndexStorage(draw.index_buffer, ib->generation, index_storage);
    }
  }
  // Looked up again because the notifications above act on the table this pointer leads into.
  vb = VertexRegistration(services, draw);
  // Only bytes that cover the whole buffer may become its snapshot, hence offset 0 and equal size.
  // With a buffer of 4096 bytes and offset 256, the storage's bytes are not offered.
  if (vb != nullptr && draw.offset == 0 && vertex_storage && vertex_storage->guest_bytes() &&
      vertex_storage->guest_bytes()->size() == vb->size && vb->vertex_snapshot != vertex_storage->guest_bytes() &&
      vertex_built && vertex_built->present) {
    buffers.NotifySnapshot(draw.vertex_buffer, vb->generation, *vertex_built, vertex_storage->guest_bytes());
  }
}

// Acquire with the registrations' storages as candidates. A build from
// bytes no guarded result proved asks the registry for each physical
// buffer's stamp, which the reports then carry.
NativeIndexedMesh* BuildMesh(const NativeIndexedGeometryServices& services, const NativeMeshShader& shader,
                             const NativeMeshKey& key, const NativeIndexedGeometryDraw& draw,
                             const NativeTrackedModelBuffer* vb, const NativeTrackedModelBuffer* ib,
                             const ObservedSnapshots& snapshots, std::optional<NativeGeometryStamp>& vertex_built,
                             std::optional<NativeGeometryStamp>& index_built) {
  NativeWriteSubscriptionHub* hub = services.buffers->hub;
  const HookTiming commit(kPhaseMeshCommit);
  NativeMeshRequest request;
  // Dereferences the declaration identity, which AcquireIndexedGeometry has checked.
  request.declaration = NativeByteSpan(draw.declaration_identity->bytes);
  request.guest_stride = draw.stride;
  request.vertices = NativeByteSpan(*snapshots.vertex).subspan(draw.offset);
  request.indices = NativeByteSpan(*snapshots.index);
  request.index_size = draw.index_width;
  request.declaration_identity = draw.declaration_identity;
  // The registrations' current storages are offered as candidates, so that a new mesh can share
  // them instead of building its own.
  if (ib != nullptr) request.index_candidate = ib->index_buffer;
  if (vb != nullptr) request.vertex_candidate = vb->vertex_storage;
  // The spans above point into these shared bytes; passing the owners along keeps the bytes alive
  // for as long as the request or a storage holds them.
  request.guest_vertex_bytes = snapshots.vertex;
  request.vertex_offset = draw.offset;
  request.guest_index_bytes = snapshots.index;
  if (!snapshots.guarded && hub != nullptr) {
    // Runs only if the cache has to build, so a hit costs no registry lookup and leaves both
    // stamps empty. It captures this function's locals by reference and must not be called after
    // Acquire returns.
    request.on_miss = [&] {
      const auto stamp = [&](const NativeTrackedModelBuffer* buffer, std::uint32_t key_address) {
        std::optional<NativeGeometryStamp> made;
        // No stamp for a buffer that is unregistered or has no physical address; ReportStorages
        // treats it accordingly.
        if (buffer == nullptr || !buffer->physical) return made;
        // The pair holds the identity first and the revision second, in the order the stamp wants.
        if (const auto found = NativeGeometryRegistrationStamp(*hub, key_address)) {
          made = NativeGeometryStamp{found->first, found->second, true};
        }
        return made;
      };
      vertex_built = stamp(vb, draw.vertex_buffer);
      index_built = stamp(ib, draw.index_buffer);
    };
  }
  NativeIndexedMesh* mesh = services.meshes->Acquire(*services.backend, shader, key, std::move(request));
  if (mesh == nullptr) throw std::runtime_error("native indexed mesh cache gave no mesh");
  return mesh;
}

// Call with the bridge mutex held. The scene back end is fetched only on request, so the ownership
// and statistics steps do not bring it up; without it AcquireIndexedGeometry refuses to run.
NativeIndexedGeometryServices ProcessServicesLocked(Bridge& bridge, bool backend) {
  NativeIndexedGeometryServices services;
  services.buffers = &TrackedModelBuffers();
  services.meshes = &ResourcesLocked(bridge).indexed_mesh_cache;
  if (backend) services.backend = &EnsureSceneBackendLocked(bridge);
  services.mesh_watch = g_mesh_watch_source(bridge);
  return services;
}

}  // namespace

// Null puts the platform source back, which keeps the pointer callable.
void SetIndexedMeshWatchSource(NativeIndexedMeshWatchSource source) {
  g_mesh_watch_source = source != nullptr ? source : &PlatformIndexedMeshWatch;
}

NativeIndexedGeometryCounters IndexedGeometryCountersForTest() { return g_counters; }
// Clears the counters only; the record of own registrations and the watch source stay as they are.
void ResetIndexedGeometryCountersForTest() { g_counters = {}; }

// A mesh watch or the audit needs real comparisons, so either one makes each use compare and the
// two flags are ignored. Otherwise the flags are clamped: -1 and 2000000 become an initial count
// of 0 and an interval of 1048576.
NativeGeometryVerifyPolicy IndexedGeometryVerifySchedule(bool mesh_watch_present) {
  if (mesh_watch_present || FLAGS_qel_native_retirement_audit_storage_()) return {0, 0, true};
  return {Clamped(FLAGS_qel_native_geometry_verify_initial_storage_(), kVerifyInitialLimit),
          Clamped(FLAGS_qel_native_geometry_verify_interval_storage_(), kVerifyIntervalLimit), false};
}

// Has to run before the spans or the mesh are asked for, as both depend on the fields filled here.
// The two buffers are resolved independently, so one may come from its registration and the other
// from its guest header.
void ResolveIndexedGeometryOwnership(const NativeIndexedGeometryServices& services, const GuestReader& reader,
                                     NativeIndexedGeometryDraw& draw) {
  const NativeTrackedModelBuffer* vb = VertexRegistration(services, draw);
  const NativeTrackedModelBuffer* ib = IndexRegistration(services, draw);
  NativeIndexedGeometryCounters& c = g_counters;
  // Only an index registration gives 0 + 2 = 2, which is the ib_only slot of the coverage line
  // below.
  const std::size_t category = (vb != nullptr ? 1 : 0) + (ib != nullptr ? 2 : 0);
  const std::uint64_t category_count = ++c.categories[category];
  ++c.attempts;
  if (vb != nullptr && ib != nullptr && vb->physical && ib->physical) ++c.physical_pairs;
  // The logger only for a due line: fetching it takes the logging lock.
  if (category != kBothRegistered && Sampled(category_count, 8)) {
    kuv::GetLogger("core")->info(
        "Native indexed guest-header fallback: registered_vb={}, registered_ib={}, VB={:#x}, IB={:#x}, caller={:#x}, "
        "VS={:#x}, category_count={} (before header read; missing creator/lifetime ownership)",
        vb != nullptr, ib != nullptr, draw.vertex_buffer, draw.index_buffer, draw.caller, draw.vertex_shader,
        category_count);
  }
  if (c.attempts < 9 || PowerOfTwo(c.attempts)) {
    kuv::GetLogger("core")->info(
        "Native indexed ownership coverage: attempts={}, both={}, vb_only={}, ib_only={}, neither={}, "
        "physical_pairs={} (resolved indexed attempts, not submitted draws; registration is not writer completeness)",
        c.attempts, c.categories[3], c.categories[1], c.categories[2], c.categories[0], c.physical_pairs);
  }
  draw.native_vb = vb != nullptr;
  draw.native_ib = ib != nullptr;
  // A registered buffer's header is not read at all; the registration is taken as the authority on
  // its address and size.
  if (vb != nullptr) {
    draw.vertex_data = vb->data;
    draw.vertex_bytes = vb->size;
  } else {
    // The fetch words lie at offset 0x18, and 0xFFFFFFE8 + 0x18 is exactly 2^32, which would wrap
    // to address 0.
    if (draw.vertex_buffer >= 0xFFFFFFE8u) Overflow();
    // The low half holds the data address above two flag bits, the high half the size between
    // other bits. An address word of 0x40001003 gives 0x40001000, and a size word of 0x10000102
    // gives 0x100 bytes.
    const std::uint64_t fetch = ReadGuestU32PairInWindow(reader, draw.vertex_buffer + 0x18);
    draw.vertex_data = static_cast<std::uint32_t>(fetch) & 0xFFFFFFFCu;
    draw.vertex_bytes = static_cast<std::uint32_t>(fetch >> 32) & 0x03FFFFFCu;
  }
  if (ib != nullptr) {
    draw.index_data = ib->data;
    draw.index_bytes = ib->size;
    draw.index_width = ib->stride;
  } else {
    // The header is 32 bytes long. At 0xFFFFFFE0 its last byte is at 0xFFFFFFFF and still fits, so
    // only higher addresses are refused.
    if (draw.index_buffer > 0xFFFFFFE0u) Overflow();
    const std::array<std::uint32_t, 8> header = ReadGuestWords8InWindow(reader, draw.index_buffer);
    // The top bit of the first word selects 4-byte indices, otherwise they are 2 bytes wide. Words
    // 6 and 7, at bytes 24 and 28, are the data address and the size, used unmasked.
    draw.index_width = (header[0] & 0x80000000u) != 0 ? 4 : 2;
    draw.index_data = header[6];
    draw.index_bytes = header[7];
  }
}

void ResolveIndexedGeometryOwnershipLocked(Bridge& bridge, const GuestReader& reader, NativeIndexedGeometryDraw& draw) {
  ResolveIndexedGeometryOwnership(ProcessServicesLocked(bridge, false), reader, draw);
}

// Gives both the whole vertex buffer, for comparison with the registry, and the part past the
// offset, for the mesh. The spans view live guest memory and own nothing, so the guest can change
// what they show.
NativeIndexedGeometrySpans ResolveIndexedGeometrySpans(const GuestReader& reader, const NativeIndexedGeometryDraw& draw) {
  const HookTiming timing(kPhaseMeshRanges);
  // Added in 64 bits so that the carry is seen: 0xFFFFFF00 + 0x200 is 0x100000100 and is refused,
  // where a 32-bit sum would give 0x100.
  if (std::uint64_t{draw.vertex_data} + draw.offset > 0xFFFFFFFFull) Overflow();
  // At least one vertex byte must remain past the offset. An empty index buffer passes.
  if (draw.vertex_bytes <= draw.offset || draw.vertex_bytes > kMaxGeometryBytes || draw.index_bytes > kMaxGeometryBytes) {
    throw std::runtime_error("unsupported indexed geometry bounds/topology");
  }
  NativeIndexedGeometrySpans spans;
  spans.vertex_data = NativeByteSpan(reader.Bytes(draw.vertex_data, draw.vertex_bytes), draw.vertex_bytes);
  spans.vertices = spans.vertex_data.subspan(draw.offset);
  // With no index bytes the reader is not asked, and the span stays empty.
  if (draw.index_bytes != 0) spans.indices = NativeByteSpan(reader.Bytes(draw.index_data, draw.index_bytes), draw.index_bytes);
  return spans;
}

// Expects a draw already filled by ResolveIndexedGeometryOwnership. The shortest path finds the
// remembered pair, its last mesh and a cached range, and skips the snapshot, build and report
// steps; any other draw goes through them in order. It throws to refuse the draw, and the returned
// mesh pointer belongs to the cache.
NativeIndexedGeometry AcquireIndexedGeometry(const NativeIndexedGeometryServices& services, const GuestReader& reader,
                                             const NativeMeshShader& shader, const NativeIndexedGeometryDraw& draw,
                                             bool& geometry_rejected) {
  const HookTiming timing(kPhaseIndexedMesh);
  if (services.buffers == nullptr || services.meshes == nullptr) {
    throw std::runtime_error("native indexed geometry has no geometry registry");
  }
  if (services.backend == nullptr) throw std::runtime_error("native indexed geometry has no scene back end");
  if (!draw.declaration_identity) throw std::out_of_range("invalid map<K, T> key");
  // Tested here as well as in ResolveIndexedGeometrySpans, because the remembered and guarded
  // paths never resolve live spans yet still cut the buffer at the offset.
  if (draw.vertex_bytes <= draw.offset) throw std::runtime_error("unsupported indexed geometry bounds/topology");
  const NativeTrackedModelBuffer* vb = VertexRegistration(services, draw);
  const NativeTrackedModelBuffer* ib = IndexRegistration(services, draw);
  NativeWriteSubscriptionHub* hub = services.buffers->hub;
  // Allows the paths that work without live bytes; they need the hub as well as two physical
  // addresses.
  const bool physical_pair = vb != nullptr && ib != nullptr && vb->physical && ib->physical && hub != nullptr;
  const bool physical_both = vb != nullptr && ib != nullptr && vb->physical && ib->physical;
  // The registry learns each registered buffer under its lifetime; a
  // buffer outside the physical window cannot be watched and compares on
  // every use.
  NativeGeometryVerifyPolicy policy = IndexedGeometryVerifySchedule(services.mesh_watch != nullptr);
  // One buffer without a physical address is enough to force comparison of both, since the policy
  // covers the pair.
  if (!physical_both) policy.compare_always = true;
  AdoptedRegistration vertex_key, index_key;
  if (hub != nullptr) {
    if (vb != nullptr) vertex_key = AdoptRegistration(*hub, draw.vertex_buffer, *vb);
    if (ib != nullptr) index_key = AdoptRegistration(*hub, draw.index_buffer, *ib);
  }

  NativeIndexedGeometry out;
  // Needs the flag, the gate and a call from the queued group site all together. Draws from other
  // sites keep the guarded path.
  out.prepared_eligible = FLAGS_qel_native_prepared_geometry_storage_() && NativeGateEnabled(NativeGate::kSeamDraws) &&
                          draw.caller == kIndexedQueuedGroupDrawSite;
  // The fifth word tells this draw's meshes (2, 3 with reversed depth) from
  // the static preload's (0) over the same four words, which are built for
  // another shader: sharing the entries would rebuild them in turn.
  const NativeMeshKey key{{draw.vertex_buffer, draw.index_buffer, draw.declaration, draw.vertex_shader,
                           kIndexedMeshVariant | (draw.reversed_depth ? 1u : 0u)}};
  NativeIndexedMesh* mesh = nullptr;
  std::optional<NativeGeometryLookupResult> prepared;

  // Step 3.1: the remembered pair, its last mesh and its cached draw.
  if (out.prepared_eligible && physical_pair) {
    const NativeGeometryBufferQuery vertex_query =
        QueryOf(draw.vertex_buffer, vertex_key, vb, draw.vertex_bytes, nullptr, false);
    const NativeGeometryBufferQuery index_query = QueryOf(draw.index_buffer, index_key, ib, draw.index_bytes, nullptr, true);
    // The vertex side carries the draw's offset and the index side 0, since a draw's first index
    // is part of the range and not of the buffer binding.
    const std::optional<NativeGeometryBinding> binding = FindNativeGeometryBinding(
        *hub, {draw.vertex_buffer, vertex_query.physical, draw.vertex_bytes, draw.offset, vertex_query.candidate},
        {draw.index_buffer, index_query.physical, draw.index_bytes, 0, index_query.candidate}, policy);
    if (binding && binding->vertex.bytes && binding->index.bytes && binding->vertex.bytes->size() > draw.offset) {
      const NativeByteSpan vertices = NativeByteSpan(*binding->vertex.bytes).subspan(draw.offset);
      const NativeByteSpan indices(*binding->index.bytes);
      // The spans point into the binding's bytes, which the binding keeps alive until the end of
      // this block.
      mesh = services.meshes->TryReuseLast(*services.backend, shader, key, draw.declaration_identity.get(),
                                           draw.stride, vertices, indices, draw.index_width);
      // A hit also needs this exact range to be cached and both storages to be the registered
      // ones; then nothing is left to validate or report. If only that test fails, the mesh found
      // is kept: the build is skipped, but the snapshots are taken from the pair and the storages
      // are reported.
      if (mesh != nullptr && mesh->FindCachedDraw(draw.first, draw.count, draw.base) != nullptr &&
          mesh->vertex_buffer() == vb->vertex_storage && mesh->index_buffer() == ib->index_buffer) {
        ++g_counters.prepared_hits;
        out.prepared_hit = true;
      } else {
        // The remembered pair proved its snapshots: they are the result.
        NativeGeometryLookupResult found;
        found.found = true;
        for (std::size_t i = 0; i < 2; ++i) {
          const NativeGeometryBindingSide& side = i == 0 ? binding->vertex : binding->index;
          found.buffers[i].identity = side.identity;
          found.buffers[i].revision = side.revision;
          found.buffers[i].bytes = side.bytes;
          // Marks the bytes as proven by revision, so the audit counts them as checked.
          found.buffers[i].trusted = true;
        }
        prepared = std::move(found);
      }
    }
  }

  ObservedSnapshots snapshots;
  // Eligible draws pass false for the guarded attempt: with no remembered pair they go straight to
  // the live comparison.
  if (!out.prepared_hit) {
    snapshots = AcquireSnapshots(services, reader, draw, vb, ib, vertex_key, index_key, policy,
                                 physical_pair && !out.prepared_eligible,
                                 std::move(prepared), geometry_rejected);
  }
  // Also false after a prepared hit, because no snapshots were taken then.
  out.guarded = snapshots.guarded;
  if (services.mesh_watch && draw.request % 10000 == 0) {
    kuv::GetLogger("core")->info("{}", services.mesh_watch->CountersLine());
  }

  // Step 5: the mesh.
  std::optional<NativeGeometryStamp> vertex_built, index_built;
  // May already be set by the prepared lookup, in which case the stamps stay empty and only the
  // report and range steps remain.
  if (mesh == nullptr) {
    const NativeByteSpan vertices = NativeByteSpan(*snapshots.vertex).subspan(draw.offset);
    const NativeByteSpan indices(*snapshots.index);
    // With the flag on, the cache's last mesh for this key is tried before a full request is put
    // together. Reuse leaves both stamps empty, just as a cache hit inside BuildMesh does.
    if (FLAGS_qel_native_owned_mesh_hit_storage_()) {
      const HookTiming lookup(kPhaseMeshLookup);
      mesh = services.meshes->TryReuseLast(*services.backend, shader, key, draw.declaration_identity.get(),
                                           draw.stride, vertices, indices, draw.index_width);
    }
    if (mesh == nullptr) mesh = BuildMesh(services, shader, key, draw, vb, ib, snapshots, vertex_built, index_built);
  }
  // Step 6.
  if (draw.request < 6) {
    // The conditional yields a temporary, whose life the reference extends to the end of this
    // block. The size test below covers the three words logged, 3 x 4 = 12 bytes.
    const NativeGuestBytes& data = mesh->index_buffer() ? mesh->index_buffer()->guest_bytes() : NativeGuestBytes{};
    if (data && data->size() >= 12) {
      kuv::GetLogger("core")->info(
          "Native indexed resources: VB={:#x} data={:#x} offset={}, IB={:#x} data={:#x}, index_width={}, "
          "first_words={:#x}/{:#x}/{:#x} (native draw snapshot)",
          draw.vertex_buffer, draw.vertex_data, draw.offset, draw.index_buffer, draw.index_data, draw.index_width,
          LoadBe32(data->data()), LoadBe32(data->data() + 4), LoadBe32(data->data() + 8));
    }
  }

  // Step 7.
  if (!out.prepared_hit) ReportStorages(services, draw, *mesh, snapshots, vertex_built, index_built);

  // Step 8.
  const HookTiming range(kPhaseMeshDrawRange);
  // An eligible draw takes its range from the mesh's cached draws, the same entries the prepared
  // lookup searches by first, count and base on a later call. Other draws have the range checked
  // without an entry being handed out.
  if (out.prepared_eligible) {
    out.cached_draw = &mesh->CachedDraw(draw.first, draw.count, draw.base);
  } else {
    mesh->ValidateTriangles(draw.first, draw.count, draw.base);
  }
  out.mesh = mesh;
  return out;
}

// Asks for the back end, which building or reusing a mesh needs.
NativeIndexedGeometry AcquireIndexedGeometryLocked(Bridge& bridge, const GuestReader& reader,
                                                   const NativeMeshShader& shader,
                                                   const NativeIndexedGeometryDraw& draw, bool& geometry_rejected) {
  return AcquireIndexedGeometry(ProcessServicesLocked(bridge, true), reader, shader, draw, geometry_rejected);
}

// The first uploads are logged on each call, later ones only at new multiples of 1,000
// submissions. The mismatch line at the end is reached only when the main line was due.
void LogIndexedGeometryStatistics(const NativeIndexedGeometryServices& services, const NativeIndexedGeometryDraw& draw,
                                  const NativeIndexedDrawTotals& totals) {
  if (services.meshes == nullptr) return;
  // A multiple of 1,000 samples the submissions: while nothing more is
  // submitted it stays the same multiple, and is not logged again.
  NativeIndexedGeometryCounters& c = g_counters;
  // With submissions standing at 3000 the first call logs and later ones do not, until 4000. Zero
  // is a multiple too, and statistics_logged lets it through once although the remembered value
  // also starts at zero.
  const bool new_multiple = totals.submitted % 1000 == 0 && (!c.statistics_logged || c.logged_submitted != totals.submitted);
  if (totals.uploaded > 20 && !new_multiple) return;
  c.statistics_logged = true;
  c.logged_submitted = totals.submitted;
  const NativeMeshCache& cache = *services.meshes;
  const NativeMeshCacheCounters& m = cache.counters();
  const auto log = kuv::GetLogger("core");
  log->info(
      "Native indexed upload: uploaded={}, errors={}, submitted={}, reversed_depth={}, mesh_builds={}, mesh_hits={}, "
      "mesh_bytes={}, mesh_entries={}, entry_evictions={}, budget_evictions={}, vertex_mismatches={}, "
      "index_mismatches={}",
      totals.uploaded, totals.errors, totals.submitted, draw.reversed_depth, m.builds, m.hits, cache.bytes(),
      cache.entry_count(), m.entry_evictions, m.budget_evictions, m.vertex_mismatches, m.index_mismatches);
  // The long report includes a walk over all tracked buffers, so it is tied to a much rarer
  // multiple; zero submissions also qualify.
  if (totals.submitted % 100000 == 0) {
    log->info("Native prepared geometry: hits={} (guarded unchanged snapshots, matching storage and validated range)",
              g_counters.prepared_hits);
    log->info(
        "Native mesh source checks: vertex_checks={}, index_checks={}, vertex_candidate_bytes={}, "
        "index_candidate_bytes={} (cache-hit checks; not measured memory traffic)",
        m.vertex_compares, m.index_compares, m.vertex_bytes_compared, m.index_bytes_compared);
    if (FLAGS_qel_native_hook_timings_storage_()) {
      // Avoids a division by zero before the first call; the averages are whole nanoseconds,
      // rounded down.
      const auto average = [&](std::uint64_t sum) { return m.calls == 0 ? 0 : sum / m.calls; };
      log->info(
          "Native mesh acquire spend: calls={}, prologue_ns_avg={}, lookup_ns_avg={}, tail_ns_avg={}, owned_hits={} "
          "(a cache hit is prologue+lookup; the tail is construction)",
          m.calls, average(m.preparation_ns), average(m.lookup_ns), average(m.build_ns), cache.fast_hits());
    }
    log->info(
        "Native published index consumption: reused_builds={}, rejected_generations={} (mesh hits excluded)",
        m.index_candidates_kept, m.index_candidates_replaced);
    std::uint64_t vertices = 0, vertex_bytes = 0, indices = 0, index_bytes = 0;
    if (services.buffers != nullptr) {
      for (const auto& [key, buffer] : services.buffers->buffers()) {
        if (buffer.vertex_storage) {
          ++vertices;
          // Guest bytes plus the converted vertices. The count is widened first so that the
          // product is formed in 64 bits.
          vertex_bytes += buffer.vertex_storage->snapshot_size() +
                          std::uint64_t{buffer.vertex_storage->vertex_count()} * buffer.vertex_storage->host_stride();
        }
        if (buffer.index_buffer) {
          ++indices;
          // Host indices take 4 bytes each whatever the guest width: 300 indices from 600 guest
          // bytes count as 600 + 1200 = 1800.
          index_bytes += (buffer.index_buffer->guest_bytes() ? buffer.index_buffer->guest_bytes()->size() : 0) +
                         buffer.index_buffer->indices().size() * sizeof(std::uint32_t);
        }
      }
    }
    log->info(
        "Native model storage: vertices={}, vertex_bytes={}, indices={}, index_bytes={}, vertex_reused_builds={}, "
        "vertex_replaced_builds={} (CPU/GPU payload shared with meshes; cache hits excluded)",
        vertices, vertex_bytes, indices, index_bytes, m.vertex_candidates_kept, m.vertex_candidates_replaced);
  }
  const std::uint64_t mismatches = m.vertex_mismatches + m.index_mismatches;
  // Compares the sum with the last one noted, so the identities are printed once for each change
  // and not with every statistics line.
  if (mismatches != g_counters.noted_mismatches) {
    g_counters.noted_mismatches = mismatches;
    // The words are in the order of the mesh key: vertex buffer, index buffer, declaration, vertex
    // shader and variant. A change to the key's layout has to be followed here.
    const auto& v = m.last_vertex_mismatch.words;
    const auto& i = m.last_index_mismatch.words;
    log->info(
        "Native geometry mismatch identities: vertex_count={}, last_vertex=(VB={:#x}, IB={:#x}, declaration={:#x}, "
        "VS={:#x}, variant={}), index_count={}, last_index=(VB={:#x}, IB={:#x}, declaration={:#x}, VS={:#x}, "
        "variant={}) (last detected consumers, not writer PCs)",
        m.vertex_mismatches, v[0], v[1], v[2], v[3], v[4], m.index_mismatches, i[0], i[1], i[2], i[3], i[4]);
  }
}

// Leaves the back end out, since the statistics read only the cache and the registrations.
void LogIndexedGeometryStatisticsLocked(Bridge& bridge, const NativeIndexedGeometryDraw& draw,
                                        const NativeIndexedDrawTotals& totals) {
  LogIndexedGeometryStatistics(ProcessServicesLocked(bridge, false), draw, totals);
}

}  // namespace qel::native
