/*
 * Gathers coverage counts in two stages: notes add to the current frame's map, and
 * EndNativeCoverageFrame adds the retained lists to it, folds it into running totals and clears
 * it. Reports and snapshots read only the totals, so a note shows up once its frame has ended. The
 * shared state sits in the tracker under a mutex that is not recursive: functions named Locked
 * expect the caller to hold it, while the others take it themselves and must be called without it.
 */
#include "native_graphics/diagnostics/native_coverage_census.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>

namespace qel::native {
namespace {

// Mutex held.
void NoteKeyLocked(NativeCoverageTracker& tracker, NativeCoverageKey key, std::uint64_t count,
                   std::string_view detail) {
  // A new key starts at count 0. Later notes in the same frame add to it, and the first non-empty
  // detail stays.
  NativeCoverageTracker::FrameObservation& observation = tracker.frame[std::move(key)];
  observation.count += count;
  if (observation.detail.empty() && !detail.empty()) observation.detail = detail;
}

NativeCoverageSummary SummaryLocked(const NativeCoverageTracker& tracker) {
  NativeCoverageSummary summary;
  summary.frames = tracker.frames;
  summary.seconds = tracker.started ? tracker.last_frame_time - tracker.first_frame_time : 0.0;
  for (const auto& [key, entry] : tracker.totals) {
    ++summary.items;
    switch (entry.state) {
      case NativeCoverageState::Covered:
        ++summary.covered_items;
        summary.covered_objects += entry.objects;
        break;
      case NativeCoverageState::Uncovered:
        ++summary.uncovered_items;
        summary.uncovered_objects += entry.objects;
        break;
      case NativeCoverageState::Parity:
        ++summary.parity_items;
        summary.parity_objects += entry.objects;
        break;
      default:
        break;
    }
  }
  return summary;
}

// Report order, which differs from the enum's: uncovered rows come first, then parity, then
// covered.
int StateRank(NativeCoverageState state) {
  if (state == NativeCoverageState::Uncovered) return 0;
  if (state == NativeCoverageState::Parity) return 1;
  return 2;
}

unsigned long long Ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

bool NativeCoverageKey::operator<(const NativeCoverageKey& other) const {
  return std::tie(state, vtable, class_name, reason) <
         std::tie(other.state, other.vtable, other.class_name, other.reason);
}

NativeCoverageTracker& NativeCoverageTrackerInstance() {
  // Never destroyed: feeders on other threads may still note during exit.
  static NativeCoverageTracker* const tracker = new NativeCoverageTracker();
  return *tracker;
}

void NoteNativeCoverage(NativeCoverageTracker& tracker, NativeCoverageState state, std::uint32_t vtable,
                        std::string_view class_text, std::string_view reason, std::uint64_t count,
                        std::string_view detail) {
  if (count == 0) return;
  auto [key_reason, key_class] = MakeCoverageKey(vtable, class_text, reason);
  NativeCoverageKey key{std::move(key_reason), std::move(key_class), vtable, state};
  std::lock_guard lock(tracker.mutex);
  NoteKeyLocked(tracker, std::move(key), count, detail);
}

// Groups equal observations first, so that texts are sanitised once per group and the lock is
// taken once per batch. The groups hold views of the caller's texts; the Noted entries own their
// strings.
void NoteNativeCoverageBatch(NativeCoverageTracker& tracker, std::span<const NativeCoverageObservation> batch) {
  if (batch.empty()) return;
  // (state, vtable, class or none, reason, slot) -> objects
  using Group = std::tuple<NativeCoverageState, std::uint32_t, std::optional<std::string_view>, std::string_view,
                           std::uint32_t>;
  std::map<Group, std::uint64_t> groups;
  for (const NativeCoverageObservation& observation : batch) {
    std::optional<std::string_view> class_text;
    // Null and empty classes stay apart: null is named from the vtable below, while an empty text
    // is sanitised to "-".
    if (observation.class_name != nullptr) class_text = observation.class_name;
    const std::string_view reason = observation.reason != nullptr ? observation.reason : "";
    ++groups[Group{observation.state, observation.vtable, class_text, reason, observation.slot}];
  }
  struct Noted {
    NativeCoverageKey key;
    std::uint64_t count;
    std::string detail;
  };
  std::vector<Noted> noted;
  noted.reserve(groups.size());
  for (const auto& [group, count] : groups) {
    const auto& [state, vtable, class_text, reason, slot] = group;
    std::string detail;
    if (slot != 0) {
      char text[32];
      std::snprintf(text, sizeof(text), "slot=0x%08X", slot);
      detail = text;
    }
    std::string class_name = class_text ? SanitizeCoverageText(*class_text) : NativeCoverageClassName(vtable);
    noted.push_back({{SanitizeCoverageText(reason), std::move(class_name), vtable, state}, count, std::move(detail)});
  }
  std::lock_guard lock(tracker.mutex);
  // The slot is not part of the key, so groups that differ only in slot merge here. Three objects
  // at slot 0x10 and two at 0x20 add 5 to one key; map order puts 0x10 first, so its text becomes
  // the detail if the key has none yet this frame.
  for (Noted& entry : noted) NoteKeyLocked(tracker, std::move(entry.key), entry.count, entry.detail);
}

// The list is kept across frames and counted again at each frame end until the source replaces or
// removes it, so a source need send it only when it changes.
void NoteNativeCoverageItems(NativeCoverageTracker& tracker, std::string_view source,
                             std::vector<NativeCoverageItem> items) {
  for (NativeCoverageItem& item : items) {
    item.class_name =
        item.class_name.empty() ? NativeCoverageClassName(item.vtable) : SanitizeCoverageText(item.class_name);
    item.reason = SanitizeCoverageText(item.reason);
  }
  std::lock_guard lock(tracker.mutex);
  if (items.empty()) {
    const auto found = tracker.retained.find(std::string(source));
    if (found != tracker.retained.end()) tracker.retained.erase(found);
    return;
  }
  tracker.retained[std::string(source)] = std::move(items);
}

// Retained items join the frame's notes first, then each key is added to the totals once. Counts
// of one key are therefore summed before the peak is taken: a retained 3 and a noted 2 give a peak
// of 5 and one frame, not two.
void EndNativeCoverageFrame(NativeCoverageTracker& tracker, double seconds) {
  std::lock_guard lock(tracker.mutex);
  if (!tracker.started) {
    tracker.started = true;
    tracker.first_frame_time = seconds;
    tracker.window_start = seconds;
  }
  tracker.last_frame_time = seconds;
  ++tracker.frames;
  for (const auto& [source, items] : tracker.retained) {
    for (const NativeCoverageItem& item : items) {
      NoteKeyLocked(tracker, {item.reason, item.class_name, item.vtable, item.state}, item.count, item.detail);
    }
  }
  const double since_first = seconds - tracker.first_frame_time;
  for (const auto& [key, observation] : tracker.frame) {
    // A retained item may carry a count of 0; it must not create an entry or add to its frames.
    if (observation.count == 0) continue;
    auto [at, created] = tracker.totals.try_emplace(key);
    NativeCoverageEntry& entry = at->second;
    if (created) {
      entry.state = key.state;
      entry.vtable = key.vtable;
      entry.class_name = key.class_name;
      entry.reason = key.reason;
      entry.first_seen = since_first;
    }
    // The first detail a key gets stays in the totals. It is sanitised here because notes and
    // items store it as given.
    if (entry.detail.empty() && !observation.detail.empty()) entry.detail = SanitizeCoverageText(observation.detail);
    ++entry.frames;
    entry.objects += observation.count;
    entry.peak = std::max(entry.peak, observation.count);
    entry.last_seen = since_first;
  }
  tracker.frame.clear();
}

// The test and the new window start share one lock, so two callers cannot both take the same
// window. With a start of 10 and an interval of 5, a `now` of 14.9 gives nothing and 15 gives a
// report. `now` must be on the same clock as the `seconds` of EndNativeCoverageFrame, which sets
// the first start. The report shows the running totals, not just what the window added.
std::vector<std::string> TakeNativeCoverageWindow(NativeCoverageTracker& tracker, double now, double interval) {
  {
    std::lock_guard lock(tracker.mutex);
    if (!tracker.started || interval > now - tracker.window_start) return {};
    tracker.window_start = now;
  }
  return BuildNativeCoverageReport(tracker, "window");
}

NativeCoverageSummary SnapshotNativeCoverage(NativeCoverageTracker& tracker) {
  std::lock_guard lock(tracker.mutex);
  return SummaryLocked(tracker);
}

std::vector<std::string> BuildNativeCoverageReport(NativeCoverageTracker& tracker, std::string_view kind) {
  const std::string kind_text = SanitizeCoverageText(kind);
  std::vector<std::string> lines;
  char line[512];
  {
    std::lock_guard lock(tracker.mutex);
    const NativeCoverageSummary s = SummaryLocked(tracker);
    const std::uint64_t counted = s.covered_objects + s.uncovered_objects;
    // Parity is left out: 3 covered, 1 uncovered and 10 parity objects give 75.000%. With nothing
    // counted the share is 100, which avoids dividing by zero.
    const double coverage =
        counted == 0 ? 100.0 : 100.0 * static_cast<double>(s.covered_objects) / static_cast<double>(counted);
    std::snprintf(line, sizeof(line),
                  "Native coverage summary: kind=%s seconds=%.1f frames=%llu items=%llu covered_items=%llu "
                  "uncovered_items=%llu parity_items=%llu covered_objects=%llu uncovered_objects=%llu "
                  "parity_objects=%llu coverage=%.3f%%",
                  kind_text.c_str(), s.seconds, Ull(s.frames), Ull(s.items), Ull(s.covered_items),
                  Ull(s.uncovered_items), Ull(s.parity_items), Ull(s.covered_objects), Ull(s.uncovered_objects),
                  Ull(s.parity_objects), coverage);
    lines.emplace_back(line);
  }
  std::vector<NativeCoverageEntry> entries;
  {
    std::lock_guard lock(tracker.mutex);
    entries.reserve(tracker.totals.size());
    // Rows are copied so that sorting and formatting run without the mutex.
    for (const auto& [key, entry] : tracker.totals) entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const NativeCoverageEntry& a, const NativeCoverageEntry& b) {
    const int rank_a = StateRank(a.state);
    const int rank_b = StateRank(b.state);
    // Within a state the largest object counts come first, and ties are settled by class, reason
    // and vtable.
    if (rank_a != rank_b) return rank_a < rank_b;
    if (a.objects != b.objects) return a.objects > b.objects;
    return std::tie(a.class_name, a.reason, a.vtable) < std::tie(b.class_name, b.reason, b.vtable);
  });
  for (const NativeCoverageEntry& entry : entries) {
    std::snprintf(line, sizeof(line),
                  "Native coverage: %s class=%s vtable=0x%08X reason=%s frames=%llu objects=%llu peak=%llu "
                  "first_seen=%.1fs last_seen=%.1fs detail=",
                  NativeCoverageStateName(entry.state), entry.class_name.c_str(), entry.vtable, entry.reason.c_str(),
                  Ull(entry.frames), Ull(entry.objects), Ull(entry.peak), entry.first_seen, entry.last_seen);
    lines.push_back(std::string(line) + (entry.detail.empty() ? "-" : entry.detail));
  }
  return lines;
}

// With started false, the next frame end sets a new time origin. Retained lists go too, so sources
// must note theirs again to be counted.
void ResetNativeCoverage(NativeCoverageTracker& tracker) {
  std::lock_guard lock(tracker.mutex);
  tracker.frame.clear();
  tracker.totals.clear();
  tracker.retained.clear();
  tracker.started = false;
  tracker.first_frame_time = 0.0;
  tracker.last_frame_time = 0.0;
  tracker.window_start = 0.0;
  tracker.frames = 0;
}

}  // namespace qel::native
