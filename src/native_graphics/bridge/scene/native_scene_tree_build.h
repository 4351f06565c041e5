#pragma once

// The static world selection of one view, computed from a frame's scene
// publication instead of the guest's tree traversal and gather: per world,
// the visible leaf lists of its published tree image, their member sources
// with the exact distance, sphere and box tests and an LOD level, and the
// chosen parts collected per static group in the world's group order. Only
// the route lookup reads guest memory. A reuse cache keeps per-list items
// and clusters and per-world indices and flattened trees between frames.
// Render thread of the static world pass; the publication is immutable.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/scene/native_source_clusters.h"
#include "native_graphics/bridge/scene/native_tree_image_reader.h"
#include "native_graphics/scene/native_visibility_view.h"

namespace qel::native {

// What the static world pass knows of one object from its first 68 bytes.
struct NativeFullFrameStaticRoute {
  bool static_object = false;
  std::uint32_t mode = 0;
  std::uint16_t hidden = 0;
  bool fixed_source = false;
};
// No route when the object cannot be read.
using NativeStaticRouteLookup = std::function<std::optional<NativeFullFrameStaticRoute>(std::uint32_t object)>;

enum class NativeSceneTreeDecline : std::uint8_t {
  kNoVisibility = 0,
  kNoRoute = 1,
  kNotStatic = 2,
  kSortedMode = 3,
  kOtherMode = 4,
  kKindDiffers = 5,
  kNotFound = 6,
  kUngroupedPart = 7,
};

struct NativeSceneTree {
  struct Group {
    std::uint32_t group = 0;
    std::vector<std::uint32_t> parts;
    bool operator==(const Group&) const = default;
  };
  struct World {
    std::uint32_t world = 0;
    std::vector<Group> groups;
    bool operator==(const World&) const = default;
  };
  struct Selected {
    std::uint32_t source = 0;
    std::uint32_t lod = 0;
    bool operator==(const Selected&) const = default;
  };
  struct Decline {
    std::uint32_t source = 0;
    std::uint8_t reason = 0;
    bool operator==(const Decline&) const = default;
  };
  struct UnlistedLeaf {
    std::uint32_t world = 0;
    std::uint32_t list = 0;
    bool operator==(const UnlistedLeaf&) const = default;
  };

  std::vector<World> world_groups;
  std::vector<Selected> selection;
  std::uint64_t worlds = 0;
  std::uint64_t ungrouped_worlds = 0;
  std::uint64_t nodes_tested = 0;
  std::uint64_t tree_work = 0;
  std::uint64_t leaves = 0;
  std::uint64_t unlisted = 0;
  std::uint64_t source_items = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t candidates = 0;
  std::uint64_t unrouted = 0;
  std::uint64_t not_direct = 0;
  std::uint64_t unpublished = 0;
  std::uint64_t culled_by_distance = 0;
  std::uint64_t culled_by_frustum = 0;
  std::uint64_t routed = 0;
  std::uint64_t lod_unavailable = 0;
  std::uint64_t undrawable = 0;
  std::uint64_t selected = 0;
  std::uint64_t parts_selected = 0;
  std::uint64_t missing_groups = 0;
  std::uint64_t missing_parts = 0;
  std::uint64_t fixed_selected = 0;
  std::uint64_t kind_mismatches = 0;
  std::uint64_t culled_by_cluster = 0;
  std::uint64_t clusters = 0;
  std::uint64_t flat_walks = 0;
  // Filled only while the coverage census is on.
  std::vector<Decline> declines;
  std::vector<UnlistedLeaf> unlisted_leaves;
};

struct NativeSceneTreeWorldCache {
  std::shared_ptr<const std::vector<std::uint32_t>> group_order;
  NativeAddressIndex group_index;
  std::vector<std::vector<std::uint32_t>> buckets;  // one per group position
  std::vector<std::uint32_t> non_empty;
  std::map<std::uint32_t, std::uint64_t> missing_groups;  // group -> parts
  std::shared_ptr<const NativeSceneTreeImage::ByteMap> image_bytes;
  NativeFlatTree flat;
  std::vector<NativeTreeImageRegion> regions;
  std::uint64_t stamp = 0;
};

// The tree build's scratch, kept between builds by a caller that reuses it.
struct NativeSceneTreeCache {
  NativeSceneTreeCache() : lists(8), worlds(8) {
    lists.max_load_factor(1.0f);
    worlds.max_load_factor(1.0f);
  }

  std::shared_ptr<const NativeSceneSources::Publication> sources;
  std::unordered_map<std::uint32_t, NativeSceneTreeListCache> lists;
  std::unordered_map<std::uint32_t, NativeSceneTreeWorldCache> worlds;
  // The duplicate filter: a slot is empty unless its stamp is the epoch.
  std::vector<std::uint32_t> filter_keys;
  std::vector<std::uint32_t> filter_stamps;
  std::uint32_t filter_epoch = 0;
  std::uint64_t filter_inserted = 0;
  std::uint64_t list_hits = 0;
  std::uint64_t list_builds = 0;
  std::uint64_t list_invalidations = 0;
  std::uint64_t list_patch_entries = 0;
  std::uint64_t list_patch_items = 0;
  std::uint64_t image_changes = 0;
  std::uint64_t stamp = 0;
  std::vector<std::uint32_t> scratch_leaves;
  std::vector<std::uint32_t> scratch_items;
  std::vector<std::uint32_t> scratch_stack;
  std::vector<std::uint32_t> scratch_changed;
  std::size_t selection_hint = 0;
  bool coverage_census = false;
};

// What the static world pass keeps between frames for the selection.
struct NativeStaticWorldSelectionState {
  NativeSceneTreeCache cache;
  NativeSceneTree tree;
  // Kept by the pass: the stored tree is a valid previous result.
  bool previous_valid = false;
  // Written by the update: the new world groups equal the previous ones.
  bool tree_unchanged = false;
  // The frame's reuse-off switch (qel_native_reuse_off and its alternation).
  bool reuse_off = false;
};

// Builds the selection with `cache` (a temporary one when null). Throws
// "invalid native scene tree levels", "invalid native scene tree roots",
// "native scene root iterator invalidated", "native scene tree depth
// exceeds limit", the image reader's error and whatever the route lookup
// throws; the cache stays consistent.
NativeSceneTree BuildNativeSceneTree(const NativeScenePublication& publication, const NativeVisibilityView& view,
                                     const NativeStaticRouteLookup& routes, NativeSceneTreeCache* cache);

// Builds with the state's cache (none while reuse is off), sets the
// unchanged flag, stores the tree and returns it.
const NativeSceneTree& UpdateNativeSceneTree(NativeStaticWorldSelectionState& state,
                                             const NativeScenePublication& publication,
                                             const NativeVisibilityView& view, const NativeStaticRouteLookup& routes);

// Keys whose records differ between two versions of a published table
// (present in one only, or with another serial or another shared part);
// chunks both still share are skipped whole. Unsorted, possibly repeated.
void DiffPublishedKeys(const NativeSceneSources::OwnerTable& now, const NativeSceneSources::OwnerTable& before,
                       std::vector<std::uint32_t>& out);
void DiffPublishedKeys(const NativeSceneSources::SourceTable& now, const NativeSceneSources::SourceTable& before,
                       std::vector<std::uint32_t>& out);

// Flattens the world's tree from its image; false (nothing kept) where the
// levels, roots or limits do not allow it. Never throws.
bool FlattenNativeSceneTree(NativeFlatTree& flat, NativeTreeImageReader& reader, std::uint32_t world);

}  // namespace qel::native
