/*
 * Keeps the first and last state one recorder wants for each resource; Require returns barriers
 * for later changes, and Commit settles the first uses against the committed states.
 */
#include "native_graphics/backend/d3d12/native_d3d12_state_tracking.h"

#include <stdexcept>

namespace qel::native {

std::optional<NativeStateTransition> NativeResourceStateTracker::Require(const std::shared_ptr<std::uint32_t>& committed,
                                                                         void* resource, std::uint32_t wanted,
                                                                         bool list_open, bool* first_use) {
  if (first_use != nullptr) *first_use = false;
  auto found = uses_.find(committed.get());
  if (found == uses_.end()) {
    // The stored shared_ptr keeps the key's address alive, so no other resource can take it before
    // the entry is dropped.
    uses_.emplace(committed.get(), Use{committed, resource, wanted, wanted});
    if (first_use != nullptr) *first_use = true;
    return std::nullopt;
  }
  Use& use = found->second;
  if (use.last == wanted) return std::nullopt;
  if (!list_open) throw std::runtime_error("the D3D12 recorder is not inside a frame");
  NativeStateTransition transition{use.resource, use.last, wanted};
  use.last = wanted;
  return transition;
}

std::vector<NativeStateTransition> NativeResourceStateTracker::Commit() {
  std::vector<NativeStateTransition> fixups;
  for (auto& [key, use] : uses_) {
    // With committed state 0, a recorder going 4 to 8 yields 0 -> 4 and leaves 8; the next one,
    // starting at 4, then yields 8 -> 4.
    if (*use.committed != use.first) fixups.push_back({use.resource, *use.committed, use.first});
    *use.committed = use.last;
  }
  uses_.clear();
  return fixups;
}

std::optional<std::uint32_t> NativeResourceStateTracker::LastState(const std::uint32_t* committed) const {
  auto found = uses_.find(committed);
  if (found == uses_.end()) return std::nullopt;
  return found->second.last;
}

}  // namespace qel::native
