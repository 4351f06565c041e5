/*
 * Counts compatibility boundaries by reason, both on a group's tracker and in process-wide totals.
 * Code inside a group reports through the thread's current tracker, which
 * NativeStaticGroupTrackerScope installs and restores.
 */
#include "native_graphics/materials/native_static_group_tracker.h"

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

// Indexed by NativeBoundaryReason, so the order must follow the enum.
constexpr std::array<const char*, kNativeBoundaryReasonCount> kReasonNames = {
    "original group",        "geometry setup",   "material activation", "instance setup",
    "indexed draw",          "retirement allocation", "aliased constant", "state callback",
    "audit oracle",          "texture binding",  "shader binding",      "unsupported configuration"};

// Atomic because trackers on different threads add to the same totals. Relaxed order is enough, as
// no other data is published through them.
std::array<std::atomic<std::uint64_t>, kNativeBoundaryReasonCount> g_totals{};

}  // namespace

const char* NativeBoundaryReasonName(std::uint32_t reason) {
  if (reason >= kNativeBoundaryReasonCount) throw std::out_of_range("invalid array<T, N> subscript");
  return kReasonNames[reason];
}

std::uint64_t NativeStaticGroupTracker::CompatibilityCalls() const {
  // The 64-bit start value makes the sum run in 64 bits; a plain 0 would add up in int.
  return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

void MarkNativeStaticGroupBoundary(NativeStaticGroupTracker& tracker, std::uint32_t reason, bool reject) {
  // Looked up first because it throws for a bad reason, which guards the array indexes and the
  // shift below.
  const char* name = NativeBoundaryReasonName(reason);
  ++tracker.counts[reason];
  tracker.boundary_mask |= 1u << reason;
  g_totals[reason].fetch_add(1, std::memory_order_relaxed);
  // Thrown last, so a refused boundary is still counted.
  if (reject) throw std::runtime_error(std::string("static group compatibility boundary: ") + name);
}

std::uint64_t NativeStaticGroupBoundaryTotalForTest(std::uint32_t reason) {
  if (reason >= kNativeBoundaryReasonCount) throw std::out_of_range("invalid array<T, N> subscript");
  return g_totals[reason].load(std::memory_order_relaxed);
}

// Returns a reference so that the scope can replace the pointer. The slot does not own the
// tracker, which must outlive its time as the current one.
NativeStaticGroupTracker*& CurrentNativeStaticGroupTracker() {
  thread_local NativeStaticGroupTracker* current = nullptr;
  return current;
}

void MarkCurrentStaticGroupBoundary(std::uint32_t reason, bool reject) {
  if (NativeStaticGroupTracker* tracker = CurrentNativeStaticGroupTracker()) {
    MarkNativeStaticGroupBoundary(*tracker, reason, reject);
  }
}

}  // namespace qel::native
