/*
 * Finds or builds the mesh for a draw and keeps it in an ordered map that owns the entries. A
 * last-entry pointer and a small hashed slot table point into that map as shortcuts, so whatever
 * removes an entry must also drop its shortcuts. Acquire checks the request, looks the key up, and
 * then returns the entry, rewrites its vertices in place or builds a replacement that may take
 * over old buffers. Weak maps by source word let different keys share buffers without keeping them
 * alive. TryReuseLast answers a repeat of the last key by identity alone.
 */
#include "native_graphics/resources/native_mesh_cache.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/resources/native_mesh_d3d11_objects.h"

namespace qel::native {
namespace {

// The steady clock does not run backwards, so a later reading minus an earlier one cannot wrap
// below zero.
std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Adds the time since `start` to `total` while timing is on.
class PhaseTimer {
 public:
  // With timing off the clock is not read at all.
  explicit PhaseTimer(bool on) : on_(on), start_(on ? NowNs() : 0) {}
  void AddTo(std::uint64_t& total) {
    if (!on_) return;
    const std::uint64_t now = NowNs();
    total += now - start_;
    // Restarting here makes successive calls measure separate phases: with a start at 100, calls
    // at 130 and 150 add 30 and then 20.
    start_ = now;
  }

 private:
  bool on_;
  std::uint64_t start_;
};

// Tests whether the span is this very vector's storage, without reading contents; an equal copy
// elsewhere gives false.
bool SpanIsVector(NativeByteSpan span, const std::vector<std::uint8_t>& bytes) {
  return span.data() == bytes.data() && span.size() == bytes.size();
}

bool SameMemory(NativeByteSpan a, NativeByteSpan b) { return a.data() == b.data() && a.size() == b.size(); }

}  // namespace

NativeMeshCache::NativeMeshCache(std::uint64_t byte_budget, std::uint64_t entry_limit, bool dynamic)
    : byte_budget_(byte_budget), entry_limit_(entry_limit), dynamic_(dynamic) {}

// Mixes the five words FNV-style, then folds high bits down because the mask keeps only the low
// six. The mask works as a modulo because kSlotCount is a power of two; two keys may share a slot,
// so readers must compare the stored key.
std::size_t NativeMeshCache::SlotOf(const NativeMeshKey& key) {
  std::uint32_t h = 2166136261u;
  for (std::uint32_t word : key.words) h = (h ^ word) * 16777619u;
  h = (h ^ (h >> 16)) * 0x7FEB352Du;
  return ((h >> 15) ^ h) & (kSlotCount - 1);
}

NativeMeshCacheEntry* NativeMeshCache::Lookup(const NativeMeshKey& key) {
  // The reuse-off switches stop reads of the fast slots, not their writes.
  if (!NativeReuseSwitchedOff()) {
    if (last_entry_ && last_key_ == key) return last_entry_;
    const Slot& slot = slots_[SlotOf(key)];
    // An empty slot holds an all-zero key, so the pointer test stops it from matching a real key
    // of zeros.
    if (slot.entry && slot.key == key) return slot.entry;
  }
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

// Both shortcuts store the address of a map node, which std::map keeps in place while other
// entries come and go. A colliding key loses its slot here but is still found through the map.
void NativeMeshCache::MakeLast(const NativeMeshKey& key, NativeMeshCacheEntry& entry) {
  last_entry_ = &entry;
  last_key_ = key;
  slots_[SlotOf(key)] = {key, &entry};
}

// Drops only the shortcuts; the entry itself stays in the map. A slot now held by a colliding key
// is left alone.
void NativeMeshCache::Forget(const NativeMeshKey& key) {
  if (last_entry_ && last_key_ == key) last_entry_ = nullptr;
  Slot& slot = slots_[SlotOf(key)];
  if (slot.entry && slot.key == key) slot = {};
}

void NativeMeshCache::Erase(Entries::iterator at) {
  // Must precede the map erase, which destroys the key that this reference names.
  Forget(at->first);
  bytes_ -= at->second.bytes;
  entries_.erase(at);
}

// Counters and the current back end survive; only meshes, shortcuts, reuse records and the byte
// total are reset.
void NativeMeshCache::Clear() {
  entries_.clear();
  index_reuse_.clear();
  vertex_reuse_.clear();
  last_entry_ = nullptr;
  slots_ = {};
  uncached_mesh_.reset();
  bytes_ = 0;
}

void NativeMeshCache::Prune(std::uint32_t word) {
  // Clearing every shortcut at once spares a Forget for each entry erased below, so the loop can
  // erase map nodes directly.
  last_entry_ = nullptr;
  slots_ = {};
  index_reuse_.erase(word);
  vertex_reuse_.erase(word);
  for (auto at = entries_.begin(); at != entries_.end();) {
    const auto& words = at->first.words;
    // Word 4 is not tested: pruning 7 drops key {7,1,2,3,4} but keeps {1,2,3,4,7}.
    if (words[0] == word || words[1] == word || words[2] == word || words[3] == word) {
      bytes_ -= at->second.bytes;
      at = entries_.erase(at);
    } else {
      ++at;
    }
  }
  // No key is stored with the uncached mesh, so it cannot be matched against the word and goes in
  // any case.
  uncached_mesh_.reset();
}

// The reuse maps hold weak pointers, so records outlive their buffers until swept here; otherwise
// they would pile up for source words no longer drawn.
void NativeMeshCache::PruneExpiredReuse() {
  std::erase_if(index_reuse_, [](const auto& item) { return item.second.expired(); });
  std::erase_if(vertex_reuse_, [](const auto& item) { return item.second.expired(); });
}

// Needs the mesh to be set. For 2000 guest vertex bytes, 100 vertices of host stride 32, no
// conversions, 300 indices, 600 guest index bytes and no stored declaration, the charge is 2000 +
// 3200 + 1200 + 2 * 600 = 7600.
std::uint64_t NativeMeshCache::EntrySize(const NativeMeshCacheEntry& entry) const {
  const NativeVertexBuffer& vertices = *entry.mesh->vertex_buffer();
  const NativeIndexBuffer& indices = *entry.mesh->index_buffer();
  return vertices.guest_bytes()->size() + std::uint64_t{vertices.vertex_count()} * vertices.host_stride() +
         vertices.conversions().size() * sizeof(NativeVertexConversion) +
         indices.indices().size() * sizeof(std::uint32_t) + 2 * indices.guest_bytes()->size() +
         entry.declaration.size();
}

NativeIndexedMesh* NativeMeshCache::Acquire(NativeRenderBackend& backend, const NativeMeshShader& shader,
                                            const NativeMeshKey& key, NativeMeshRequest request) {
  PhaseTimer timer(timing);
  // Ownership is checked by address and size, so the index comparison further down can rely on
  // identity instead of contents.
  if (request.guest_index_bytes && !SpanIsVector(request.indices, *request.guest_index_bytes)) {
    throw std::runtime_error("native index contents do not own supplied bytes");
  }
  if (request.generated_indices &&
      (request.index_size != 2 || !SpanIsVector(request.indices, request.generated_indices->bytes))) {
    throw std::runtime_error("generated index identity does not own supplied uint16 bytes");
  }
  if (request.declaration_identity && !SpanIsVector(request.declaration, request.declaration_identity->bytes)) {
    throw std::runtime_error("native declaration identity does not own supplied bytes");
  }
  if (!shader.vertex || !shader.bytecode_identity || shader.bytecode.empty() || !shader.signature) {
    throw std::runtime_error("invalid cached mesh shader");
  }

  ++counters_.calls;
  // Buffers belong to the back end that made them, so a change of back end empties the cache. The
  // first call also lands here, with nothing to clear.
  if (backend_ != &backend) {
    Clear();
    backend_ = &backend;
  }
  // Ends the life of a mesh that the previous call returned without caching.
  uncached_mesh_.reset();
  ++counters_.use_clock;
  timer.AddTo(counters_.preparation_ns);

  bool index_changed = false;
  bool vertex_changed = false;
  NativeMeshCacheEntry* entry = Lookup(key);
  if (entry) {
    NativeIndexedMesh& mesh = *entry->mesh;
    // With an identity the pointers decide; otherwise the bytes are compared with the entry's own
    // copy, which is kept only for entries built without an identity.
    const bool declaration_same = request.declaration_identity
                                      ? entry->declaration_identity == request.declaration_identity
                                      : SameGuestBytes(entry->declaration, request.declaration);
    bool mismatch = entry->bytecode_identity != shader.bytecode_identity ||
                    entry->guest_stride != request.guest_stride || entry->index_size != request.index_size ||
                    !declaration_same;
    // Generated indices are judged by pointer alone. A difference does not set index_changed, so
    // the old index buffer can still be offered to the rebuild.
    if (!mismatch && request.generated_indices) {
      mismatch = entry->generated_indices != request.generated_indices;
    } else if (!mismatch) {
      const NativeIndexBuffer& indices = *mesh.index_buffer();
      bool same = false;
      if (indices.backend() == &backend && indices.index_size() == request.index_size &&
          SpanIsVector(request.indices, *indices.guest_bytes())) {
        ++counters_.index_identity_hits;
        same = true;
      } else {
        ++counters_.index_compares;
        counters_.index_bytes_compared += request.indices.size();
        same = indices.Matches(backend, request.indices, request.index_size);
      }
      if (!same) {
        ++counters_.index_mismatches;
        counters_.last_index_mismatch = key;
        index_changed = true;
        mismatch = true;
      }
    }
    // Vertices are examined only when all else matched. After an index mismatch vertex_changed
    // therefore stays false, and the old vertex buffer remains a candidate.
    if (!mismatch) {
      NativeVertexBuffer& vertices = *mesh.vertex_buffer();
      bool hit = false;
      if (dynamic_ && request.recorder && vertices.snapshot_size() == request.vertices.size()) {
        hit = true;
      } else if (SameMemory(vertices.snapshot(), request.vertices)) {
        ++counters_.vertex_identity_hits;
        hit = true;
      } else {
        ++counters_.vertex_compares;
        counters_.vertex_bytes_compared += request.vertices.size();
        hit = vertices.SameBytes(request.vertices);
      }
      if (hit) {
        MakeLast(key, *entry);
        entry->last_use = counters_.use_clock;
        ++counters_.hits;
        timer.AddTo(counters_.lookup_ns);
        return &mesh;
      }
      ++counters_.vertex_mismatches;
      counters_.last_vertex_mismatch = key;
      vertex_changed = true;
      if (dynamic_ && vertices.snapshot_size() == request.vertices.size()) {
        // If the callback or the update throws, no shortcut leads to this entry; the map still
        // holds it.
        Forget(key);
        if (request.on_miss) request.on_miss();
        if (request.recorder) {
          mesh.UpdateVertices(*request.recorder, request.vertices);
        } else if (!UpdateNativeVerticesOnBackendContext(backend, vertices, request.vertices)) {
          throw std::runtime_error("dynamic mesh vertices on the " + std::string(backend.Name()) +
                                   " backend need a recorder to update them");
        }
        entry->last_use = counters_.use_clock;
        ++counters_.updates;
        timer.AddTo(counters_.lookup_ns);
        return &mesh;
      }
    }
  }
  timer.AddTo(counters_.lookup_ns);

  // Garbage input is refused here, before the entry is retired.
  NativeIndexedMesh::CheckInput(shader, request.declaration, request.guest_stride, request.vertices, request.indices,
                                request.index_size);

  if (entry) {
    const std::shared_ptr<const NativeIndexBuffer>& old_indices = entry->mesh->index_buffer();
    const std::shared_ptr<NativeVertexBuffer>& old_vertices = entry->mesh->vertex_buffer();
    // Copying the shared pointers keeps the old buffers alive through the Erase below. Candidates
    // supplied by the caller take precedence.
    if (!request.index_candidate) request.index_candidate = old_indices;
    if (!request.vertex_candidate) request.vertex_candidate = old_vertices;
    // A buffer already found to differ is not offered again.
    if (index_changed && request.index_candidate == old_indices) request.index_candidate.reset();
    if (vertex_changed && request.vertex_candidate == old_vertices) request.vertex_candidate.reset();
    Erase(entries_.find(key));
    entry = nullptr;
  }

  PruneExpiredReuse();
  // Dynamic vertex buffers are rewritten in place, so one shared between keys would change under
  // the other key; only static caches look one up by source word.
  if (!dynamic_ && !request.vertex_candidate) {
    if (const auto found = vertex_reuse_.find(key.words[0]); found != vertex_reuse_.end()) {
      request.vertex_candidate = found->second.lock();
    }
  }
  if (!request.index_candidate) {
    if (const auto found = index_reuse_.find(key.words[1]); found != index_reuse_.end()) {
      request.index_candidate = found->second.lock();
    }
  }
  if (request.on_miss) request.on_miss();

  // Kept only to compare addresses afterwards, since the shared pointers are moved into the
  // constructor.
  const NativeIndexBuffer* index_candidate = request.index_candidate.get();
  const NativeVertexBuffer* vertex_candidate = request.vertex_candidate.get();
  auto mesh = std::make_unique<NativeIndexedMesh>(
      backend, shader, request.declaration, request.guest_stride, request.vertices, request.indices, request.index_size,
      dynamic_, std::move(request.index_candidate), std::move(request.vertex_candidate),
      std::move(request.guest_vertex_bytes), request.vertex_offset, std::move(request.guest_index_bytes));
  if (index_candidate) {
    ++(mesh->index_buffer().get() == index_candidate ? counters_.index_candidates_kept
                                                     : counters_.index_candidates_replaced);
  }
  if (vertex_candidate) {
    ++(mesh->vertex_buffer().get() == vertex_candidate ? counters_.vertex_candidates_kept
                                                       : counters_.vertex_candidates_replaced);
  }
  // The newest buffer for a source word replaces the earlier record, even when the mesh itself
  // ends up uncached.
  index_reuse_[key.words[1]] = mesh->index_buffer();
  if (!dynamic_) vertex_reuse_[key.words[0]] = mesh->vertex_buffer();
  ++counters_.builds;

  NativeMeshCacheEntry fresh;
  fresh.bytecode_identity = shader.bytecode_identity;
  fresh.guest_stride = request.guest_stride;
  fresh.index_size = request.index_size;
  fresh.declaration_identity = std::move(request.declaration_identity);
  fresh.generated_indices = std::move(request.generated_indices);
  // The request's span belongs to the caller, so without an identity to hold the entry needs its
  // own copy for later comparisons.
  if (!fresh.declaration_identity) fresh.declaration.assign(request.declaration.begin(), request.declaration.end());
  fresh.mesh = std::move(mesh);
  fresh.bytes = EntrySize(fresh);
  timer.AddTo(counters_.build_ns);

  // A mesh larger than the whole budget would empty the cache and still not fit, so it is parked
  // outside the map and evicts nothing.
  if (fresh.bytes > byte_budget_ || entry_limit_ == 0) {
    uncached_mesh_ = std::move(fresh.mesh);
    return uncached_mesh_.get();
  }
  // Ends because the fresh entry fits an empty cache. With budget 1000, 900 bytes held and 200
  // incoming, evicting an oldest entry of 150 leaves 750, and 950 fits. The entry limit is tested
  // first, so an eviction that meets both conditions counts there.
  while (!entries_.empty()) {
    if (entries_.size() >= entry_limit_) {
      ++counters_.entry_evictions;
    } else if (bytes_ + fresh.bytes > byte_budget_) {
      ++counters_.budget_evictions;
    } else {
      break;
    }
    auto oldest = entries_.begin();
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (at->second.last_use < oldest->second.last_use) oldest = at;
    }
    Erase(oldest);
  }
  // Taken only for a mesh that enters the map; an uncached one holds no bytecode reference.
  if (shader.retain_bytecode) fresh.bytecode = shader.retain_bytecode(shader.bytecode_identity);
  fresh.last_use = counters_.use_clock;
  bytes_ += fresh.bytes;
  NativeMeshCacheEntry& inserted = entries_.insert_or_assign(key, std::move(fresh)).first->second;
  MakeLast(key, inserted);
  return inserted.mesh.get();
}

// Any doubt returns null before a counter or the clock is touched, so a following Acquire counts
// the draw once. Dynamic caches and entries with generated indices are refused outright.
NativeIndexedMesh* NativeMeshCache::TryReuseLast(NativeRenderBackend& backend, const NativeMeshShader& shader,
                                                 const NativeMeshKey& key,
                                                 const NativeDeclaration* declaration_identity,
                                                 std::uint32_t guest_stride, NativeByteSpan vertices,
                                                 NativeByteSpan indices, std::uint32_t index_size) {
  NativeMeshCacheEntry* entry = last_entry_;
  if (dynamic_ || !entry || backend_ != &backend || !(last_key_ == key) || !shader.vertex || !shader.signature ||
      entry->bytecode_identity != shader.bytecode_identity ||
      entry->declaration_identity.get() != declaration_identity || entry->generated_indices ||
      entry->guest_stride != guest_stride || entry->index_size != index_size) {
    return nullptr;
  }
  const NativeIndexBuffer& index_buffer = *entry->mesh->index_buffer();
  if (index_buffer.backend() != &backend || index_buffer.index_size() != index_size ||
      !SpanIsVector(indices, *index_buffer.guest_bytes()) ||
      !SameMemory(entry->mesh->vertex_buffer()->snapshot(), vertices)) {
    return nullptr;
  }
  uncached_mesh_.reset();
  // Stamping the entry keeps this path's hits visible to least-recently-used eviction.
  entry->last_use = ++counters_.use_clock;
  ++counters_.hits;
  ++fast_hits_;
  ++counters_.calls;
  ++counters_.vertex_identity_hits;
  ++counters_.index_identity_hits;
  return entry->mesh.get();
}

}  // namespace qel::native
