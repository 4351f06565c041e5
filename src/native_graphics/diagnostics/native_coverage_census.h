#pragma once

// The coverage census: counts, per guest class and reason, what the native
// full-frame passes draw (covered), what they skip that the guest would
// have drawn (uncovered) and what the guest would not draw either (parity),
// and turns the counts into "Native coverage" report lines. Feeders observe
// only while qel_native_coverage_census is on; the census never reads the
// option itself, except for the final report.
//
// Every operation is safe on any thread; each takes the tracker's mutex
// (a report takes it twice). Texts are sanitised and classes named before
// the mutex is taken.

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::native {

enum class NativeCoverageState : std::uint8_t {
  Covered = 0,
  Uncovered = 1,
  Parity = 2,
};

// Result of ClassifyNativeCoverage.
using NativeCoverageKind = std::uint8_t;

// One census line. Ordered by state, vtable, class, reason (byte-wise).
struct NativeCoverageKey {
  std::string reason;
  std::string class_name;
  std::uint32_t vtable = 0;  // 0 for a pass or a view
  NativeCoverageState state = NativeCoverageState::Covered;
  bool operator<(const NativeCoverageKey& other) const;
};

// The running total of one key; also a report row.
struct NativeCoverageEntry {
  NativeCoverageState state = NativeCoverageState::Covered;
  std::uint32_t vtable = 0;
  std::string class_name;
  std::string reason;
  std::string detail;
  std::uint64_t frames = 0;
  std::uint64_t objects = 0;
  std::uint64_t peak = 0;
  double first_seen = 0.0;
  double last_seen = 0.0;
};

// An element of a retained item list; an empty class is named from the vtable.
struct NativeCoverageItem {
  NativeCoverageState state = NativeCoverageState::Covered;
  std::uint32_t vtable = 0;
  std::string class_name;
  std::string reason;
  std::string detail;
  std::uint64_t count = 0;
};

// One object of a batch. The texts stay valid for the call; a null class
// is named from the vtable, a null reason is empty.
struct NativeCoverageObservation {
  NativeCoverageState state = NativeCoverageState::Covered;
  std::uint32_t vtable = 0;
  const char* class_name = nullptr;
  const char* reason = nullptr;
  std::uint32_t slot = 0;
};

struct NativeCoverageSummary {
  std::uint64_t frames = 0;
  std::uint64_t items = 0;
  std::uint64_t covered_items = 0;
  std::uint64_t uncovered_items = 0;
  std::uint64_t parity_items = 0;
  std::uint64_t covered_objects = 0;
  std::uint64_t uncovered_objects = 0;
  std::uint64_t parity_objects = 0;
  double seconds = 0.0;
};

class NativeCoverageTracker final {
 public:
  struct FrameObservation {
    std::uint64_t count = 0;
    std::string detail;
  };

  std::mutex mutex;
  std::map<NativeCoverageKey, FrameObservation> frame;
  std::map<NativeCoverageKey, NativeCoverageEntry> totals;
  std::map<std::string, std::vector<NativeCoverageItem>> retained;
  bool started = false;
  double first_frame_time = 0.0;
  double last_frame_time = 0.0;
  double window_start = 0.0;
  std::uint64_t frames = 0;
};

// The process-wide tracker, created on first use, never destroyed.
NativeCoverageTracker& NativeCoverageTrackerInstance();

void NoteNativeCoverage(NativeCoverageTracker& tracker, NativeCoverageState state, std::uint32_t vtable,
                        std::string_view class_text, std::string_view reason, std::uint64_t count,
                        std::string_view detail);
void NoteNativeCoverageBatch(NativeCoverageTracker& tracker, std::span<const NativeCoverageObservation> batch);
// Replaces the source's retained list, or removes it when `items` is empty.
void NoteNativeCoverageItems(NativeCoverageTracker& tracker, std::string_view source,
                             std::vector<NativeCoverageItem> items);
void EndNativeCoverageFrame(NativeCoverageTracker& tracker, double seconds);
// The lines of a "window" report when one is due, else none.
std::vector<std::string> TakeNativeCoverageWindow(NativeCoverageTracker& tracker, double now, double interval);
NativeCoverageSummary SnapshotNativeCoverage(NativeCoverageTracker& tracker);
// The summary line, then one line per entry.
std::vector<std::string> BuildNativeCoverageReport(NativeCoverageTracker& tracker, std::string_view kind);
// No caller yet: where a reset is offered is still open.
void ResetNativeCoverage(NativeCoverageTracker& tracker);

// The process-wide tracker's report of this kind, or no lines before the
// first census frame ended. The application installs it as the census
// report that LogNativeCoverageCensusFinal logs at teardown and closing.
std::vector<std::string> NativeCoverageFinalReport(std::string_view kind);

// Names and kinds (native_coverage_names.cpp).
// `slot4` is the guest word in slot 4 of the vtable (vtable + 16).
NativeCoverageKind ClassifyNativeCoverage(std::uint32_t vtable, std::uint32_t slot4);
// The pass that draws a world-list manager of this vtable, or null.
const char* NativeCoveragePassName(std::uint32_t vtable);
// The known class name of the vtable, else "unknown".
std::string NativeCoverageClassName(std::uint32_t vtable);
const char* NativeCoverageStateName(NativeCoverageState state);
// White space becomes "_"; an empty text becomes "-".
std::string SanitizeCoverageText(std::string_view text);
// {reason, class} of a key: the sanitised class text, or the vtable's name
// when it is empty, and the sanitised reason.
std::pair<std::string, std::string> MakeCoverageKey(std::uint32_t vtable, std::string_view class_text,
                                                    std::string_view reason);

}  // namespace qel::native
