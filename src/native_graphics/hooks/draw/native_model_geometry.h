#pragma once

// One published model batch and one of its guest draw items turned into
// native geometry: the draw's seven identifying words, and the shared
// retained draw built from the batch's tracked vertex and index buffers,
// cached per (batch, vertex shader) and re-used while the write hub says
// the buffers' bytes are unchanged. The bridge mutex is held by callers;
// the hub mutex is taken inside, second.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_write_subscriptions.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

struct Bridge;
class GuestReader;
class NativeWriteSubscriptions;

// Fields 1 to 5 from the batch, the draw item, and the vertex shader key
// read through the item's chain: the word at the item + 108 points to a
// word that points to the key. Throws "guest shader reference overflow"
// for an item at 0xFFFFFF94 or above and the reader's messages.
NativeModelDrawLayout ReadNativeModelLayout(const GuestReader& reader, const NativeModelBatchLayout& batch,
                                            std::uint32_t draw_item);

// What a cache entry remembers of one buffer's verified bytes.
struct NativeModelGeometryProof {
  std::uint64_t generation = 0;
  std::uint64_t write_count = 0;
  std::uint64_t transactions = 0;
  bool operator==(const NativeModelGeometryProof&) const = default;
};

struct NativeModelGeometryEntry {
  NativeModelDrawLayout layout;
  std::uint64_t vertex_generation = 0;
  std::uint64_t index_generation = 0;
  NativeModelGeometryProof vertex;
  NativeModelGeometryProof index;
  std::shared_ptr<const void> declaration;
  std::uint64_t bindings_identity = 0;
  std::shared_ptr<const NativeRetainedDraw> draw;
};

// Keyed by (batch, vertex shader key); emptied whole by the model pass past
// kNativeModelGeometryCacheLimit entries.
struct NativeModelGeometryCache {
  std::map<std::pair<std::uint32_t, std::uint32_t>, NativeModelGeometryEntry> entries;
  std::uint64_t builds = 0;
  std::uint64_t hits = 0;
  std::uint64_t fast_paths = 0;
  std::uint64_t verifications = 0;
};
inline constexpr std::size_t kNativeModelGeometryCacheLimit = 8192;

// The bridge's cache; bridge mutex held.
NativeModelGeometryCache& ModelGeometryCacheLocked(Bridge& bridge);

// The verification schedule read on every call: qel_native_geometry_verify_*
// clamped, both 0 while the retirement audit or the mesh watch runs.
NativeSnapshotPolicy CurrentNativeModelGeometryPolicy(Bridge& bridge);

// The retained draw of the layout's geometry, or empty when the batch's
// tracked buffers, vertex shader or sources do not match. Throws
// std::out_of_range "invalid map<K, T> key" for an unknown declaration,
// "native scene geometry changed before publication" when the commit is
// refused, and what the back end, mesh cache and retained store throw.
std::shared_ptr<const NativeRetainedDraw> ResolveNativeModelGeometry(Bridge& bridge, const GuestReader& reader,
                                                                    const NativeModelDrawLayout& layout,
                                                                    const NativeModelBatchLayout& batch);

// The verified inputs of one build, for the commit.
struct NativeTrackedGeometryRequest {
  std::uint32_t key = 0;
  std::uint64_t generation = 0;
  NativeSubscriptionSnapshot snapshot;
};
struct NativeTrackedGeometryProducts {
  std::shared_ptr<NativeVertexBuffer> vertex_buffer;
  std::shared_ptr<const NativeIndexBuffer> index_buffer;
};

// Stores the build's products and snapshots into the vertex and index
// records through the hub's commit; false unless both records still have
// kinds 0 and 1, the requested generations, physical ranges, sizes equal
// to the snapshots' and the hub accepts both commits. Bridge mutex held.
bool CommitTrackedGeometryBuild(NativeWriteSubscriptions& buffers, const NativeTrackedGeometryRequest& vertex,
                                const NativeTrackedGeometryRequest& index, NativeTrackedGeometryProducts products);

}  // namespace qel::native
