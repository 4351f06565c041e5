/*
 * Resolves a model batch and draw item to a shared retained draw, and builds one only when the
 * cached draw no longer matches. The resolver finds the tracked vertex and index records, the
 * shader and the declaration, then has the write hub vouch for the buffers' bytes, by counters
 * alone on the fast path or by a snapshot request with the guest bytes. If the inputs and the
 * proofs equal the cache entry, its draw is returned. Otherwise a mesh and draw are made from the
 * verified snapshots, committed to both records, and only then remembered in the cache. The
 * remembered subscriptions are file-wide state, touched under the hub mutex.
 */
#include "native_graphics/hooks/draw/native_model_geometry.h"

#include <algorithm>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_mesh_cache.h"
#include "native_graphics/scene/native_scene_observation.h"

namespace qel::native {
namespace {

constexpr std::int64_t kVerifyIntervalLimit = 1048576;
constexpr std::int64_t kVerifyInitialLimit = 65536;

// Negative values must become 0 before the cast, or they would turn into huge unsigned counts: -1
// gives 0, and 2000000 with a limit of 1048576 gives 1048576.
std::uint64_t Clamped(std::int64_t value, std::int64_t limit) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value, 0, limit));
}

// The buffer's record when it may stand for the batch.
const NativeTrackedModelBuffer* Usable(const NativeWriteSubscriptions& buffers, std::uint32_t key,
                                       NativeModelBufferKind kind, std::uint64_t generation) {
  const NativeTrackedModelBuffer* found = buffers.Find(key);
  // Later code dereferences the physical range without another test, so a record without one has
  // to be turned away here. A generation other than the batch's means the record no longer
  // describes the buffer the batch was published with.
  if (found == nullptr || found->kind != kind || !found->physical || found->generation != generation ||
      found->size == 0) {
    return nullptr;
  }
  return found;
}

// The byte blocks the records already hold, which serve as candidates for re-use; either may be
// empty.
struct Sources {
  NativeSnapshotBytes vertex;
  NativeSnapshotBytes index;
};

Sources SourcesOf(const NativeTrackedModelBuffer& vertex, const NativeTrackedModelBuffer& index) {
  Sources sources;
  sources.vertex = vertex.vertex_snapshot;
  sources.index = index.index_snapshot;
  // Without a snapshot of its own, an index record falls back on the bytes its native index buffer
  // was made from. The vertex side has no such fallback, so an empty vertex snapshot makes the
  // fast path refuse.
  if (!sources.index && index.index_buffer) sources.index = index.index_buffer->guest_bytes();
  return sources;
}

// Filled by the fast path or by VerifyBoth; both halves are meaningful only after one of them
// returned true.
struct Verified {
  NativeSubscriptionSnapshot vertex;
  NativeSubscriptionSnapshot index;
};

// Reduces a snapshot to the three numbers a cache entry compares. On the fast path the token is
// the hub-wide writers_begun, so a change in it makes the proof differ even when both buffers' own
// write counts stand still.
NativeModelGeometryProof ProofOf(const NativeSubscriptionSnapshot& snapshot) {
  return {snapshot.generation, snapshot.write_count, snapshot.transaction_token};
}

// The fast path's remembered subscriptions, one per role; under the hub
// mutex.
struct SubscriptionSlots {
  const NativeWriteSubscriptionHub* hub = nullptr;
  // The hub's removal count when the slots were last cleared. In the arrays below, index 0 is the
  // vertex role and index 1 the index role.
  std::uint64_t removals = 0;
  std::uint32_t key[2] = {};
  NativeWriteSubscription* subscription[2] = {};
};
SubscriptionSlots g_slots;

// The subscription of `key` as the fast path remembers it: the role's slot
// while no subscription was removed since it was filled, else the map.
NativeWriteSubscription* RememberedSubscription(NativeWriteSubscriptionHub& hub, std::size_t role, std::uint32_t key) {
  SubscriptionSlots& slots = g_slots;
  // The slots hold raw pointers into the hub's map, which an erased subscription would leave
  // dangling. A changed removal count or another hub therefore clears both roles: slots filled at
  // 3 removals are dropped once the count reads 4.
  if (slots.hub != &hub || slots.removals != hub.removals) {
    slots = SubscriptionSlots{};
    slots.hub = &hub;
    slots.removals = hub.removals;
  }
  if (slots.subscription[role] != nullptr && slots.key[role] == key) return slots.subscription[role];
  const auto found = hub.registry.subscriptions.find(key);
  // A miss is not remembered, so a subscription added later is found by the next lookup.
  if (found == hub.registry.subscriptions.end()) return nullptr;
  slots.key[role] = key;
  slots.subscription[role] = &found->second;
  return &found->second;
}

// The re-use rule of the hub's snapshots applied to both buffers at once,
// under the hub mutex; on success both requests count as re-used.
bool TryFastPath(NativeWriteSubscriptionHub& hub, const NativeSnapshotPolicy& policy,
                 const NativeTrackedModelBuffer& vertex, std::uint32_t vertex_key,
                 const NativeTrackedModelBuffer& index, std::uint32_t index_key, const Sources& sources,
                 Verified& out) {
  // A period of 0 asks for a comparison on every resolve. Leaving here also keeps the modulo
  // further down from dividing by zero.
  if (policy.period == 0 || policy.force) return false;
  const std::lock_guard lock(hub.mutex);
  // The counters can vouch for the bytes only while no write transaction is open and the hub has
  // neither degraded nor disabled re-use.
  if (hub.open_transactions != 0 || hub.degraded || hub.reuse_disabled) return false;
  if (index_key == vertex_key) return false;
  const NativeTrackedModelBuffer* records[2] = {&vertex, &index};
  const std::uint32_t keys[2] = {vertex_key, index_key};
  const NativeSnapshotBytes* bytes[2] = {&sources.vertex, &sources.index};
  NativeWriteSubscription* subscriptions[2] = {nullptr, nullptr};
  // This loop only checks and the next one only changes, so a refusal on the index buffer leaves
  // the vertex buffer's request count as it was.
  for (std::size_t role = 0; role < 2; ++role) {
    const NativeSnapshotBytes& source = *bytes[role];
    if (!source) return false;
    NativeWriteSubscription* s = RememberedSubscription(hub, role, keys[role]);
    if (s == nullptr) return false;
    // The subscription must cover exactly the record's physical range, and the source must have
    // the same length; otherwise its write count speaks for other bytes.
    if (s->start != *records[role]->physical || s->length != records[role]->size || source->size() != s->length) {
      return false;
    }
    // Compares the identity of the block, not its contents. An expired last snapshot locks to
    // null, which never equals the non-null source.
    if (s->last_snapshot.lock() != source) return false;
    if (s->counter_at_snapshot != s->write_count) return false;
    // Sends the first requests and every period-th one to the full check. With always_compare 4
    // and period 100, counts 0 to 3 are refused, 4 to 99 pass and 100 is refused.
    if (s->snapshot_requests < policy.always_compare || s->snapshot_requests % policy.period == 0) return false;
    subscriptions[role] = s;
  }
  NativeSubscriptionSnapshot* results[2] = {&out.vertex, &out.index};
  for (std::size_t role = 0; role < 2; ++role) {
    NativeWriteSubscription& s = *subscriptions[role];
    // Re-used requests must count too, or the number would stand still and the periodic check
    // would never come due.
    ++s.snapshot_requests;
    NativeSubscriptionSnapshot& r = *results[role];
    r.generation = s.generation;
    r.write_count = s.write_count;
    r.transaction_token = hub.writers_begun;
    // Hands out the source block itself, so the mesh build and the commit work on the very bytes
    // that were vouched for.
    r.bytes = *bytes[role];
    r.clean = true;
    r.valid = true;
  }
  hub.reused_snapshots += 2;
  return true;
}

// Both buffers' guest bytes against their sources as the policy says.
bool VerifyBoth(NativeWriteSubscriptionHub& hub, const GuestReader& reader, const NativeSnapshotPolicy& policy,
                const NativeTrackedModelBuffer& vertex, std::uint32_t vertex_key,
                const NativeTrackedModelBuffer& index, std::uint32_t index_key, const Sources& sources,
                Verified& out) {
  const std::uint8_t* vertex_bytes = reader.Bytes(vertex.data, vertex.size);
  const std::uint8_t* index_bytes = reader.Bytes(index.data, index.size);
  // Unlike the fast path, this passes the current guest bytes along with the source. The hub mutex
  // is not held by this function here.
  out.vertex = hub.AcquireSnapshot({vertex_key, *vertex.physical, vertex_bytes, vertex.size, sources.vertex}, nullptr,
                                   policy);
  // A vertex failure ends the check before the index buffer is requested, and the resolver then
  // returns an empty draw.
  if (!out.vertex.valid) return false;
  out.index =
      hub.AcquireSnapshot({index_key, *index.physical, index_bytes, index.size, sources.index}, nullptr, policy);
  return out.index.valid;
}

}  // namespace

NativeModelDrawLayout ReadNativeModelLayout(const GuestReader& reader, const NativeModelBatchLayout& batch,
                                            std::uint32_t draw_item) {
  NativeModelDrawLayout layout;
  layout.vertex_buffer = batch.vertex_buffer_object;
  layout.index_buffer = batch.index_buffer_object;
  layout.declaration = batch.declaration;
  layout.stride = batch.stride;
  layout.index_count = batch.index_count;
  layout.draw_item = draw_item;
  // 0xFFFFFF94 + 108 is 2^32, the first sum that wraps.
  if (draw_item >= 0xFFFFFF94u) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t p = ReadGuestU32(reader, draw_item + 108);
  const std::uint32_t q = ReadGuestU32(reader, p);
  layout.vertex_shader_key = ReadGuestU32(reader, q);
  return layout;
}

NativeModelGeometryCache& ModelGeometryCacheLocked(Bridge& bridge) {
  // Created on first use and owned by the bridge's resources, so the returned reference lasts only
  // as long as they keep this cache.
  std::shared_ptr<NativeModelGeometryCache>& cache = ResourcesLocked(bridge).model_geometry_cache;
  if (!cache) cache = std::make_shared<NativeModelGeometryCache>();
  return *cache;
}

NativeSnapshotPolicy CurrentNativeModelGeometryPolicy(Bridge& bridge) {
  const bool audit = FLAGS_qel_native_retirement_audit_storage_();
  // Either audit sets both budgets to 0, and the zero period keeps TryFastPath from answering.
  // Only the retirement audit also sets force.
  const bool unbudgeted = audit || !bridge.mesh_watch_audit.expired();
  NativeSnapshotPolicy policy;
  policy.always_compare = unbudgeted ? 0 : Clamped(FLAGS_qel_native_geometry_verify_initial_storage_(), kVerifyInitialLimit);
  policy.period = unbudgeted ? 0 : Clamped(FLAGS_qel_native_geometry_verify_interval_storage_(), kVerifyIntervalLimit);
  policy.force = audit;
  return policy;
}

std::shared_ptr<const NativeRetainedDraw> ResolveNativeModelGeometry(Bridge& bridge, const GuestReader& reader,
                                                                    const NativeModelDrawLayout& layout,
                                                                    const NativeModelBatchLayout& batch) {
  NativeWriteSubscriptions& buffers = TrackedModelBuffers();
  const NativeTrackedModelBuffer* vertex =
      Usable(buffers, layout.vertex_buffer, NativeModelBufferKind::kVertex, batch.vertex_generation);
  const NativeTrackedModelBuffer* index =
      Usable(buffers, layout.index_buffer, NativeModelBufferKind::kIndex, batch.index_generation);
  // The hub is dereferenced below, so a table without one ends here, as does a vertex record whose
  // stride differs from the layout's.
  if (vertex == nullptr || index == nullptr || vertex->stride != layout.stride || buffers.hub == nullptr) {
    return nullptr;
  }
  const std::optional<NativeModelVertexShader> shader = FindNativeModelVertexShaderLocked(bridge, layout.vertex_shader_key);
  if (!shader) return nullptr;
  const NativeDeclarationRegistry& declarations = ResourcesLocked(bridge).declarations;
  const auto declared = declarations.find(layout.declaration);
  if (declared == declarations.end()) throw std::out_of_range("invalid map<K, T> key");
  // A shared copy keeps the declaration alive through the build, and its pointer is the identity
  // the cache entry is compared by.
  const std::shared_ptr<const NativeDeclaration> declaration = declared->second;
  const Sources sources = SourcesOf(*vertex, *index);

  NativeWriteSubscriptionHub& hub = *buffers.hub;
  const NativeSnapshotPolicy policy = CurrentNativeModelGeometryPolicy(bridge);
  Verified verified;
  const bool fast = TryFastPath(hub, policy, *vertex, layout.vertex_buffer, *index, layout.index_buffer, sources, verified);

  NativeModelGeometryCache& cache = ModelGeometryCacheLocked(bridge);
  // A new key gets an empty entry at once, whose null draw makes same_inputs false. The entry
  // stays in the map, and counts towards its size, even if a later step returns or throws.
  NativeModelGeometryEntry& entry = cache.entries[{batch.batch, layout.vertex_shader_key}];
  // The draw is tested first because the last term dereferences it. That term forces a rebuild
  // once the bridge has another scene back end.
  const bool same_inputs = entry.draw && entry.layout == layout && entry.vertex_generation == vertex->generation &&
                           entry.index_generation == index->generation && entry.declaration == declaration &&
                           entry.bindings_identity == shader->identity && entry.draw->backend() == bridge.scene_backend;
  // Reads the snapshots at the time of the call, so it may run only after the fast path or
  // VerifyBoth has filled them.
  const auto proofs_match = [&] {
    return entry.vertex == ProofOf(verified.vertex) && entry.index == ProofOf(verified.index);
  };
  if (fast) {
    ++cache.fast_paths;
    // A fast pass with a differing proof falls through to the build, using the snapshots just
    // taken and without a second verification.
    if (same_inputs && proofs_match()) {
      ++cache.hits;
      return entry.draw;
    }
  } else {
    ++cache.verifications;
    if (!VerifyBoth(hub, reader, policy, *vertex, layout.vertex_buffer, *index, layout.index_buffer, sources,
                    verified)) {
      return nullptr;
    }
    if (same_inputs && proofs_match()) {
      ++cache.hits;
      return entry.draw;
    }
  }

  EnsureSceneBackendLocked(bridge);
  // The local reference keeps the back end alive for the mesh and the draw even if the bridge's
  // pointer is replaced.
  const std::shared_ptr<NativeRenderBackend> backend = bridge.scene_backend;
  if (!backend) throw std::runtime_error("native scene geometry has no back end");
  NativeMeshKey key;
  key.words = {layout.vertex_buffer, layout.index_buffer, layout.declaration, layout.vertex_shader_key, 0};
  NativeMeshRequest request;
  request.declaration = declaration->bytes;
  request.guest_stride = layout.stride;
  request.vertices = *verified.vertex.bytes;
  request.indices = *verified.index.bytes;
  // For an index record the stride field carries the index size.
  request.index_size = index->stride;
  request.declaration_identity = declaration;
  request.guest_vertex_bytes = verified.vertex.bytes;
  request.guest_index_bytes = verified.index.bytes;
  NativeIndexedMesh* mesh =
      ResourcesLocked(bridge).indexed_mesh_cache.Acquire(*backend, shader->mesh, key, std::move(request));
  if (mesh == nullptr) throw std::runtime_error("the native mesh cache gave no mesh");
  if (!bridge.retained_scene) bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
  std::shared_ptr<const NativeRetainedDraw> draw =
      CreateNativeRetainedDraw(*bridge.retained_scene, backend, *mesh, 0, layout.index_count, 0);

  // The commit comes after the native objects exist, because it stores them. If it is refused, the
  // throw leaves the cache entry as it was, so its old draw is never paired with the new proofs.
  if (!CommitTrackedGeometryBuild(buffers, {layout.vertex_buffer, batch.vertex_generation, verified.vertex},
                                  {layout.index_buffer, batch.index_generation, verified.index},
                                  {mesh->vertex_buffer(), mesh->index_buffer()})) {
    throw std::runtime_error("native scene geometry changed before publication");
  }
  // The proofs come from the same snapshots the mesh was built from. Taking fresh hub counters
  // here could vouch for writes the mesh does not contain.
  entry.layout = layout;
  entry.vertex_generation = vertex->generation;
  entry.index_generation = index->generation;
  entry.vertex = ProofOf(verified.vertex);
  entry.index = ProofOf(verified.index);
  entry.declaration = declaration;
  entry.bindings_identity = shader->identity;
  entry.draw = draw;
  ++cache.builds;
  return draw;
}

bool CommitTrackedGeometryBuild(NativeWriteSubscriptions& buffers, const NativeTrackedGeometryRequest& vertex,
                                const NativeTrackedGeometryRequest& index, NativeTrackedGeometryProducts products) {
  if (buffers.hub == nullptr) return false;
  // The records are looked up again by key and requested generation, so the commit does not rest
  // on pointers found before the build.
  NativeTrackedModelBuffer* v = buffers.FindActive(vertex.key, vertex.generation);
  NativeTrackedModelBuffer* i = buffers.FindActive(index.key, index.generation);
  // A snapshot must still fit its record: 1024 bytes against a record of 2048 is refused before
  // the hub is asked.
  if (v == nullptr || i == nullptr || v->kind != NativeModelBufferKind::kVertex ||
      i->kind != NativeModelBufferKind::kIndex || !vertex.snapshot.bytes || !index.snapshot.bytes ||
      vertex.snapshot.bytes->size() != v->size || index.snapshot.bytes->size() != i->size) {
    return false;
  }
  NativeWriteSubscriptionHub& hub = *buffers.hub;
  const NativeCommitRequest vertex_request = CommitRequestOf(vertex.key, vertex.snapshot);
  const NativeCommitRequest index_request = CommitRequestOf(index.key, index.snapshot);
  {
    // Both or neither: checked together before either slot changes.
    const std::lock_guard lock(hub.mutex);
    // The lock ends with this block, so it is not held by this function during the Commit calls
    // below.
    if (!hub.CommitAllowedLocked(vertex_request) || !hub.CommitAllowedLocked(index_request)) return false;
  }
  NativeSnapshotBytes vertex_bytes = vertex.snapshot.bytes;
  NativeSnapshotBytes index_bytes = index.snapshot.bytes;
  // Runs vertex before index and stops at the first refusal; the result is true only when all four
  // slots were taken.
  return hub.Commit(vertex_request, v->vertex_snapshot, vertex_bytes) &&
         hub.Commit(vertex_request, v->vertex_storage, products.vertex_buffer) &&
         hub.Commit(index_request, i->index_snapshot, index_bytes) &&
         hub.Commit(index_request, i->index_buffer, products.index_buffer);
}

}  // namespace qel::native
