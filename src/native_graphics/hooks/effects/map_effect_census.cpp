/*
 * Counts the objects on a guest linked list by class and, once a window of frames has passed,
 * turns the counts into a ranked report and logs it. RecordNativeMapEffectCensus takes the census
 * mutex, and the walk, ranking and report steps beneath it rely on that lock. A guest read that
 * fails leaves the walk as an exception and becomes a failure count there, so the window check
 * still runs after a failed walk.
 */
#include "native_graphics/hooks/effects/map_effect_census.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/native_map_effect_list.h"

namespace qel::native {
namespace {

// One past the last guest address, held in 64 bits because 2^32 does not fit in 32.
constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;
constexpr std::uint64_t kLoggedFailures = 8;
constexpr const char* kFile = "src/native_graphics/hooks/effects/map_effect_census.cpp";

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId category = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(category);
}

std::uint32_t Word(GuestPageCache& cache, std::uint32_t address, std::uint32_t offset) {
  // Added in 64 bits so that the sum cannot wrap to low guest memory: 0xFFFFFFFC + 8 gives
  // 0x100000004, which throws. A word at 0xFFFFFFFC itself ends exactly at the limit and passes.
  const std::uint64_t at = std::uint64_t{address} + offset;
  if (at + 4 > kGuestSpaceEnd) throw std::runtime_error("guest shader reference overflow");
  return kuv::LoadBE32(cache.Resolve(static_cast<std::uint32_t>(at), 4, false));
}

std::uint8_t Byte(GuestPageCache& cache, std::uint32_t address, std::uint32_t offset) {
  const std::uint64_t at = std::uint64_t{address} + offset;
  if (at + 1 > kGuestSpaceEnd) throw std::runtime_error("guest shader reference overflow");
  return *cache.Resolve(static_cast<std::uint32_t>(at), 1, false);
}

// Copies the totals out before the caller clears them. `frames` is a divisor and must not be zero;
// the caller gets here with at least 600. 1200 objects over 600 frames give per_frame 2.0.
NativeMapEffectCensusReport Report(NativeMapEffectCensus& census, std::uint64_t frames) {
  NativeMapEffectCensusReport report;
  report.frames = frames;
  report.walks = census.walks;
  report.objects = census.objects;
  report.per_frame = static_cast<double>(census.objects) / static_cast<double>(frames);
  report.classes = census.classes.size();
  report.truncated = census.truncated;
  report.failures = census.failures;
  report.rows = RankNativeMapEffectClasses(census, kNativeMapEffectCensusRows);
  return report;
}

void Log(const NativeMapEffectCensusReport& report) {
  spdlog::logger* logger = CoreLogger();
  if (logger == nullptr || !logger->should_log(spdlog::level::info)) return;
  const spdlog::source_loc where{kFile, __LINE__, "RecordNativeMapEffectCensus"};
  logger->log(where, spdlog::level::info,
              "Native map-effect census: frames={} walks={} objects={} per_frame={:.1f} classes={} truncated={} "
              "failures={}",
              report.frames, report.walks, report.objects, report.per_frame, report.classes, report.truncated,
              report.failures);
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const NativeMapEffectCensusRow& row = report.rows[i];
    logger->log(where, spdlog::level::info,
                "Native map-effect census: #{} vtable={:#x} class={} mode={} render={:#x} count={} share={:.2f}% "
                "hidden={}",
                i + 1, row.vtable, NativeGuestMapEffectClassName(row.vtable, "?"), row.sort_mode, row.draw_function,
                row.count, row.share, row.hidden);
  }
}

}  // namespace

std::uint64_t WalkGuestEffectList(NativeMapEffectCensus& census, GuestPageCache& cache, std::uint32_t list,
                                  std::uint32_t limit) {
  std::uint32_t node = Word(cache, list, 0x0);
  const std::uint32_t end = Word(cache, list, 0xC);
  std::uint64_t tallied = 0;
  while (node != end) {
    // Tested before the node is read: with a limit of 3, a list of three nodes ends normally and a
    // fourth node counts as truncated. No visited nodes are kept here, so this is also what stops
    // a list that loops.
    if (tallied == limit) {
      ++census.truncated;
      break;
    }
    // All reads for an object come before the map lookup, so one that cannot be read adds no empty
    // class.
    const std::uint32_t object = Word(cache, node, 0x8);
    const std::uint32_t vtable = Word(cache, object, 0x0);
    const NativeMapEffectClassKey key{vtable, Word(cache, object, 0x34), Word(cache, vtable, 0x10)};
    const bool hidden = Byte(cache, object, 0x40) != 0 || Byte(cache, object, 0x41) != 0;
    NativeMapEffectClassTally& tally = census.classes[key];
    ++tally.count;
    if (hidden) ++tally.hidden;
    ++tallied;
    node = Word(cache, node, 0x0);
  }
  ++census.walks;
  census.objects += tallied;
  return tallied;
}

std::vector<NativeMapEffectCensusRow> RankNativeMapEffectClasses(const NativeMapEffectCensus& census,
                                                                 std::size_t limit) {
  std::vector<NativeMapEffectCensusRow> rows;
  rows.reserve(census.classes.size());
  for (const auto& [key, tally] : census.classes) {
    // The divisor counts completed walks only. It is zero while classes exist when the walks that
    // added them threw, hence the test. 30 of 120 objects give 25.0.
    const double share =
        census.objects == 0 ? 0.0 : 100.0 * static_cast<double>(tally.count) / static_cast<double>(census.objects);
    rows.push_back({key.vtable, key.sort_mode, key.draw_function, tally.count, tally.hidden, share});
  }
  // The map yields rows in key order and the sort is stable, which is what keeps equal counts in
  // that order. The cut to `limit` must follow the sort, or common classes with high keys would be
  // lost.
  std::stable_sort(rows.begin(), rows.end(), [](const NativeMapEffectCensusRow& a, const NativeMapEffectCensusRow& b) {
    return a.count > b.count;
  });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

std::optional<NativeMapEffectCensusReport> RecordNativeMapEffectCensus(NativeMapEffectCensus& census,
                                                                       const GuestReader& reader, std::uint32_t list,
                                                                       std::uint64_t frame) {
  const std::lock_guard lock(census.mutex);
  // `walks` is 0 on the first call and after each report, so the next call opens the window at its
  // own frame. While no walk has completed, each call moves the start again.
  if (census.walks == 0) census.window_start = frame;
  try {
    GuestPageCache cache(reader, nullptr);
    WalkGuestEffectList(census, cache, list, kNativeMapEffectCensusNodeLimit);
  } catch (const std::exception& error) {
    if (census.failures++ < kLoggedFailures) {
      if (spdlog::logger* logger = CoreLogger()) {
        logger->log(spdlog::source_loc{kFile, __LINE__, "RecordNativeMapEffectCensus"}, spdlog::level::err,
                    "Native map-effect census: walk failed list={:#x}: {}", list, error.what());
      }
    }
  }
  // With a window opened at frame 100, frame 699 gives 599 and returns nothing; frame 700 gives
  // 600 and reports.
  const std::uint64_t frames = frame - census.window_start;
  if (frames < kNativeMapEffectCensusWindow) return std::nullopt;
  NativeMapEffectCensusReport report = Report(census, frames);
  Log(report);
  // window_start is left alone because zero walks makes the next call set it. The report owns its
  // rows, so clearing the classes does not touch them.
  census.classes.clear();
  census.walks = 0;
  census.objects = 0;
  census.truncated = 0;
  return report;
}

NativeMapEffectCensus& ProcessMapEffectCensus() {
  // Allocated once and not deleted, so that a thread still walking lists during process exit does
  // not meet a destroyed mutex or map.
  static NativeMapEffectCensus* census = new NativeMapEffectCensus;
  return *census;
}

void ResetMapEffectCensusForTest() {
  NativeMapEffectCensus& census = ProcessMapEffectCensus();
  const std::lock_guard lock(census.mutex);
  census.classes.clear();
  // The mutex makes the struct unassignable, so its fields are cleared one by one.
  census.walks = census.objects = census.truncated = census.window_start = census.failures = 0;
}

}  // namespace qel::native
