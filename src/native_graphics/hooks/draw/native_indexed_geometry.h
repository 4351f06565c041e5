#pragma once

// The geometry side of the guest's indexed draw: which registrations own
// the draw's buffers (and, for a buffer without one, its guest header),
// proof that the bytes about to be drawn are what the guest last wrote
// (guarded snapshots, or a live read checked against the registrations),
// the native mesh for them, the hand-back of the consumed snapshots to the
// write subscriptions, the range check and the sampled statistics lines.
// Bridge gate and mutex held by the caller throughout.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/bridge/guest_page_watch_audit.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/bridge/scene/native_geometry_lookups.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/resources/native_mesh_shader.h"

namespace qel::native {

struct Bridge;
class GuestReader;

// The guest return address of the scene queue's per-object indexed draw.
inline constexpr std::uint32_t kIndexedQueuedGroupDrawSite = 0x821D97E8;

// One indexed draw as the override assembles it. The override fills the
// guest arguments, the bindings and the shader; the ownership step fills
// the data fields.
struct NativeIndexedGeometryDraw {
  std::uint64_t request = 0;  // the override's request count, this draw included
  std::uint32_t device = 0;
  std::uint32_t primitive = 0;  // r4
  std::int32_t base = 0;        // r5
  std::uint32_t first = 0;      // r6
  std::uint32_t count = 0;      // r7
  std::uint32_t caller = 0;     // LR
  // Stream 0 and the index buffer of the device's binding maps.
  std::uint32_t vertex_buffer = 0;
  std::uint32_t offset = 0;
  std::uint32_t stride = 0;
  std::uint32_t index_buffer = 0;
  // The device's declaration and its published elements (12 bytes each).
  std::uint32_t declaration = 0;
  std::shared_ptr<const NativeDeclaration> declaration_identity;
  // The active native shader pair.
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  bool reversed_depth = false;

  // Filled by ResolveIndexedGeometryOwnershipLocked.
  std::uint32_t vertex_data = 0;
  std::uint32_t vertex_bytes = 0;
  std::uint32_t index_data = 0;
  std::uint32_t index_bytes = 0;
  std::uint32_t index_width = 2;
  bool native_vb = false;
  bool native_ib = false;
};

// Host spans of one draw's vertex bytes (from the stream offset on) and
// index bytes.
struct NativeIndexedGeometrySpans {
  NativeByteSpan vertices;
  NativeByteSpan indices;
  // The whole vertex data, offset included (what the registrations hold).
  NativeByteSpan vertex_data;
};

// What the geometry step hands on to the bindings and recording.
struct NativeIndexedGeometry {
  NativeIndexedMesh* mesh = nullptr;
  // The mesh's cached draw of this range (prepared-eligible draws only).
  const NativeCachedMeshDraw* cached_draw = nullptr;
  bool prepared_eligible = false;
  bool prepared_hit = false;
  bool guarded = false;
};

// The mesh watch audit as the geometry step uses it (it exists only while
// --qel_native_mesh_watch_audit is on, and only on Windows).
class NativeIndexedMeshWatch {
 public:
  virtual ~NativeIndexedMeshWatch() = default;
  virtual NativeMeshAuditTicket Begin(std::uint32_t guest_address, std::uint64_t size) = 0;
  virtual void Record(const NativeMeshAuditTicket& ticket, NativeByteSpan bytes) = 0;
  // "Native mesh watch audit: checked=..., ..." from its counters.
  virtual std::string CountersLine() const = 0;
};
// Finds the bridge's audit for one draw. The default is the platform's:
// the bridge's attached audit on Windows, none elsewhere; null restores it.
using NativeIndexedMeshWatchSource = std::shared_ptr<NativeIndexedMeshWatch> (*)(Bridge& bridge);
void SetIndexedMeshWatchSource(NativeIndexedMeshWatchSource source);
std::shared_ptr<NativeIndexedMeshWatch> PlatformIndexedMeshWatch(Bridge& bridge);

// What the geometry step works on: the buffer registrations (whose hub is
// the geometry registry), the mesh cache, the scene back end and the mesh
// watch audit. The Bridge forms use the process's.
struct NativeIndexedGeometryServices {
  NativeWriteSubscriptions* buffers = nullptr;
  NativeMeshCache* meshes = nullptr;
  // Null: no mesh can be built ("native indexed geometry has no scene back end").
  NativeRenderBackend* backend = nullptr;
  std::shared_ptr<NativeIndexedMeshWatch> mesh_watch;
};

// Process-wide counters of the geometry step (never reset but by tests).
struct NativeIndexedGeometryCounters {
  // Neither, only vertex, only index, both registered.
  std::array<std::uint64_t, 4> categories{};
  std::uint64_t attempts = 0;
  std::uint64_t physical_pairs = 0;
  std::uint64_t guarded = 0;
  std::uint64_t unavailable = 0;
  std::array<std::uint64_t, 5> rejections{};
  std::uint64_t checked_vb = 0, checked_ib = 0;
  std::uint64_t without_baseline_vb = 0, without_baseline_ib = 0;
  std::uint64_t missed_vb = 0, missed_ib = 0;
  std::uint64_t prepared_hits = 0;
  // The mismatch sum the last identities line reported.
  std::uint64_t noted_mismatches = 0;
  // The submitted count of the last upload line.
  bool statistics_logged = false;
  std::uint64_t logged_submitted = 0;
};
NativeIndexedGeometryCounters IndexedGeometryCountersForTest();
void ResetIndexedGeometryCountersForTest();

// The verify schedule a request carries, from the options: both 0 while a
// mesh watch audit exists or the retirement audit is on.
NativeGeometryVerifyPolicy IndexedGeometryVerifySchedule(bool mesh_watch_present);

// Step of the setup: counts the ownership coverage (and logs its sampled
// lines), then fills the draw's data fields from the buffer registrations
// or, for a buffer without one, its guest header. Throws "guest shader
// reference overflow" for a vertex buffer at or above 0xFFFFFFE8 (and an
// index buffer at or above 0xFFFFFFE0) without a registration, and the
// guest reader's errors for an unreadable header.
void ResolveIndexedGeometryOwnershipLocked(Bridge& bridge, const GuestReader& reader,
                                           NativeIndexedGeometryDraw& draw);
void ResolveIndexedGeometryOwnership(const NativeIndexedGeometryServices& services, const GuestReader& reader,
                                     NativeIndexedGeometryDraw& draw);

// The host bytes of [vertex data + offset, vertex data + vertex bytes) and
// [index data, index data + index bytes); "guest shader reference overflow"
// when vertex data + offset passes 2^32.
NativeIndexedGeometrySpans ResolveIndexedGeometrySpans(const GuestReader& reader,
                                                       const NativeIndexedGeometryDraw& draw);

// Snapshots, mesh, subscription reports and the range check of one draw.
// A failed acquisition sets `geometry_rejected` and throws "native geometry
// guarded acquisition failed; live fallback rejected"; the mesh cache's and
// the range check's failures propagate ("invalid native mesh index
// range/topology", "native mesh index outside vertex buffer: index=...").
// The caller adds the draw to its uploaded count when this returns.
NativeIndexedGeometry AcquireIndexedGeometryLocked(Bridge& bridge, const GuestReader& reader,
                                                   const NativeMeshShader& shader,
                                                   const NativeIndexedGeometryDraw& draw, bool& geometry_rejected);
NativeIndexedGeometry AcquireIndexedGeometry(const NativeIndexedGeometryServices& services, const GuestReader& reader,
                                             const NativeMeshShader& shader, const NativeIndexedGeometryDraw& draw,
                                             bool& geometry_rejected);

// The override's counters the statistics lines print.
struct NativeIndexedDrawTotals {
  std::uint64_t uploaded = 0;
  std::uint64_t errors = 0;
  std::uint64_t submitted = 0;
};

// The mesh side's statistics lines for a draw that passed the range check.
void LogIndexedGeometryStatisticsLocked(Bridge& bridge, const NativeIndexedGeometryDraw& draw,
                                        const NativeIndexedDrawTotals& totals);
void LogIndexedGeometryStatistics(const NativeIndexedGeometryServices& services, const NativeIndexedGeometryDraw& draw,
                                  const NativeIndexedDrawTotals& totals);

}  // namespace qel::native
