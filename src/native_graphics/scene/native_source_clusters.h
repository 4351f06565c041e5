#pragma once

// The scene sources of one leaf list of a world's scene tree as items, with
// a median-split cluster tree over the bounded ones, so that whole groups of
// sources can be rejected for a view by one conservative test before each
// survivor gets the exact single-precision test. The cluster test works in
// double precision with relative tolerances: it never rejects a cluster
// holding a source the exact test keeps.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "native_graphics/scene/native_scene_membership.h"
#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/scene/native_visibility_view.h"

namespace qel::native {

struct NativeTreeSourceItem {
  std::uint32_t key = 0;
  // A published visibility record with a non-zero LOD count.
  std::uint8_t published = 0;
  // Per LOD: every part has a non-zero static group (only when found).
  std::array<std::uint8_t, 3> lod_grouped{};
  NativeSourceVisibility visibility;
  std::uint8_t found = 0;
  std::uint8_t kind = 0;  // 0 LOD source, 1 fixed source
  const NativeSourceVisibility* visibility_record = nullptr;
  std::array<std::span<const NativeScenePart>, 3> lods;
};

// Finite centre and draw distance, finite radius not below zero.
bool IsSourceItemBounded(const NativeTreeSourceItem& item);

struct NativeSourceCluster {
  std::array<float, 4> min{};
  std::array<float, 4> max{};
  float max_radius = 0.0f;
  float max_draw_distance = 0.0f;
  // [first, last) in `bounded`.
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  // Both 0 for a leaf; the root is 0, so 0 never names a child.
  std::uint32_t left = 0;
  std::uint32_t right = 0;
};
static_assert(sizeof(NativeSourceCluster) == 56);

inline constexpr std::uint32_t kNativeClusterLeafItems = 8;

// The per-list cache entry of the tree build.
struct NativeSceneTreeListCache {
  std::shared_ptr<const NativeSceneMembership::Snapshot> snapshot;
  std::vector<NativeTreeSourceItem> items;
  std::vector<std::uint32_t> keys;  // sorted, unique
  std::vector<NativeSourceCluster> clusters;  // root first
  std::vector<std::uint32_t> bounded;
  std::vector<std::uint32_t> unbounded;
  std::uint64_t unpublished_count = 0;
  std::uint64_t stamp = 0;
};

struct NativeTreeFrustum {
  // The view matrix's first three columns as rows.
  std::array<double, 4> x{};
  std::array<double, 4> y{};
  std::array<double, 4> z{};
  // World-space planes a_i X + b_i Z (i = 0, 1) and a_i Y + b_i Z (i = 2, 3).
  std::array<std::array<double, 4>, 4> planes{};
  std::array<double, 4> a{};
  std::array<double, 4> b{};
  double near_distance = 0.0;
  double far_distance = 0.0;
  double distance_scale = 0.0;
  bool valid = false;
};

NativeTreeFrustum BuildNativeTreeFrustum(const NativeVisibilityView& view);

// Rebuilds keys, bounded, unbounded, the unpublished count and the
// clusters from the entry's items.
void PrepareSourceClusters(NativeSceneTreeListCache& entry);
// Appends the cluster of bounded[first, last) (and its children); returns
// its index.
std::uint32_t BuildSourceCluster(NativeSceneTreeListCache& entry, std::uint32_t first, std::uint32_t last);
// True when no source of the cluster can be visible; never for an invalid
// frustum.
bool IsClusterOutsideFrustum(const NativeTreeFrustum& frustum, const NativeSourceCluster& cluster);

}  // namespace qel::native
