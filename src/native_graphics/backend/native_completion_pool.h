#pragma once

// Completion markers handed out again once nobody else holds them. The
// fence queues ask for one marker per submitted fence and drop it when the
// fence has completed, so without a pool every fence costs a heap
// allocation and a free. A marker is reused only when the pool's reference
// is the last one, so nobody can still read it. The owner serialises Take.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace qel::native {

template <class Marker>
class NativeCompletionPool final {
 public:
  static constexpr std::size_t kMaxMarkers = 64;
  // How many held markers a Take looks past before it makes a new one.
  static constexpr std::size_t kProbes = 4;

  // A marker that nobody else holds, reset by `reuse(marker)`, or a new
  // one from `make()` (kept for later when the pool has room).
  template <class Make, class Reuse>
  std::shared_ptr<Marker> Take(Make&& make, Reuse&& reuse) {
    const std::size_t count = markers_.size();
    for (std::size_t probe = 0; probe < kProbes && probe < count; ++probe) {
      next_ = next_ + 1 < count ? next_ + 1 : 0;
      std::shared_ptr<Marker>& held = markers_[next_];
      if (held.use_count() != 1) continue;
      // The last other holder's reads happen before its release.
      std::atomic_thread_fence(std::memory_order_acquire);
      std::forward<Reuse>(reuse)(*held);
      return held;
    }
    std::shared_ptr<Marker> made = std::forward<Make>(make)();
    if (made && markers_.size() < kMaxMarkers) markers_.push_back(made);
    return made;
  }

  std::size_t size() const { return markers_.size(); }

 private:
  std::vector<std::shared_ptr<Marker>> markers_;
  std::size_t next_ = 0;
};

}  // namespace qel::native
