#pragma once

// Per-recorder resource-state tracking. A recorder decides barriers on its
// own: after a resource's first use in the frame every change is a barrier
// recorded at once, and the first use itself is left to a fix-up barrier that
// Commit hands out at submission, when the state the earlier recorders left
// is known. Portable: resources are opaque pointers, states plain words.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qel::native {

// One transition of a whole resource (all subresources).
struct NativeStateTransition {
  void* resource = nullptr;
  std::uint32_t before = 0;
  std::uint32_t after = 0;

  bool operator==(const NativeStateTransition&) const = default;
};

class NativeResourceStateTracker final {
 public:
  // `committed` is the resource's state after all submitted work; its
  // address is the resource's identity. Returns the barrier to record now,
  // or nothing for a first use or an unchanged state. A needed barrier with
  // no open list throws "the D3D12 recorder is not inside a frame" and
  // changes nothing. True in `first_use` when the resource was new.
  std::optional<NativeStateTransition> Require(const std::shared_ptr<std::uint32_t>& committed, void* resource,
                                               std::uint32_t wanted, bool list_open, bool* first_use = nullptr);

  // The fix-ups of this recorder (committed state -> first state, only where
  // they differ) in map order; writes each committed state to the last state
  // and forgets every entry. Run recorders in list order.
  std::vector<NativeStateTransition> Commit();

  void Clear() { uses_.clear(); }
  std::size_t Size() const { return uses_.size(); }
  // The state after this recorder's commands so far, if it knows the resource.
  std::optional<std::uint32_t> LastState(const std::uint32_t* committed) const;

 private:
  struct Use {
    std::shared_ptr<std::uint32_t> committed;
    void* resource = nullptr;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };
  std::unordered_map<const std::uint32_t*, Use> uses_;
};

}  // namespace qel::native
