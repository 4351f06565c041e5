#pragma once

// The map-effect census: before each walk of a map-effect list its objects
// are tallied by class {vtable, sort mode, draw function}, and every 600
// render-helper frames the most common classes are logged and the tally
// starts again. One state per process, behind one mutex.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace qel::native {

class GuestPageCache;
class GuestReader;

inline constexpr std::uint32_t kNativeMapEffectCensusNodeLimit = 0x100000;
inline constexpr std::uint64_t kNativeMapEffectCensusWindow = 600;
inline constexpr std::size_t kNativeMapEffectCensusRows = 16;

struct NativeMapEffectClassKey {
  std::uint32_t vtable = 0;
  std::uint32_t sort_mode = 0;
  std::uint32_t draw_function = 0;
  auto operator<=>(const NativeMapEffectClassKey&) const = default;
};

struct NativeMapEffectClassTally {
  std::uint64_t count = 0;
  std::uint64_t hidden = 0;
};

struct NativeMapEffectCensus {
  std::mutex mutex;
  std::map<NativeMapEffectClassKey, NativeMapEffectClassTally> classes;
  std::uint64_t walks = 0;
  std::uint64_t objects = 0;
  std::uint64_t truncated = 0;
  std::uint64_t window_start = 0;
  // Never reset.
  std::uint64_t failures = 0;
};

struct NativeMapEffectCensusRow {
  std::uint32_t vtable = 0;
  std::uint32_t sort_mode = 0;
  std::uint32_t draw_function = 0;
  std::uint64_t count = 0;
  std::uint64_t hidden = 0;
  double share = 0;  // percent of the objects
};

struct NativeMapEffectCensusReport {
  std::uint64_t frames = 0;
  std::uint64_t walks = 0;
  std::uint64_t objects = 0;
  double per_frame = 0;
  std::size_t classes = 0;
  std::uint64_t truncated = 0;
  std::uint64_t failures = 0;
  std::vector<NativeMapEffectCensusRow> rows;
};

// Tallies the list (first node at +0x0, end marker at +0xC, next node at
// node +0x0, object at node +0x8) into `census`; the caller holds its
// mutex. Stops after `limit` nodes, counting one truncated walk. The number
// of objects tallied. Throws "guest shader reference overflow" for a read
// that would pass the guest space, and the reader's errors; a walk that
// throws keeps the classes it added but counts neither walk nor objects.
std::uint64_t WalkGuestEffectList(NativeMapEffectCensus& census, GuestPageCache& cache, std::uint32_t list,
                                  std::uint32_t limit);

// One row per class, the most common first (equal counts in key order), at
// most `limit`. The caller holds the mutex.
std::vector<NativeMapEffectCensusRow> RankNativeMapEffectClasses(const NativeMapEffectCensus& census,
                                                                 std::size_t limit);

// One census walk at render-helper frame `frame`: failures counted (the
// first eight logged); the report, logged too, when 600 frames have passed
// since the window began, after which the tally starts again. Never throws
// for guest memory.
std::optional<NativeMapEffectCensusReport> RecordNativeMapEffectCensus(NativeMapEffectCensus& census,
                                                                       const GuestReader& reader, std::uint32_t list,
                                                                       std::uint64_t frame);

// The process's census.
NativeMapEffectCensus& ProcessMapEffectCensus();
// For tests: an empty process census, failures too.
void ResetMapEffectCensusForTest();

}  // namespace qel::native
