#pragma once

// The audit the three skeletal overrides share: native and translated code
// run on the same input, every byte either may write is gathered after
// each run, the translated results stay. Process-wide cumulative counters
// with a ten-second report, and per thread one scratch set per override
// kind (audits nest: the translated propagation calls the audited
// multiply).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace qel::native {

struct SkeletalAuditStats {
  std::atomic<std::uint64_t> eval_calls{0};
  std::atomic<std::uint64_t> eval_records{0};
  std::atomic<std::uint64_t> eval_bytes{0};
  std::atomic<std::uint64_t> eval_mismatched_calls{0};
  std::atomic<std::uint64_t> eval_mismatched_words{0};
  std::atomic<std::uint64_t> eval_skipped{0};
  std::atomic<std::uint64_t> matrix_calls{0};
  std::atomic<std::uint64_t> matrix_mismatched_calls{0};
  std::atomic<std::uint64_t> propagate_calls{0};
  std::atomic<std::uint64_t> propagate_nodes{0};
  std::atomic<std::uint64_t> propagate_bytes{0};
  std::atomic<std::uint64_t> propagate_mismatched_calls{0};
  std::atomic<std::uint64_t> propagate_mismatched_words{0};
  std::atomic<std::uint64_t> propagate_skipped{0};
  std::atomic<std::uint64_t> mismatch_lines{0};
  std::atomic<std::int64_t> last_report_s{0};
  std::mutex sets_mutex;
  std::unordered_set<std::uint32_t> distinct_objects;
  std::unordered_set<std::uint32_t> distinct_roots;
};

// Created on first use; lives to the exit.
SkeletalAuditStats& AuditStats();

enum class AuditRegionKind : std::uint32_t {
  kSlotBlending = 0,
  kRecord = 1,
  kLocal = 2,
  kWorld = 3,
  kMultiplyRow = 4,
  kMultiplyStack = 5,
};

struct AuditRegion {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  // The owner's ordinal of the region; all ones without one.
  std::int32_t index = -1;
  AuditRegionKind kind = AuditRegionKind::kRecord;
};

struct AuditScratch {
  std::vector<AuditRegion> regions;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> native;
  std::vector<std::uint8_t> guest;
};

enum class AuditKind { kEvaluate = 0, kPropagate = 1, kMultiply = 2 };
// The calling thread's scratch set of one override kind.
AuditScratch& ThisThreadAuditScratch(AuditKind kind);

// The guest bytes of every region in list order, each byte translated by
// its own address.
// Steady clock, nanoseconds.
std::int64_t AuditNowNs();

void GatherAuditBytes(const std::uint8_t* base, const std::vector<AuditRegion>& regions,
                      std::vector<std::uint8_t>& bytes);
// Writes gathered bytes back in the order they were gathered.
void RestoreAuditBytes(std::uint8_t* base, const std::vector<AuditRegion>& regions,
                       const std::vector<std::uint8_t>& bytes);

// A region whose size is a multiple of 4 compares big-endian words, two
// NaNs being equal; any other region compares bytes. Calls `mismatch`
// with the region, the byte offset in it and both values; answers the
// number of mismatches.
using AuditMismatch = std::function<void(const AuditRegion&, std::uint32_t offset, std::uint32_t native,
                                         std::uint32_t guest)>;
std::uint64_t CompareAuditWords(const std::vector<AuditRegion>& regions, const std::vector<std::uint8_t>& native,
                                const std::vector<std::uint8_t>& guest, const AuditMismatch& mismatch);

// The two runs of one audited call over the collected regions: gather
// before, the native run, gather native, restore, the translated run,
// gather guest. With `timed`, each run's milliseconds are added to its sum.
template <class Native, class Translated>
void RunAuditSides(std::uint8_t* base, AuditScratch& scratch, bool timed, double& native_ms, double& guest_ms,
                   Native&& native, Translated&& translated) {
  GatherAuditBytes(base, scratch.regions, scratch.before);
  const std::int64_t t1 = timed ? AuditNowNs() : 0;
  native();
  const std::int64_t t2 = timed ? AuditNowNs() : 0;
  GatherAuditBytes(base, scratch.regions, scratch.native);
  RestoreAuditBytes(base, scratch.regions, scratch.before);
  const std::int64_t t3 = timed ? AuditNowNs() : 0;
  translated();
  const std::int64_t t4 = timed ? AuditNowNs() : 0;
  if (timed) {
    native_ms += static_cast<double>(t2 - t1) / 1000000.0;
    guest_ms += static_cast<double>(t4 - t3) / 1000000.0;
  }
  GatherAuditBytes(base, scratch.regions, scratch.guest);
}

// Whether a mismatch line may be logged: the first 200 of the process, all
// audits together.
bool TakeAuditMismatchLine(SkeletalAuditStats& stats);

enum class AuditDistinctSet { kObjects, kRoots };
void NoteAuditDistinct(AuditDistinctSet set, std::uint32_t value);

// At the end of every audited call that compared: the cumulative line at
// most every ten seconds, one thread reporting each window.
void MaybeReportAudit();
void MaybeReportAudit(SkeletalAuditStats& stats, std::int64_t now_ns);

}  // namespace qel::native
