/*
 * Selects the static sources that one view can draw and sorts their parts into scene groups. Each
 * world's octree, walked from a flattened copy or straight from its image, yields leaf addresses,
 * and each address names a membership list. The listed sources pass distance, frustum, duplicate
 * and route tests before their parts enter per-group buckets, which are then emitted in the
 * world's group order. A cache carries flattened trees, list items and group indices from build to
 * build, and it must be moved to the current source publication before any list is used.
 */
#include "native_graphics/bridge/scene/native_scene_tree_build.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "native_graphics/native_transform.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kWorldLevels = 52;
constexpr std::uint32_t kWorldLevelsEnd = 56;
constexpr std::uint32_t kWorldOwnList = 372;
constexpr std::uint32_t kLevelRoots = 20;
constexpr std::uint32_t kLevelRootsEnd = 24;
constexpr std::uint32_t kRootStride = 144;
constexpr std::uint32_t kNodeCentre = 32;
constexpr std::uint32_t kNodeExtents = 48;
constexpr std::uint32_t kNodeRadius = 64;
// Eight child words fill offsets 84 to 115, right up to the content word at 116.
constexpr std::uint32_t kNodeFirstChild = 84;
constexpr std::uint32_t kNodeContent = 116;
// This offset is added to a node to form the leaf's list address; the tree walk does not read the
// word there.
constexpr std::uint32_t kNodePayload = 120;
// Roots are at depth 0, so depths 0 to 128 pass. A child link that leads back to an ancestor ends
// here instead of recursing without bound.
constexpr std::uint32_t kDepthLimit = 128;
constexpr std::uint64_t kCacheSweep = 256;

// One fused step as the guest computes it: the product is exact in double,
// the sum rounds once to double and then to single precision.
inline float F(float a, float b, float c) { return static_cast<float>(static_cast<double>(a) * b + c); }
// Two 24-bit significands need at most 48 bits and a double holds 53, so the only rounding is the
// final one to single precision.
inline float Mul(float a, float b) { return static_cast<float>(static_cast<double>(a) * b); }

struct ViewPoint {
  float x = 0, y = 0, z = 0, w = 0;
};

// The view-space centre in the guest's operation order.
ViewPoint TransformCentre(const NativeVisibilityView& v, float x, float y, float z, float w) {
  const auto& m = v.matrix;
  ViewPoint t;
  t.x = F(w, m[12], F(y, m[4], F(x, m[0], Mul(z, m[8]))));
  t.y = F(x, m[1], F(w, m[13], F(y, m[5], Mul(z, m[9]))));
  t.z = F(x, m[2], F(w, m[14], F(y, m[6], Mul(z, m[10]))));
  t.w = F(x, m[3], F(w, m[15], F(y, m[7], Mul(z, m[11]))));
  return t;
}

// 0 outside, 1 inside, 2 straddling; a NaN comparison never culls.
int SphereClass(const NativeVisibilityView& v, const ViewPoint& t, float r) {
  bool straddle = false;
  const float z = t.z;
  // With near distance 1 and radius 2, a z below -1 is outside, a z from -1 up to 3 straddles, and
  // from 3 on the sphere is clear of this plane. The far test mirrors it.
  if (z < static_cast<float>(v.near_distance + r)) {
    if (z < static_cast<float>(v.near_distance - r)) return 0;
    straddle = true;
  }
  if (z > static_cast<float>(v.far_distance - r)) {
    if (z > static_cast<float>(v.far_distance + r)) return 0;
    straddle = true;
  }
  const float pairs[4][3] = {{t.x, v.Plane(32), v.Plane(40)},
                             {t.x, v.Plane(48), v.Plane(56)},
                             {t.y, v.Plane(68), v.Plane(72)},
                             {t.y, v.Plane(84), v.Plane(88)}};
  // Positive s lies beyond the side plane. With radius 2, an s of 3 is outside, 0 straddles and -3
  // is within; one plane is enough to reject the sphere, but being inside needs all of them.
  for (const auto& p : pairs) {
    const float s = F(p[0], p[1], Mul(z, p[2]));
    if (s > -r) {
      if (s > r) return 0;
      straddle = true;
    }
  }
  return straddle ? 2 : 1;
}

NativeViewFrustum ViewFrustum(const NativeVisibilityView& v) {
  NativeViewFrustum f{};
  std::copy(v.matrix.begin(), v.matrix.end(), f.view);
  std::copy(v.planes.begin(), v.planes.begin() + 8, f.unread);
  for (int i = 0; i < 4; ++i) {
    // The side planes follow the first eight floats, so plane 1, component 2 comes from index 8 +
    // 4 + 2 = 14.
    for (int j = 0; j < 4; ++j) f.planes[i][j] = v.planes[static_cast<std::size_t>(8 + 4 * i + j)];
  }
  f.nearZ = v.near_distance;
  f.farZ = v.far_distance;
  return f;
}

// Final class of a tree node: 0 outside, 1 inside, 2 straddling.
int ClassifyNode(const NativeVisibilityView& v, const NativeViewFrustum& frustum, const float centre[4],
                 const float extents[4], float radius) {
  const ViewPoint t = TransformCentre(v, centre[0], centre[1], centre[2], centre[3]);
  const int sphere = SphereClass(v, t, radius);
  // The sphere settles the clear cases cheaply, and only a straddling node pays for the box test.
  if (sphere != 2) return sphere;
  return TestBoxAgainstFrustum(frustum, centre, extents);
}

// State shared by both tree walks. It holds references, so the view, tree and leaf vector must
// outlive the walk.
struct Walk {
  const NativeVisibilityView& view;
  NativeViewFrustum frustum;
  NativeSceneTree& tree;
  std::vector<std::uint32_t>& leaves;
};

void CollectGuestLeaves(Walk& walk, NativeTreeImageReader& reader, std::uint32_t node, bool inside,
                        std::uint32_t depth) {
  if (depth > kDepthLimit) throw std::runtime_error("native scene tree depth exceeds limit");
  // The sum is done in 64 bits because a 32-bit one would wrap for a node near the top of the
  // address space and slip past the check.
  if (std::uint64_t{node} + kNodePayload > 0xFFFFFFFFu) {
    throw std::runtime_error("native full-frame tree read outside its published image");
  }
  // A node without content drops its whole subtree before any bounds are read or counted as
  // tested.
  if (reader.U32(node + kNodeContent) == 0) return;
  if (!inside) {
    ++walk.tree.nodes_tested;
    float centre[4];
    float extents[4];
    for (std::uint32_t i = 0; i < 4; ++i) {
      centre[i] = reader.F32(node + kNodeCentre + 4 * i);
      extents[i] = reader.F32(node + kNodeExtents + 4 * i);
    }
    const int final_class = ClassifyNode(walk.view, walk.frustum, centre, extents, reader.F32(node + kNodeRadius));
    if (final_class == 0) return;
    // Once a node is wholly inside, its descendants inherit that and skip their own tests; a
    // straddling node leaves the flag false, so its children are tested again.
    inside = final_class == 1;
  }
  // The first child word alone separates a branch from a leaf, and a branch visits its eight
  // children in stored order.
  if (reader.U32(node + kNodeFirstChild) != 0) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      CollectGuestLeaves(walk, reader, reader.U32(node + kNodeFirstChild + 4 * i), inside, depth + 1);
    }
    return;
  }
  // The address of the payload is collected, not its value; List uses it as the key into the
  // membership table.
  walk.leaves.push_back(node + kNodePayload);
}

void CollectFlatLeaves(Walk& walk, const NativeFlatTree& flat, std::int32_t index, bool inside) {
  ++walk.tree.tree_work;
  // A negative or out-of-range index ends this path quietly, though the visit has already been
  // counted as work.
  if (index < 0 || static_cast<std::size_t>(index) >= flat.nodes.size()) return;
  const NativeFlatTreeNode& node = flat.nodes[static_cast<std::size_t>(index)];
  if (!inside) {
    ++walk.tree.nodes_tested;
    // The flat node keeps its radius as a raw bit pattern, hence the cast back to float.
    const int final_class = ClassifyNode(walk.view, walk.frustum, node.first_bound.data(), node.second_bound.data(),
                                         std::bit_cast<float>(node.word));
    if (final_class == 0) return;
    inside = final_class == 1;
  }
  if (node.leaf != 0) {
    walk.leaves.push_back(node.payload);
    return;
  }
  for (const std::int32_t child : node.children) CollectFlatLeaves(walk, flat, child, inside);
}

struct Levels {
  std::uint32_t roots = 0;
  std::uint32_t roots_end_address = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// Null where the levels or roots are unusable, with the reason's text.
const char* ReadLevels(NativeTreeImageReader& reader, std::uint32_t world, Levels& out) {
  // Problems come back as text because the callers differ: FlattenNativeSceneTree turns one into a
  // plain false, while World throws it.
  if (std::uint64_t{world} + kWorldLevelsEnd + 4 > 0x100000000ull) return "invalid native scene tree levels";
  const std::uint32_t begin = reader.U32(world + kWorldLevels);
  const std::uint32_t end = reader.U32(world + kWorldLevelsEnd);
  // The 32-byte minimum guarantees that the two root words, at + 20 and + 24 of the first level,
  // lie inside the level array.
  if (begin == 0 || begin > end || end - begin < 32) return "invalid native scene tree levels";
  out.roots_end_address = begin + kLevelRootsEnd;
  out.first = reader.U32(begin + kLevelRoots);
  out.end = reader.U32(begin + kLevelRootsEnd);
  // Roots from 0x1000 to 0x1120 span 288 bytes, which is two roots. Equal bounds are accepted and
  // mean no roots.
  if (out.end < out.first || (out.end - out.first) % kRootStride != 0) return "invalid native scene tree roots";
  return nullptr;
}

NativeSourceVisibility CopyVisibility(const NativeSourceVisibility& v) { return v; }

// The item points into the publication through visibility_record and the part spans. They stay
// valid because the cache holds that publication, and because an owner whose parts or visibility
// pointer changes is reported by DiffPublishedKeys and has its item rebuilt.
NativeTreeSourceItem BuildItem(std::uint32_t key, const NativeSceneSources::Publication* sources) {
  NativeTreeSourceItem item;
  item.key = key;
  const auto* entry = sources ? sources->owners.FindByKey(key) : nullptr;
  if (entry == nullptr) return item;
  const NativeSceneSources::Owner& owner = entry->second;
  item.found = 1;
  item.kind = owner.kind;
  item.visibility_record = owner.visibility.get();
  if (owner.parts) {
    for (std::size_t lod = 0; lod < 3; ++lod)
      item.lods[lod] = std::span<const NativeScenePart>(owner.parts->by_lod[lod]);
  }
  // A LOD count of zero leaves the item found but not published, with its visibility at the
  // defaults.
  if (owner.visibility && owner.visibility->lod_count != 0) {
    item.published = 1;
    item.visibility = CopyVisibility(*owner.visibility);
    for (std::size_t lod = 0; lod < 3; ++lod) {
      // An empty LOD counts as grouped, since all_of is true for an empty range; such a source can
      // be selected while adding no parts.
      item.lod_grouped[lod] = std::all_of(item.lods[lod].begin(), item.lods[lod].end(),
                                          [](const NativeScenePart& part) { return part.group != 0; })
                                  ? 1
                                  : 0;
    }
  }
  return item;
}

// Walks two versions of a sorted published table in key order, skipping
// the chunks both share, and adds the keys of records that differ.
template <class Table, class Differ>
void DiffTables(const Table& now, const Table& before, std::vector<std::uint32_t>& out, Differ differ) {
  if (now.spine() == before.spine()) return;
  using Spine = typename Table::Spine;
  // A table without a spine is treated as one without chunks, so each key on the other side is
  // reported.
  static const Spine kEmpty;
  const Spine& a = now.spine() ? *now.spine() : kEmpty;
  const Spine& b = before.spine() ? *before.spine() : kEmpty;
  std::size_t ac = 0, ao = 0, bc = 0, bo = 0;
  const auto advance = [](const Spine& spine, std::size_t& chunk, std::size_t& offset) {
    if (++offset >= spine.chunks[chunk]->size()) {
      ++chunk;
      offset = 0;
    }
  };
  const auto skip_empty = [](const Spine& spine, std::size_t& chunk, std::size_t offset) {
    while (offset == 0 && chunk < spine.chunks.size() && spine.chunks[chunk]->empty()) ++chunk;
  };
  while (true) {
    skip_empty(a, ac, ao);
    skip_empty(b, bc, bo);
    if (ac >= a.chunks.size() || bc >= b.chunks.size()) break;
    // A shared chunk can be skipped only when both cursors stand at its start. If one table has
    // shifted against the other, entries are compared singly until the chunk boundaries line up
    // again.
    if (ao == 0 && bo == 0 && a.chunks[ac] == b.chunks[bc]) {
      ++ac;
      ++bc;
      continue;
    }
    const auto& ea = (*a.chunks[ac])[ao];
    const auto& eb = (*b.chunks[bc])[bo];
    // Both tables must ascend by key. For now {1, 3} and before {1, 2, 3}, key 1 matches, 2 is
    // smaller than 3 and is reported from the old table, and then 3 matches.
    if (ea.first < eb.first) {
      out.push_back(ea.first);
      advance(a, ac, ao);
    } else if (eb.first < ea.first) {
      out.push_back(eb.first);
      advance(b, bc, bo);
    } else {
      if (differ(ea.second, eb.second)) out.push_back(ea.first);
      advance(a, ac, ao);
      advance(b, bc, bo);
    }
  }
  // At most one table still has entries here, and each of them exists on that side only.
  for (skip_empty(a, ac, ao); ac < a.chunks.size(); advance(a, ac, ao), skip_empty(a, ac, ao)) {
    out.push_back((*a.chunks[ac])[ao].first);
  }
  for (skip_empty(b, bc, bo); bc < b.chunks.size(); advance(b, bc, bo), skip_empty(b, bc, bo)) {
    out.push_back((*b.chunks[bc])[bo].first);
  }
}

// Keys present in only one table or whose entries differ; sorted, unique.
void ChangedKeys(const NativeSceneSources::OwnerTable& before, const NativeSceneSources::OwnerTable& after,
                 std::vector<std::uint32_t>& out) {
  out.clear();
  DiffPublishedKeys(after, before, out);
  // ShareAKey and FollowSources search this vector by bisection, so it has to be sorted.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Both vectors must be sorted ascending. The shorter one is scanned and the longer one bisected,
// so 3 changed keys against a list of 1,000 cost at most 3 searches.
bool ShareAKey(const std::vector<std::uint32_t>& x, const std::vector<std::uint32_t>& y) {
  const auto& small = x.size() < y.size() ? x : y;
  const auto& large = x.size() < y.size() ? y : x;
  return std::any_of(small.begin(), small.end(),
                     [&](std::uint32_t key) { return std::binary_search(large.begin(), large.end(), key); });
}

// Moves the cached lists to a new source publication, rebuilding only items whose owner changed.
// It covers lists that the current view does not reach as well, since their items would otherwise
// keep pointers into a publication the cache is about to release.
void FollowSources(NativeSceneTreeCache& cache, const std::shared_ptr<const NativeSceneSources::Publication>& sources) {
  if (cache.sources == sources) return;
  // With one side missing there is nothing to compare, so all the lists go and are rebuilt on
  // demand.
  if (!cache.sources || !sources) {
    cache.lists.clear();
    ++cache.list_invalidations;
  } else if (cache.sources->change_count != sources->change_count || cache.sources->identifier != sources->identifier) {
    ChangedKeys(cache.sources->owners, sources->owners, cache.scratch_changed);
    for (auto& [address, list] : cache.lists) {
      if (!ShareAKey(list.keys, cache.scratch_changed)) continue;
      for (NativeTreeSourceItem& item : list.items) {
        if (!std::binary_search(cache.scratch_changed.begin(), cache.scratch_changed.end(), item.key)) continue;
        item = BuildItem(item.key, sources.get());
        ++cache.list_patch_items;
      }
      // Patched items may have new bounds or a new published state, so the data derived from them
      // is prepared again.
      PrepareSourceClusters(list);
      ++cache.list_patch_entries;
    }
  }
  // This comes last because the comparison above still needs the old publication, and replacing
  // the pointer may free it.
  cache.sources = sources;
}

void NextFilterEpoch(NativeSceneTreeCache& cache) {
  // Raising the epoch empties the filter without touching its slots. When the counter wraps to
  // zero, the old stamps are cleared and counting restarts at 1, because zero marks a slot that
  // was never used.
  if (++cache.filter_epoch == 0) {
    std::fill(cache.filter_stamps.begin(), cache.filter_stamps.end(), 0u);
    cache.filter_epoch = 1;
  }
  cache.filter_inserted = 0;
}

// False when the key was already met in this build.
bool FilterInsert(NativeSceneTreeCache& cache, std::uint32_t key) {
  // Growing here keeps the table at most half full, so a probe always reaches a free slot. It
  // starts at 1,024 slots and doubles when the 513th key arrives: 2 * 512 + 2 exceeds 1,024. Sizes
  // stay powers of two, as the masks require.
  if (2 * cache.filter_inserted + 2 > cache.filter_keys.size()) {
    const std::size_t size = std::max<std::size_t>(1024, 2 * cache.filter_keys.size());
    std::vector<std::uint32_t> keys(size, 0);
    std::vector<std::uint32_t> stamps(size, 0);
    for (std::size_t i = 0; i < cache.filter_keys.size(); ++i) {
      // Keys left by earlier builds are not carried over.
      if (cache.filter_stamps[i] != cache.filter_epoch) continue;
      std::size_t slot = NativeAddressHash(cache.filter_keys[i]) & (size - 1);
      while (stamps[slot] == cache.filter_epoch) slot = (slot + 1) & (size - 1);
      keys[slot] = cache.filter_keys[i];
      stamps[slot] = cache.filter_epoch;
    }
    cache.filter_keys.swap(keys);
    cache.filter_stamps.swap(stamps);
  }
  const std::size_t mask = cache.filter_keys.size() - 1;
  std::size_t slot = NativeAddressHash(key) & mask;
  // A slot with an older stamp counts as free, whatever key it still holds.
  while (cache.filter_stamps[slot] == cache.filter_epoch) {
    if (cache.filter_keys[slot] == key) return false;
    slot = (slot + 1) & mask;
  }
  cache.filter_keys[slot] = key;
  cache.filter_stamps[slot] = cache.filter_epoch;
  ++cache.filter_inserted;
  return true;
}

std::uint32_t LodLevel(const NativeSourceVisibility& v, float d) {
  // The comparisons are strict. With distances 50 and 120, a d of 50 gives LOD 0, 80 gives 1 and
  // 130 gives 2; a NaN falls back to LOD 0.
  if (std::isnan(d) || v.lod_count < 2) return 0;
  if (v.lod_count == 2) return v.lod_distances[0] < d ? 1 : 0;
  if (v.lod_distances[1] < d) return 2;
  return v.lod_distances[0] < d ? 1 : 0;
}

// True when the source's box can be visible.
bool SourceVisible(const NativeVisibilityView& v, const NativeViewFrustum& frustum, const NativeSourceVisibility& vis,
                   const ViewPoint& t) {
  const int sphere = SphereClass(v, t, vis.radius);
  if (sphere != 2) return sphere != 0;
  NativeOrientedBox box{};
  // The sixteen bounds floats are the centre at 0 to 3, followed by three axes at 4, 8 and 12.
  for (int c = 0; c < 4; ++c) box.centre[c] = vis.bounds[static_cast<std::size_t>(c)];
  for (int a = 0; a < 3; ++a) {
    for (int c = 0; c < 4; ++c) box.axis[a][c] = vis.bounds[static_cast<std::size_t>(4 + 4 * a + c)];
  }
  return TestOrientedBoxAgainstFrustum(frustum, box) != kNativeBoxOutside;
}

// One build for one view. It keeps references to its arguments, and Run moves the result out, so
// an instance serves for a single run.
class TreeBuild {
 public:
  TreeBuild(const NativeScenePublication& p, const NativeVisibilityView& v, const NativeStaticRouteLookup& routes,
            NativeSceneTreeCache& cache, bool reuse)
      : p_(p),
        view_(v),
        routes_(routes),
        cache_(cache),
        reuse_(reuse),
        frustum_(BuildNativeTreeFrustum(v)),
        view_frustum_(ViewFrustum(v)) {}

  NativeSceneTree Run() {
    tree_.selection.reserve(cache_.selection_hint);
    // The order matters: the stamp marks entries used by this build, FollowSources brings old
    // items up to date before List reuses them, and the filter is reset once for all worlds, so a
    // source met in two worlds is selected in the first only.
    ++cache_.stamp;
    FollowSources(cache_, p_.sources);
    NextFilterEpoch(cache_);
    for (const auto& [world, image] : p_.tree_images) {
      if (image) World(world, *image);
    }
    cache_.selection_hint = tree_.selection.size();
    if ((cache_.stamp & 0xFF) == 0) Sweep();
    return std::move(tree_);
  }

 private:
  void Decline(std::uint32_t source, NativeSceneTreeDecline reason) {
    if (cache_.coverage_census) tree_.declines.push_back({source, static_cast<std::uint8_t>(reason)});
  }

  void World(std::uint32_t world, const NativeSceneTreeImage& image) {
    ++tree_.worlds;
    std::shared_ptr<const std::vector<std::uint32_t>> order;
    if (const auto found = p_.group_orders.find(world); found != p_.group_orders.end()) order = found->second;
    if (!order) ++tree_.ungrouped_worlds;
    NativeSceneTreeWorldCache& wc = cache_.worlds[world];
    wc.stamp = cache_.stamp;
    // Emit normally leaves these empty. If an earlier build threw after filling some buckets, the
    // leftovers are dropped here before the order can change.
    for (const std::uint32_t position : wc.non_empty) wc.buckets[position].clear();
    wc.non_empty.clear();
    wc.missing_groups.clear();
    // Orders are compared by pointer, not by content; a new pointer rebuilds the index and resizes
    // the buckets to one per position in the order.
    if (order != wc.group_order) {
      wc.group_order = order;
      wc.group_index = NativeAddressIndex{};
      wc.buckets.clear();
      if (order) {
        wc.buckets.resize(order->size());
        BuildNativeAddressIndex(wc.group_index, *order);
      }
    }
    if (reuse_ && image.bytes != wc.image_bytes) {
      wc.image_bytes = image.bytes;
      wc.regions.clear();
      ++cache_.image_changes;
      NativeTreeImageReader reader(image, nullptr);
      // A tree that cannot be flattened is walked from its image instead, and the regions are
      // built to serve those reads. The attempt is not repeated until the image bytes pointer
      // changes.
      if (!FlattenNativeSceneTree(wc.flat, reader, world) && image.bytes) {
        wc.regions = BuildNativeTreeImageRegions(*image.bytes);
      }
    }
    cache_.scratch_leaves.clear();
    Walk walk{view_, view_frustum_, tree_, cache_.scratch_leaves};
    if (!wc.flat.valid || !reuse_) {
      NativeTreeImageReader reader(image, wc.regions.empty() ? nullptr : &wc.regions);
      Levels levels;
      if (const char* error = ReadLevels(reader, world, levels)) throw std::runtime_error(error);
      for (std::uint32_t root = levels.first; root < levels.end; root += kRootStride) {
        // The end word is read again on both sides of each root's walk, and a root that is no
        // longer below it aborts the build.
        if (!(root < reader.U32(levels.roots_end_address))) {
          throw std::runtime_error("native scene root iterator invalidated");
        }
        CollectGuestLeaves(walk, reader, root, false, 0);
        if (!(root < reader.U32(levels.roots_end_address))) {
          throw std::runtime_error("native scene root iterator invalidated");
        }
      }
      tree_.tree_work += reader.reads();
    } else {
      ++tree_.flat_walks;
      for (const std::int32_t root : wc.flat.roots) CollectFlatLeaves(walk, wc.flat, root, false);
    }
    // The world's own list is handled like a leaf and comes after those of the tree, which affects
    // both the part order and which list meets a repeated source first.
    cache_.scratch_leaves.push_back(world + kWorldOwnList);
    for (std::size_t i = 0; i < cache_.scratch_leaves.size(); ++i) List(world, wc, cache_.scratch_leaves[i]);
    Emit(world, wc);
  }

  void List(std::uint32_t world, NativeSceneTreeWorldCache& wc, std::uint32_t address) {
    ++tree_.leaves;
    const auto* listed = p_.membership ? p_.membership->lists.FindByKey(address) : nullptr;
    if (listed == nullptr || !listed->second) {
      ++tree_.unlisted;
      if (cache_.coverage_census) tree_.unlisted_leaves.push_back({world, address});
      return;
    }
    NativeSceneTreeListCache& lc = cache_.lists[address];
    lc.stamp = cache_.stamp;
    // An unchanged snapshot pointer means the same members, so the items and clusters are reused;
    // FollowSources has already refreshed any whose owners changed.
    if (lc.snapshot == listed->second) {
      ++cache_.list_hits;
    } else {
      lc.snapshot = listed->second;
      lc.items.clear();
      lc.items.reserve(lc.snapshot->members.size());
      for (const std::uint64_t member : lc.snapshot->members) {
        // The upper 32 bits of a member are the source key: 0x8200104000000003 gives 0x82001040.
        lc.items.push_back(BuildItem(static_cast<std::uint32_t>(member >> 32), p_.sources.get()));
      }
      PrepareSourceClusters(lc);
      ++cache_.list_builds;
    }
    tree_.source_items += lc.items.size();
    tree_.unpublished += lc.unpublished_count;
    if (cache_.coverage_census) {
      for (const NativeTreeSourceItem& item : lc.items) {
        if (item.published == 0) tree_.declines.push_back({item.key, 0});
      }
    }
    std::vector<std::uint32_t>& gathered = cache_.scratch_items;
    gathered.clear();
    // Clusters only reject items in bulk. Without them, or with reuse off, all bounded items go on
    // to the tests in Source one by one.
    if (!lc.clusters.empty() && frustum_.valid && reuse_) {
      std::vector<std::uint32_t>& stack = cache_.scratch_stack;
      stack.assign(1, 0);
      while (!stack.empty()) {
        const NativeSourceCluster& cluster = lc.clusters[stack.back()];
        stack.pop_back();
        ++tree_.clusters;
        if (IsClusterOutsideFrustum(frustum_, cluster)) {
          tree_.culled_by_cluster += cluster.last - cluster.first;
          continue;
        }
        // Cluster 0 is the root, where the stack starts, so zero can stand for no child.
        if (cluster.left == 0 && cluster.right == 0) {
          gathered.insert(gathered.end(), lc.bounded.begin() + cluster.first, lc.bounded.begin() + cluster.last);
        } else {
          // The right child is pushed first so that the left one is popped first.
          stack.push_back(cluster.right);
          stack.push_back(cluster.left);
        }
      }
    } else {
      gathered.insert(gathered.end(), lc.bounded.begin(), lc.bounded.end());
    }
    gathered.insert(gathered.end(), lc.unbounded.begin(), lc.unbounded.end());
    // Cluster order differs from list order. Sorting the indices restores the latter, so the
    // output does not depend on whether clusters were used.
    std::sort(gathered.begin(), gathered.end());
    for (const std::uint32_t index : gathered) Source(wc, lc.items[index]);
  }

  void Source(NativeSceneTreeWorldCache& wc, const NativeTreeSourceItem& item) {
    const NativeSourceVisibility& vis = item.visibility;
    const ViewPoint t = TransformCentre(view_, vis.bounds[0], vis.bounds[1], vis.bounds[2], vis.bounds[3]);
    const float d = Mul(t.z, -view_.distance_scale);
    // A NaN distance fails this comparison, so the source goes on to the frustum test.
    if (d > vis.draw_distance) {
      ++tree_.culled_by_distance;
      return;
    }
    if (!SourceVisible(view_, view_frustum_, vis, t)) {
      ++tree_.culled_by_frustum;
      return;
    }
    std::uint32_t lod = LodLevel(vis, d);
    // The key enters the filter only after the visibility tests, so duplicates count visible
    // sources met again and not culled ones.
    if (!FilterInsert(cache_, item.key)) {
      ++tree_.duplicates;
      return;
    }
    ++tree_.candidates;
    const std::optional<NativeFullFrameStaticRoute> route = routes_ ? routes_(item.key) : std::nullopt;
    if (!route) {
      ++tree_.unrouted;
      Decline(item.key, NativeSceneTreeDecline::kNoRoute);
      return;
    }
    // Hidden sources are counted but, unlike the other route rejections, leave no entry in the
    // census.
    if (route->hidden != 0) {
      ++tree_.not_direct;
      return;
    }
    if (route->mode != 0) {
      ++tree_.not_direct;
      Decline(item.key, route->mode < 3 ? NativeSceneTreeDecline::kSortedMode : NativeSceneTreeDecline::kOtherMode);
      return;
    }
    if (!route->static_object && !route->fixed_source) {
      ++tree_.not_direct;
      Decline(item.key, NativeSceneTreeDecline::kNotStatic);
      return;
    }
    // The route and the published record must agree on the kind, where 1 is a fixed source and 0 a
    // static object.
    if ((route->fixed_source ? 1 : 0) != item.kind) {
      ++tree_.kind_mismatches;
      Decline(item.key, NativeSceneTreeDecline::kKindDiffers);
      return;
    }
    ++tree_.routed;
    // ReadFixedStaticParts puts its parts in LOD 0, so the level picked by distance is dropped.
    if (route->fixed_source) lod = 0;
    if (item.found == 0) {
      ++tree_.lod_unavailable;
      Decline(item.key, NativeSceneTreeDecline::kNotFound);
      return;
    }
    if (item.lod_grouped[lod] == 0) {
      ++tree_.undrawable;
      Decline(item.key, NativeSceneTreeDecline::kUngroupedPart);
      return;
    }
    const std::span<const NativeScenePart> parts = item.lods[lod];
    for (const NativeScenePart& part : parts) {
      // A world without an order finds no position for any part, so they are all counted as
      // missing. The source itself is still selected, and parts_selected includes its missing
      // parts.
      const std::int32_t position = wc.group_order ? wc.group_index.Find(part.group) : -1;
      if (position < 0) {
        ++wc.missing_groups[part.group];
        continue;
      }
      std::vector<std::uint32_t>& bucket = wc.buckets[static_cast<std::size_t>(position)];
      // Each position is recorded once, on its first part, so Emit can skip the empty buckets.
      if (bucket.empty()) wc.non_empty.push_back(static_cast<std::uint32_t>(position));
      bucket.push_back(part.key);
    }
    ++tree_.selected;
    tree_.parts_selected += parts.size();
    tree_.fixed_selected += route->fixed_source ? 1 : 0;
    tree_.selection.push_back({item.key, lod});
  }

  void Emit(std::uint32_t world, NativeSceneTreeWorldCache& wc) {
    // Positions were recorded in order of first use; sorting returns them to the world's group
    // order, so positions 2 and 0 are emitted as 0, then 2.
    std::sort(wc.non_empty.begin(), wc.non_empty.end());
    NativeSceneTree::World out{world, {}};
    for (const std::uint32_t position : wc.non_empty) {
      std::vector<std::uint32_t>& bucket = wc.buckets[position];
      // Parts leave a bucket in reverse: those pushed as 1, 2, 3 are emitted as 3, 2, 1.
      out.groups.push_back({(*wc.group_order)[position], std::vector<std::uint32_t>(bucket.rbegin(), bucket.rend())});
      bucket.clear();
    }
    wc.non_empty.clear();
    tree_.missing_groups += wc.missing_groups.size();
    for (const auto& [group, count] : wc.missing_groups) tree_.missing_parts += count;
    wc.missing_groups.clear();
    if (!out.groups.empty()) tree_.world_groups.push_back(std::move(out));
  }

  // Runs at each 256th build and drops entries unused for more than 256 builds. A list last used
  // at build 100 survives the sweep at 256, with age 156, and goes at 512, with age 412.
  void Sweep() {
    std::erase_if(cache_.lists,
                  [&](const auto& entry) { return cache_.stamp - entry.second.stamp >= kCacheSweep + 1; });
    std::erase_if(cache_.worlds, [&](const auto& entry) { return cache_.stamp - entry.second.stamp > kCacheSweep; });
  }

  const NativeScenePublication& p_;
  const NativeVisibilityView& view_;
  const NativeStaticRouteLookup& routes_;
  NativeSceneTreeCache& cache_;
  const bool reuse_;
  const NativeTreeFrustum frustum_;
  const NativeViewFrustum view_frustum_;
  NativeSceneTree tree_;
};

}  // namespace

void DiffPublishedKeys(const NativeSceneSources::OwnerTable& now, const NativeSceneSources::OwnerTable& before,
                       std::vector<std::uint32_t>& out) {
  DiffTables(now, before, out, [](const NativeSceneSources::Owner& a, const NativeSceneSources::Owner& b) {
    // Parts, transform and visibility are compared by identity, so a republished record with equal
    // content still counts as changed.
    return a.serial != b.serial || a.parts != b.parts || a.transform != b.transform ||
           a.visibility != b.visibility || a.kind != b.kind;
  });
}

void DiffPublishedKeys(const NativeSceneSources::SourceTable& now, const NativeSceneSources::SourceTable& before,
                       std::vector<std::uint32_t>& out) {
  DiffTables(now, before, out, [](const NativeSceneSources::Source& a, const NativeSceneSources::Source& b) {
    return a.owner_serial != b.owner_serial || a.owner != b.owner || a.lod != b.lod || a.index != b.index ||
           a.descriptor_id != b.descriptor_id || a.vertex_register != b.vertex_register;
  });
}

bool FlattenNativeSceneTree(NativeFlatTree& flat, NativeTreeImageReader& reader, std::uint32_t world) {
  flat.nodes.clear();
  flat.roots.clear();
  flat.valid = false;
  try {
    Levels levels;
    if (ReadLevels(reader, world, levels) != nullptr) return false;
    for (std::uint32_t root = levels.first; root < levels.end; root += kRootStride) {
      flat.roots.push_back(FlattenGuestOctree(flat, reader, root, 0));
    }
    flat.valid = true;
    return true;
  } catch (const std::exception&) {
    // Nodes added before the failure are dropped, so a failed tree keeps no partial content and
    // valid stays false.
    flat.nodes.clear();
    flat.roots.clear();
    return false;
  }
}

// Without a cache the build works on a temporary one with reuse off: it walks the guest image
// directly and culls no clusters. The cached path updates the given cache in place, so two builds
// must not share it at the same time.
NativeSceneTree BuildNativeSceneTree(const NativeScenePublication& publication, const NativeVisibilityView& view,
                                     const NativeStaticRouteLookup& routes, NativeSceneTreeCache* cache) {
  if (cache == nullptr) {
    NativeSceneTreeCache temporary;
    return TreeBuild(publication, view, routes, temporary, false).Run();
  }
  return TreeBuild(publication, view, routes, *cache, true).Run();
}

namespace {

NativeSceneTree BuildWithoutReuse(const NativeScenePublication& publication, const NativeVisibilityView& view,
                                  const NativeStaticRouteLookup& routes, bool coverage_census) {
  NativeSceneTreeCache temporary;
  // The census flag is the only setting taken over from the caller's cache; without it the
  // declines and unlisted leaves would not be recorded.
  temporary.coverage_census = coverage_census;
  return TreeBuild(publication, view, routes, temporary, false).Run();
}

}  // namespace

const NativeSceneTree& UpdateNativeSceneTree(NativeStaticWorldSelectionState& state,
                                             const NativeScenePublication& publication,
                                             const NativeVisibilityView& view, const NativeStaticRouteLookup& routes) {
  // The new tree is built in a local, so if the build throws, state.tree still holds the previous
  // result.
  NativeSceneTree tree = state.reuse_off ? BuildWithoutReuse(publication, view, routes, state.cache.coverage_census)
                                         : BuildNativeSceneTree(publication, view, routes, &state.cache);
  // The comparison must come before the move below overwrites the old tree. It covers the grouped
  // parts only; counters and the selection may differ while the tree counts as unchanged.
  state.tree_unchanged = state.previous_valid && tree.world_groups == state.tree.world_groups;
  state.tree = std::move(tree);
  // The reference points into the state, so the next update replaces what it shows.
  return state.tree;
}

}  // namespace qel::native
