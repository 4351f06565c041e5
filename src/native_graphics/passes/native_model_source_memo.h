#pragma once

// The models pass's memo of group materials (by render-pass object) and
// retained draws (by batch layout and pass object), kept across frames and
// revalidated a few entries per lock slice. A source generation advances
// when the back end changed, a revalidation found a change, or the memo
// holds too many entries that were not used lately; the revalidated
// entries then become the previous maps, promoted on their next use. What
// builds, compares and locks comes through the services. The thread that
// records the full frame.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

struct NativeSceneGroupMaterial;

// The retained draw's key: the layout fields the draw depends on, its
// slot list and the pass object.
struct NativeRetainedDrawKey {
  std::uint32_t pass_object = 0;
  std::array<std::uint32_t, 7> words{};
  const void* vertex_buffer = nullptr;
  std::uint32_t index_buffer_object = 0;
  const void* index_buffer = nullptr;
  std::vector<std::uint32_t> slots;

  static NativeRetainedDrawKey Of(const NativeModelBatchLayout& layout, std::uint32_t pass_object);
  bool operator<(const NativeRetainedDrawKey& other) const;
};

struct NativeModelSourceServices {
  // A group material built, the locks held (the probe form reports to the
  // probe reporter); may throw.
  std::function<std::shared_ptr<const NativeSceneGroupMaterial>(std::uint32_t pass_object, bool probe)> build_group;
  // A retained draw read and resolved, the locks held; may throw.
  std::function<std::shared_ptr<const NativeRetainedDraw>(const NativeModelBatchLayout&, std::uint32_t pass_object)>
      build_draw;
  // Whether the two materials' keys are equal.
  std::function<bool(const NativeSceneGroupMaterial&, const NativeSceneGroupMaterial&)> same_key;
  // Whether the material has a program, and its program object.
  std::function<const void*(const NativeSceneGroupMaterial&)> program_of;
  // Runs the function in one lock slice, handing it the bridge's scene
  // back end and its companion word as seen inside it.
  using Identity = std::pair<const void*, std::uint64_t>;
  std::function<void(const std::function<void(Identity)>&)> slice;
  std::function<void(const std::string&)> warn;
};

struct NativeModelSourceCounters {
  std::uint64_t validated = 0;
  std::uint64_t advances = 0;
  std::uint64_t advances_backend = 0;
  std::uint64_t advances_changed = 0;
  std::uint64_t advances_pruned = 0;
  std::uint64_t reuses = 0;
  std::uint64_t builds = 0;
  std::uint64_t slices = 0;
  std::uint64_t equivalents = 0;
  std::uint64_t audits = 0;
  std::uint64_t audit_mismatches = 0;
  std::uint64_t probe_failures = 0;
};

class NativeModelSourceMemo {
 public:
  NativeModelSourceMemo(std::uint64_t validate_per_slice, std::uint64_t memo_floor, std::uint64_t forced_prune_period,
                        std::uint64_t live_window);

  std::shared_ptr<const NativeSceneGroupMaterial> GroupMaterial(std::uint32_t pass_object, bool reuse,
                                                               const NativeModelSourceServices& services);
  std::shared_ptr<const NativeRetainedDraw> RetainedDraw(const NativeModelBatchLayout& layout,
                                                         std::uint32_t pass_object, bool reuse,
                                                         const NativeModelSourceServices& services);
  // All ones with reuse off (the memo untouched).
  std::uint64_t SourceGeneration(bool reuse, const NativeModelSourceServices& services);
  // Fetches both afresh and compares them with what was kept; a mismatch
  // is warned about for the first 32 and then at powers of two. Returns
  // the reason, empty when they match.
  std::string Audit(const NativeModelBatchLayout& layout, std::uint32_t pass_object,
                    const std::pair<std::shared_ptr<const NativeSceneGroupMaterial>,
                                    std::shared_ptr<const NativeRetainedDraw>>& kept,
                    const NativeModelSourceServices& services);

  std::uint64_t generation() const { return generation_; }
  std::size_t size() const { return group_materials_.size() + retained_draws_.size(); }
  std::size_t previous_size() const { return previous_group_materials_.size() + previous_retained_draws_.size(); }
  NativeModelSourceCounters counters;

 private:
  struct GroupEntry {
    std::shared_ptr<const NativeSceneGroupMaterial> material;
    std::uint64_t stamp = 0;
  };
  struct DrawEntry {
    std::shared_ptr<const NativeRetainedDraw> draw;
    NativeModelBatchLayout layout;
    std::uint64_t stamp = 0;
  };

  std::uint64_t validate_per_slice_;
  std::uint64_t memo_floor_;
  std::uint64_t forced_prune_period_;
  std::uint64_t live_window_;
  std::uint64_t calm_validations_ = 0;
  std::uint64_t generation_ = 0;
  std::pair<const void*, std::uint64_t> backend_identity_{};
  bool backend_identity_valid_ = false;
  std::map<std::uint32_t, GroupEntry> group_materials_;
  std::map<std::uint32_t, GroupEntry> previous_group_materials_;
  std::map<NativeRetainedDrawKey, DrawEntry> retained_draws_;
  std::map<NativeRetainedDrawKey, DrawEntry> previous_retained_draws_;
  std::uint64_t stamp_ = 0;
};

}  // namespace qel::native
