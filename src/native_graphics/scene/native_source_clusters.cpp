/*
 * Groups a leaf list's items into a tree of boxes and tests whole boxes against a view.
 * PrepareSourceClusters sorts item indices into bounded and unbounded, then BuildSourceCluster
 * reorders the bounded indices so that each cluster covers one contiguous range of them; the items
 * themselves never move. BuildNativeTreeFrustum widens a view to double precision once, and
 * IsClusterOutsideFrustum tests clusters against the result. Clusters hold positions in the
 * bounded array, so a change to the items calls for a new prepare before the tree is used again.
 */
#include "native_graphics/scene/native_source_clusters.h"

#include <algorithm>
#include <cmath>

namespace qel::native {
namespace {

// Magnitudes that reach this limit, or are NaN, fail the less-than checks below, and the test that
// needs them rejects nothing.
constexpr double kHuge = 1e30;
constexpr double kTolerance = 1e-5;
constexpr double kPlaneTolerance = 2e-5;

bool Finite(float value) { return std::isfinite(value); }

// Axes 0 to 2 sort by centre coordinate and axis 3 by draw distance; bounds[3] is never a sort
// key.
float SortKey(const NativeTreeSourceItem& item, int axis) {
  return axis < 3 ? item.visibility.bounds[static_cast<std::size_t>(axis)] : item.visibility.draw_distance;
}

// Sum over j of max(|v_j lo_j|, |v_j hi_j|).
double Magnitude(const std::array<double, 4>& v, const std::array<double, 4>& lo, const std::array<double, 4>& hi) {
  // Gives the scale for rounding tolerances: with v_j = 2, lo_j = -3 and hi_j = 1 the term is
  // max(6, 2) = 6.
  double sum = 0.0;
  for (std::size_t j = 0; j < 4; ++j) sum += std::max(std::fabs(v[j] * lo[j]), std::fabs(v[j] * hi[j]));
  return sum;
}

}  // namespace

bool IsSourceItemBounded(const NativeTreeSourceItem& item) {
  const NativeSourceVisibility& v = item.visibility;
  // A NaN here would make a cluster's min and max depend on item order and break the ordering that
  // nth_element requires, so such items must stay out of the bounded list.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!Finite(v.bounds[i])) return false;
  }
  // -0 counts as not negative.
  return Finite(v.radius) && !(v.radius < 0.0f) && Finite(v.draw_distance);
}

void PrepareSourceClusters(NativeSceneTreeListCache& entry) {
  entry.keys.clear();
  entry.clusters.clear();
  entry.bounded.clear();
  entry.unbounded.clear();
  entry.unpublished_count = 0;
  for (std::uint32_t i = 0; i < entry.items.size(); ++i) {
    const NativeTreeSourceItem& item = entry.items[i];
    // Unpublished items contribute their key too, although they enter neither index list.
    entry.keys.push_back(item.key);
    if (item.published != 0) {
      (IsSourceItemBounded(item) ? entry.bounded : entry.unbounded).push_back(i);
    } else {
      ++entry.unpublished_count;
    }
  }
  std::sort(entry.keys.begin(), entry.keys.end());
  entry.keys.erase(std::unique(entry.keys.begin(), entry.keys.end()), entry.keys.end());
  // With nothing bounded there is no root, so clusters[0] exists only when this branch runs.
  if (!entry.bounded.empty()) {
    // The reservation is a first guess, not a limit: 20 bounded items reserve 5 slots, but the
    // tree has 7 nodes (20, two of 10, four of 5).
    entry.clusters.reserve((entry.bounded.size() / 4) | 1);
    BuildSourceCluster(entry, 0, static_cast<std::uint32_t>(entry.bounded.size()));
  }
}

std::uint32_t BuildSourceCluster(NativeSceneTreeListCache& entry, std::uint32_t first, std::uint32_t last) {
  const auto index = static_cast<std::uint32_t>(entry.clusters.size());
  // Taking the slot before recursing puts the root at 0 and each parent ahead of its children. The
  // values are gathered in a local because the recursion can reallocate the vector and invalidate
  // a reference into it.
  entry.clusters.emplace_back();
  NativeSourceCluster cluster{};
  // Serves only the choice of split axis; the view test needs just the largest draw distance.
  float min_draw = 0.0f;
  for (std::uint32_t k = first; k < last; ++k) {
    const NativeSourceVisibility& v = entry.items[entry.bounded[k]].visibility;
    for (std::size_t c = 0; c < 4; ++c) {
      // The first item seeds the extremes, as starting from zero would stretch the box to the
      // origin.
      cluster.min[c] = k == first ? v.bounds[c] : std::min(cluster.min[c], v.bounds[c]);
      cluster.max[c] = k == first ? v.bounds[c] : std::max(cluster.max[c], v.bounds[c]);
    }
    cluster.max_radius = k == first ? v.radius : std::max(cluster.max_radius, v.radius);
    cluster.max_draw_distance = k == first ? v.draw_distance : std::max(cluster.max_draw_distance, v.draw_distance);
    min_draw = k == first ? v.draw_distance : std::min(min_draw, v.draw_distance);
  }
  cluster.first = first;
  cluster.last = last;
  if (last - first <= kNativeClusterLeafItems) {
    entry.clusters[index] = cluster;
    return index;
  }
  const float extents[4] = {cluster.max[0] - cluster.min[0], cluster.max[1] - cluster.min[1],
                            cluster.max[2] - cluster.min[2], cluster.max_draw_distance - min_draw};
  int axis = 0;
  // The strict comparison keeps the lowest axis on a tie.
  for (int a = 1; a < 4; ++a) {
    if (extents[a] > extents[axis]) axis = a;
  }
  // More than 8 items remain here, so neither half is empty and the recursion ends: 9 items split
  // into 4 and 5.
  const std::uint32_t mid = first + (last - first) / 2;
  const auto& items = entry.items;
  // Only indices inside [first, last) are permuted, so ranges already stored by ancestors and
  // siblings stay correct. Breaking ties by index fixes which items land in each half even when
  // many keys are equal.
  std::nth_element(entry.bounded.begin() + first, entry.bounded.begin() + mid, entry.bounded.begin() + last,
                   [&](std::uint32_t a, std::uint32_t b) {
                     const float ka = SortKey(items[a], axis);
                     const float kb = SortKey(items[b], axis);
                     return ka < kb || (ka == kb && a < b);
                   });
  cluster.left = BuildSourceCluster(entry, first, mid);
  cluster.right = BuildSourceCluster(entry, mid, last);
  entry.clusters[index] = cluster;
  return index;
}

NativeTreeFrustum BuildNativeTreeFrustum(const NativeVisibilityView& view) {
  NativeTreeFrustum f;
  bool finite = true;
  const auto take = [&](float value) {
    // One non-finite input marks the whole frustum invalid, and then no cluster is rejected.
    finite = finite && Finite(value);
    return static_cast<double>(value);
  };
  for (std::size_t j = 0; j < 4; ++j) {
    f.x[j] = take(view.matrix[4 * j + 0]);
    f.y[j] = take(view.matrix[4 * j + 1]);
    f.z[j] = take(view.matrix[4 * j + 2]);
  }
  // Byte offsets, as Plane expects: 32 reads planes[8] and 40 reads planes[10].
  static constexpr std::uint32_t kA[4] = {32, 48, 68, 84};
  static constexpr std::uint32_t kB[4] = {40, 56, 72, 88};
  for (std::size_t i = 0; i < 4; ++i) {
    f.a[i] = take(view.Plane(kA[i]));
    f.b[i] = take(view.Plane(kB[i]));
    const std::array<double, 4>& row = i < 2 ? f.x : f.y;
    // Folding both rows into one plane lets the box test pick one corner per coordinate for the
    // sum, which bounds it more tightly than bounding the two terms apart.
    for (std::size_t j = 0; j < 4; ++j) f.planes[i][j] = f.a[i] * row[j] + f.b[i] * f.z[j];
  }
  f.near_distance = take(view.near_distance);
  f.far_distance = take(view.far_distance);
  f.distance_scale = take(view.distance_scale);
  f.valid = finite;
  return f;
}

// Each rejection compares the most favourable value any source in the box could have, using the
// largest radius and draw distance, so true holds for all of them.
bool IsClusterOutsideFrustum(const NativeTreeFrustum& f, const NativeSourceCluster& c) {
  if (!f.valid) return false;
  std::array<double, 4> lo{};
  std::array<double, 4> hi{};
  for (std::size_t j = 0; j < 4; ++j) {
    lo[j] = c.min[j];
    hi[j] = c.max[j];
  }
  const double r = c.max_radius;
  const double d = c.max_draw_distance;
  const double s_depth = Magnitude(f.z, lo, hi);
  if (!(s_depth < kHuge)) return false;
  double zmin = 0.0;
  double zmax = 0.0;
  for (std::size_t j = 0; j < 4; ++j) {
    // The sign of the coefficient decides which end is smaller: -2 over [1, 3] gives -2 and -6, so
    // zmin takes -6 and zmax -2.
    zmin += std::min(f.z[j] * lo[j], f.z[j] * hi[j]);
    zmax += std::max(f.z[j] * lo[j], f.z[j] * hi[j]);
  }
  // zmax is widened in place, while zmin stays exact and is widened by t at each use.
  zmax += kTolerance * s_depth;
  const double t = kTolerance * s_depth;

  const double scale = f.distance_scale;
  // Taking the smaller of both scaled ends works for either sign of the scale: scale -2 over
  // depths 10 to 30 gives 20 and 60, so the cluster goes only if its largest draw distance is
  // below about 20.
  if (std::fabs(scale) * s_depth < kHuge &&
      std::min((zmin - t) * -scale, zmax * -scale) - kTolerance * std::fabs(scale) * s_depth > d) {
    return true;
  }
  // The largest radius reaches towards the view: near 1 and radius 2 reject only when zmax is
  // below about -1.
  if (zmax < f.near_distance - r - (std::fabs(f.near_distance) + r) * kTolerance) return true;
  if (zmin - t > f.far_distance + r + (std::fabs(f.far_distance) + r) * kTolerance) return true;

  const double sx = Magnitude(f.x, lo, hi);
  const double sy = Magnitude(f.y, lo, hi);
  for (std::size_t i = 0; i < 4; ++i) {
    // The tolerance is scaled by the two terms separately, because they can cancel in the combined
    // plane while their rounding errors do not.
    const double a = std::fabs(f.a[i]) * (i < 2 ? sx : sy);
    const double b = std::fabs(f.b[i]) * s_depth;
    // An oversized plane is skipped, and the others may still reject.
    if (!(a < kHuge && b < kHuge)) continue;
    double low = 0.0;
    for (std::size_t j = 0; j < 4; ++j) low += std::min(f.planes[i][j] * lo[j], f.planes[i][j] * hi[j]);
    if (r < low - kPlaneTolerance * (a + b)) return true;
  }
  return false;
}

}  // namespace qel::native
