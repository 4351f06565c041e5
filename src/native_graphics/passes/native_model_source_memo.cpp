/*
 * Serves group materials and retained draws from maps that fill on a miss, and decides when what
 * was served has gone stale. Lookups stamp the entries they touch, and SourceGeneration reads the
 * stamps to tell entries in use from idle ones. It rebuilds the current entries slice by slice; on
 * an advance those that still build move to the previous maps, from which the lookups promote
 * them. Audit builds afresh beside the maps and changes nothing but counters.
 */
#include "native_graphics/passes/native_model_source_memo.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <tuple>

namespace qel::native {
namespace {

// `build` in a lock slice of its own.
template <typename Build>
auto InSlice(const NativeModelSourceServices& services, Build&& build) {
  // Starts as null for the shared pointers built here, so a slice that returns without running its
  // function reads as a failed build.
  decltype(build()) result;
  services.slice([&](NativeModelSourceServices::Identity) { result = build(); });
  return result;
}

}  // namespace

// Layouts whose listed fields all match share one draw, so a layout field that starts to affect
// the draw must be added here, or RetainedDraw would return a draw built for another layout.
NativeRetainedDrawKey NativeRetainedDrawKey::Of(const NativeModelBatchLayout& layout, std::uint32_t pass_object) {
  NativeRetainedDrawKey key;
  key.pass_object = pass_object;
  key.words = {layout.sortWord,    layout.batch,
               layout.declaration, layout.stride,
               layout.index_count, layout.triangle_index_count,
               layout.vertex_buffer_object};
  key.vertex_buffer = layout.vertex_buffer.get();
  key.index_buffer_object = layout.index_buffer_object;
  key.index_buffer = layout.index_buffer.get();
  key.slots = layout.slots;
  return key;
}

// The maps take two keys as equal when neither is less, so a key field left out of this order
// would merge distinct draws.
bool NativeRetainedDrawKey::operator<(const NativeRetainedDrawKey& other) const {
  // Pointers order by address value.
  const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  return std::forward_as_tuple(pass_object, words, address(vertex_buffer), index_buffer_object, address(index_buffer),
                               slots) < std::forward_as_tuple(other.pass_object, other.words,
                                                              address(other.vertex_buffer), other.index_buffer_object,
                                                              address(other.index_buffer), other.slots);
}

// The lower limits of 1 matter. With 0 entries per slice SourceGeneration would never step past an
// entry and would loop for good; with a window of 0 no entry could count as live, as the stamp
// rises before the check.
NativeModelSourceMemo::NativeModelSourceMemo(std::uint64_t validate_per_slice, std::uint64_t memo_floor,
                                             std::uint64_t forced_prune_period, std::uint64_t live_window)
    : validate_per_slice_(std::max<std::uint64_t>(validate_per_slice, 1)),
      memo_floor_(memo_floor),
      forced_prune_period_(forced_prune_period),
      live_window_(std::max<std::uint64_t>(live_window, 1)) {}

// Looks in the current map, then the previous one, then builds. A null material is returned but
// not stored, so the next call builds again.
std::shared_ptr<const NativeSceneGroupMaterial> NativeModelSourceMemo::GroupMaterial(
    std::uint32_t pass_object, bool reuse, const NativeModelSourceServices& services) {
  const auto build = [&] { return services.build_group(pass_object, false); };
  if (!reuse) return InSlice(services, build);
  if (const auto found = group_materials_.find(pass_object); found != group_materials_.end()) {
    ++counters.reuses;
    found->second.stamp = stamp_;
    return found->second.material;
  }
  if (const auto found = previous_group_materials_.find(pass_object); found != previous_group_materials_.end()) {
    std::shared_ptr<const NativeSceneGroupMaterial> material = std::move(found->second.material);
    previous_group_materials_.erase(found);
    group_materials_[pass_object] = {material, stamp_};
    ++counters.reuses;
    return material;
  }
  std::shared_ptr<const NativeSceneGroupMaterial> material = InSlice(services, build);
  ++counters.builds;
  if (material) group_materials_[pass_object] = {material, stamp_};
  return material;
}

// Searches as GroupMaterial does, but the entry also keeps the layout, as SourceGeneration must
// rebuild the draw with no caller to supply one.
std::shared_ptr<const NativeRetainedDraw> NativeModelSourceMemo::RetainedDraw(const NativeModelBatchLayout& layout,
                                                                              std::uint32_t pass_object, bool reuse,
                                                                              const NativeModelSourceServices& services) {
  const auto build = [&] { return services.build_draw(layout, pass_object); };
  if (!reuse) return InSlice(services, build);
  NativeRetainedDrawKey key = NativeRetainedDrawKey::Of(layout, pass_object);
  if (const auto found = retained_draws_.find(key); found != retained_draws_.end()) {
    ++counters.reuses;
    found->second.stamp = stamp_;
    return found->second.draw;
  }
  if (const auto found = previous_retained_draws_.find(key); found != previous_retained_draws_.end()) {
    DrawEntry entry = std::move(found->second);
    previous_retained_draws_.erase(found);
    entry.stamp = stamp_;
    std::shared_ptr<const NativeRetainedDraw> draw = entry.draw;
    retained_draws_.emplace(std::move(key), std::move(entry));
    ++counters.reuses;
    return draw;
  }
  std::shared_ptr<const NativeRetainedDraw> draw = InSlice(services, build);
  ++counters.builds;
  if (draw) retained_draws_.emplace(std::move(key), DrawEntry{draw, layout, stamp_});
  return draw;
}

std::uint64_t NativeModelSourceMemo::SourceGeneration(bool reuse, const NativeModelSourceServices& services) {
  if (!reuse) return ~0ull;
  ++stamp_;
  // Entries not promoted since the last call end here, so an unused survivor lasts for one
  // interval at most.
  previous_group_materials_.clear();
  previous_retained_draws_.clear();
  std::map<std::uint32_t, GroupEntry> next_groups;
  std::map<NativeRetainedDrawKey, DrawEntry> next_draws;
  bool changed = false;
  bool backend_changed = false;
  std::uint64_t live = 0;

  auto group = group_materials_.begin();
  auto draw = retained_draws_.begin();
  bool first = true;
  // Runs once even when the memo is empty, as the back end is compared inside the first slice. The
  // two iterators let each slice go on where the last one stopped.
  do {
    ++counters.slices;
    services.slice([&](NativeModelSourceServices::Identity seen) {
      if (first) {
        first = false;
        // The first call lands here too, with no identity stored, and so advances the generation
        // to 1. No entry is rebuilt after a back end change: the maps are emptied below without
        // survivors.
        if (!backend_identity_valid_ || seen != backend_identity_) {
          backend_identity_ = seen;
          backend_identity_valid_ = true;
          backend_changed = true;
          return;
        }
      }
      for (std::uint64_t n = 0; n < validate_per_slice_; ++n) {
        if (group != group_materials_.end()) {
          ++counters.validated;
          const GroupEntry& cached = group->second;
          // With a window of 1 and stamp_ now 8, an entry last used at stamp 7 is live and one at
          // stamp 6 is not.
          if (cached.stamp + live_window_ >= stamp_) ++live;
          std::shared_ptr<const NativeSceneGroupMaterial> fresh;
          // A throw counts as a missing result, so an entry that cannot be built is dropped while
          // the rest are still checked.
          try {
            fresh = services.build_group(group->first, true);
          } catch (const std::exception&) {
            fresh.reset();
          }
          if (!fresh) {
            changed = true;
          } else if (fresh != cached.material && cached.material && services.same_key(*fresh, *cached.material)) {
            // Equal keys under a new pointer keep the cached material, so holders of the old
            // pointer still match and this entry causes no advance.
            ++counters.equivalents;
            next_groups[group->first] = {cached.material, cached.stamp};
          } else {
            if (fresh != cached.material) changed = true;
            next_groups[group->first] = {fresh, cached.stamp};
          }
          ++group;
        } else if (draw != retained_draws_.end()) {
          ++counters.validated;
          const DrawEntry& cached = draw->second;
          if (cached.stamp + live_window_ >= stamp_) ++live;
          std::shared_ptr<const NativeRetainedDraw> fresh;
          try {
            fresh = services.build_draw(cached.layout, draw->first.pass_object);
          } catch (const std::exception&) {
            fresh.reset();
          }
          if (!fresh) {
            changed = true;
          } else {
            if (fresh != cached.draw) changed = true;
            next_draws.emplace(draw->first, DrawEntry{fresh, cached.layout, cached.stamp});
          }
          ++draw;
        } else {
          return;
        }
      }
    });
  } while (!backend_changed && (group != group_materials_.end() || draw != retained_draws_.end()));

  bool advance = backend_changed || changed;
  if (!advance) {
    if (forced_prune_period_ != 0) ++calm_validations_;
    const std::uint64_t size = this->size();
    // Pruning needs at least one idle entry. With a floor of 100 and 120 live entries, a size of
    // 300 exceeds max(240, 100) and advances, while 200 waits for the forced period, if one is
    // set.
    advance = live < size && ((forced_prune_period_ != 0 && calm_validations_ >= forced_prune_period_) ||
                              size > std::max<std::uint64_t>(2 * live, memo_floor_));
  }
  if (advance) {
    ++generation_;
    ++counters.advances;
    calm_validations_ = 0;
    if (backend_changed) {
      ++counters.advances_backend;
    } else if (changed) {
      ++counters.advances_changed;
    } else {
      ++counters.advances_pruned;
    }
    // The lookups refill the current maps from the survivors, so after an advance an entry must be
    // used before the next call to remain, whatever its stamp.
    group_materials_.clear();
    retained_draws_.clear();
    if (!backend_changed) {
      previous_group_materials_ = std::move(next_groups);
      previous_retained_draws_ = std::move(next_draws);
    }
  }
  return generation_;
}

std::string NativeModelSourceMemo::Audit(const NativeModelBatchLayout& layout, std::uint32_t pass_object,
                                         const std::pair<std::shared_ptr<const NativeSceneGroupMaterial>,
                                                         std::shared_ptr<const NativeRetainedDraw>>& kept,
                                         const NativeModelSourceServices& services) {
  std::string reason;
  std::shared_ptr<const NativeSceneGroupMaterial> material;
  std::shared_ptr<const NativeRetainedDraw> draw;
  bool threw = false;
  try {
    material = InSlice(services, [&] { return services.build_group(pass_object, true); });
    if (material && services.program_of(*material) != nullptr) {
      draw = InSlice(services, [&] { return services.build_draw(layout, pass_object); });
    }
  } catch (const std::exception&) {
    threw = true;
  }
  // The first reason that fits wins. A different material pointer with equal keys passes on to the
  // draw check, whereas draws are compared by pointer alone.
  if (threw) {
    reason = "refetch threw";
  } else if (!material || services.program_of(*material) == nullptr) {
    reason = "program now missing";
  } else if (material != kept.first && !kept.first) {
    reason = "program rebuilt";
  } else if (material != kept.first && !services.same_key(*material, *kept.first)) {
    reason = services.program_of(*material) == services.program_of(*kept.first) ? "constant values moved"
                                                                                : "program rebuilt";
  } else if (draw != kept.second) {
    reason = draw ? "geometry reloaded" : "geometry now missing";
  }
  ++counters.audits;
  if (!reason.empty()) {
    // Silent mismatches are counted too: the 33rd to the 63rd give no line, the 64th does.
    const std::uint64_t n = ++counters.audit_mismatches;
    if ((n <= 32 || std::has_single_bit(n)) && services.warn) {
      services.warn(fmt::format(
          "Native full frame models source audit mismatch: pass={:#x} batch={:#x} reason={} generation={} audits={} "
          "mismatches={}",
          pass_object, layout.sortWord, reason, generation_, counters.audits, counters.audit_mismatches));
    }
  }
  return reason;
}

}  // namespace qel::native
