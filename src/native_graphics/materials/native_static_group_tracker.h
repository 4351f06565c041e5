#pragma once

// The compatibility boundaries of one static group executed natively: each
// place where the native execution still calls into the guest is counted by
// its reason on the thread's current tracker, or refused in reject mode.

#include <array>
#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kNativeBoundaryReasonCount = 12;

enum NativeBoundaryReason : std::uint32_t {
  kBoundaryOriginalGroup = 0,
  kBoundaryGeometrySetup,
  kBoundaryMaterialActivation,
  kBoundaryInstanceSetup,
  kBoundaryIndexedDraw,
  kBoundaryRetirementAllocation,
  kBoundaryAliasedConstant,
  kBoundaryStateCallback,
  kBoundaryAuditOracle,
  kBoundaryTextureBinding,
  kBoundaryShaderBinding,
  kBoundaryUnsupportedConfiguration,
};

// "original group", "geometry setup", ...; throws std::out_of_range
// "invalid array<T, N> subscript" above 11.
const char* NativeBoundaryReasonName(std::uint32_t reason);

struct NativeStaticGroupTracker {
  std::array<std::uint64_t, kNativeBoundaryReasonCount> counts{};
  std::uint64_t recorded_batches = 0;
  // Bit i set once reason i occurred.
  std::uint32_t boundary_mask = 0;
  bool completed = false;

  // The sum of the twelve counts.
  std::uint64_t CompatibilityCalls() const;
};

// Counts `reason` (and process-wide) and sets its mask bit; with `reject`
// then throws "static group compatibility boundary: " and the reason's
// name. A reason above 11 throws before anything is counted.
void MarkNativeStaticGroupBoundary(NativeStaticGroupTracker& tracker, std::uint32_t reason, bool reject);
// The process-wide count of a reason.
std::uint64_t NativeStaticGroupBoundaryTotalForTest(std::uint32_t reason);

// The calling thread's current tracker, or null outside a static group.
NativeStaticGroupTracker*& CurrentNativeStaticGroupTracker();

// Installs a tracker as the thread's current one for its life and restores
// the previous one, so nested groups keep their own trackers.
class NativeStaticGroupTrackerScope final {
 public:
  explicit NativeStaticGroupTrackerScope(NativeStaticGroupTracker* tracker)
      : previous_(CurrentNativeStaticGroupTracker()) {
    CurrentNativeStaticGroupTracker() = tracker;
  }
  ~NativeStaticGroupTrackerScope() { CurrentNativeStaticGroupTracker() = previous_; }
  NativeStaticGroupTrackerScope(const NativeStaticGroupTrackerScope&) = delete;
  NativeStaticGroupTrackerScope& operator=(const NativeStaticGroupTrackerScope&) = delete;

 private:
  NativeStaticGroupTracker* previous_;
};

// Marks `reason` on the thread's current tracker when there is one; outside
// a group nothing is counted and nothing thrown.
void MarkCurrentStaticGroupBoundary(std::uint32_t reason, bool reject);

}  // namespace qel::native
