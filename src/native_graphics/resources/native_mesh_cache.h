#pragma once

// Native meshes kept from one guest draw to the next, keyed by five words
// the draw hook derives from its guest objects. An unchanged draw costs a
// lookup and a comparison (by address when the caller keeps the guest
// snapshots alive); changed geometry keeps whichever buffer did not change.
// Bounded by a byte budget and an entry limit, least recently used first.
// Not synchronised: used by one hook at a time under the bridge lock.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_generated_indices.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/resources/native_mesh_shader.h"

namespace qel::native {

// Word 0 names the vertex source, word 1 the index source; Prune looks at
// words 0 to 3.
struct NativeMeshKey {
  std::array<std::uint32_t, 5> words{};
  auto operator<=>(const NativeMeshKey&) const = default;
};

struct NativeMeshCacheEntry {
  const void* bytecode_identity = nullptr;
  std::shared_ptr<const void> bytecode;  // the reference the entry holds
  std::vector<std::uint8_t> declaration;
  std::uint32_t guest_stride = 0;
  std::uint32_t index_size = 0;
  std::unique_ptr<NativeIndexedMesh> mesh;
  std::uint64_t bytes = 0;
  std::uint64_t last_use = 0;
  std::shared_ptr<const NativeDeclaration> declaration_identity;
  std::shared_ptr<const NativeGeneratedIndices> generated_indices;
};

struct NativeMeshCacheCounters {
  std::uint64_t updates = 0;
  std::uint64_t vertex_mismatches = 0;
  std::uint64_t index_mismatches = 0;
  std::uint64_t index_candidates_kept = 0;
  std::uint64_t index_candidates_replaced = 0;
  std::uint64_t vertex_candidates_kept = 0;
  std::uint64_t vertex_candidates_replaced = 0;
  std::uint64_t vertex_compares = 0;
  std::uint64_t index_compares = 0;
  std::uint64_t vertex_bytes_compared = 0;
  std::uint64_t index_bytes_compared = 0;
  std::uint64_t vertex_identity_hits = 0;
  std::uint64_t index_identity_hits = 0;
  std::uint64_t preparation_ns = 0;
  std::uint64_t lookup_ns = 0;
  std::uint64_t build_ns = 0;
  std::uint64_t calls = 0;
  NativeMeshKey last_vertex_mismatch;
  NativeMeshKey last_index_mismatch;
  std::uint64_t entry_evictions = 0;
  std::uint64_t budget_evictions = 0;
  std::uint64_t use_clock = 0;
  std::uint64_t hits = 0;
  std::uint64_t builds = 0;
};

// What one draw hands to Acquire besides the back end, shader and key.
struct NativeMeshRequest {
  NativeByteSpan declaration;
  std::uint32_t guest_stride = 0;
  NativeByteSpan vertices;
  NativeByteSpan indices;
  std::uint32_t index_size = 0;
  std::shared_ptr<const NativeDeclaration> declaration_identity;
  std::shared_ptr<const NativeGeneratedIndices> generated_indices;
  std::shared_ptr<const NativeIndexBuffer> index_candidate;
  std::shared_ptr<NativeVertexBuffer> vertex_candidate;
  // Runs whenever the call cannot return an entry unchanged, before the
  // update or build.
  std::function<void()> on_miss;
  NativeGuestBytes guest_vertex_bytes;
  std::uint64_t vertex_offset = 0;
  NativeGuestBytes guest_index_bytes;
  NativeBackendRecorder* recorder = nullptr;
};

class NativeMeshCache final {
 public:
  static constexpr std::size_t kSlotCount = 64;

  NativeMeshCache(std::uint64_t byte_budget, std::uint64_t entry_limit, bool dynamic);
  NativeMeshCache(const NativeMeshCache&) = delete;
  NativeMeshCache& operator=(const NativeMeshCache&) = delete;

  // The mesh stays valid until the next Acquire, TryReuseLast, Prune or
  // Clear of this cache. The request's shared pointers are released when
  // the call returns.
  NativeIndexedMesh* Acquire(NativeRenderBackend& backend, const NativeMeshShader& shader, const NativeMeshKey& key,
                             NativeMeshRequest request);
  // The last entry's mesh without comparing contents, when every identity
  // matches; null otherwise.
  NativeIndexedMesh* TryReuseLast(NativeRenderBackend& backend, const NativeMeshShader& shader,
                                  const NativeMeshKey& key, const NativeDeclaration* declaration_identity,
                                  std::uint32_t guest_stride, NativeByteSpan vertices, NativeByteSpan indices,
                                  std::uint32_t index_size);
  // Forgets everything built from the guest object `word` names.
  void Prune(std::uint32_t word);
  void Forget(const NativeMeshKey& key);
  void Clear();

  // Set by the caller before each call: measure this call's times.
  bool timing = false;

  const NativeMeshCacheCounters& counters() const { return counters_; }
  std::uint64_t fast_hits() const { return fast_hits_; }
  std::size_t entry_count() const { return entries_.size(); }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t byte_budget() const { return byte_budget_; }
  std::uint64_t entry_limit() const { return entry_limit_; }
  bool dynamic() const { return dynamic_; }
  const NativeRenderBackend* backend() const { return backend_; }

  static std::size_t SlotOf(const NativeMeshKey& key);

 private:
  struct Slot {
    NativeMeshKey key;
    NativeMeshCacheEntry* entry = nullptr;
  };
  using Entries = std::map<NativeMeshKey, NativeMeshCacheEntry>;

  NativeMeshCacheEntry* Lookup(const NativeMeshKey& key);
  void MakeLast(const NativeMeshKey& key, NativeMeshCacheEntry& entry);
  void Erase(Entries::iterator at);
  void PruneExpiredReuse();
  std::uint64_t EntrySize(const NativeMeshCacheEntry& entry) const;

  Entries entries_;
  NativeMeshCacheEntry* last_entry_ = nullptr;
  NativeMeshKey last_key_;
  std::array<Slot, kSlotCount> slots_{};
  std::uint64_t fast_hits_ = 0;
  std::map<std::uint32_t, std::weak_ptr<const NativeIndexBuffer>> index_reuse_;
  std::map<std::uint32_t, std::weak_ptr<NativeVertexBuffer>> vertex_reuse_;
  std::unique_ptr<NativeIndexedMesh> uncached_mesh_;
  NativeRenderBackend* backend_ = nullptr;
  std::uint64_t byte_budget_ = 0;
  std::uint64_t entry_limit_ = 0;
  std::uint64_t bytes_ = 0;
  bool dynamic_ = false;
  NativeMeshCacheCounters counters_;
};

}  // namespace qel::native
