#pragma once

// Open fence records, host-only: while fence tracking is on, a record the
// guest begins lives in a table private to the guest thread, keyed by the
// thread's control block and the record's guest address; the guest's own 24
// bytes are never written.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace qel::native {

class GuestReader;

// The guest's 24-byte layout, as six host-order words.
inline constexpr std::uint32_t kFenceRecordSize = 24;
inline constexpr std::uint32_t kFenceWordDevice = 0;
inline constexpr std::uint32_t kFenceWordKind = 1;
inline constexpr std::uint32_t kFenceWordSeenSequence = 2;
inline constexpr std::uint32_t kFenceWordKernelBegin = 3;
inline constexpr std::uint32_t kFenceWordKernelStart = 4;
inline constexpr std::uint32_t kFenceWordTickBegin = 5;
// The highest record address whose 24 bytes stay below 2^32.
inline constexpr std::uint32_t kLastFenceRecordAddress = 0xFFFFFFE8;

struct NativeFenceRecord {
  std::array<std::uint32_t, 6> words{};
  // Host steady clock, nanoseconds: the begin, then each observed progress.
  std::int64_t last_progress_ns = 0;
};

// One per host thread; no lock.
using NativeFenceTable = std::unordered_map<std::uint64_t, NativeFenceRecord>;

// A thread's table and the node of its last closed record, which the next
// begin reuses so that a begin and end pair allocates nothing.
struct NativeFenceThreadState {
  NativeFenceTable table;
  std::optional<NativeFenceTable::node_type> spare;
};

// The calling thread's, made empty on first use; it stays until the
// process ends. Any thread; takes a lock at its first use only.
NativeFenceThreadState& ThisThreadFenceState();
inline NativeFenceTable& ThisThreadFenceTable() { return ThisThreadFenceState().table; }

inline std::uint64_t NativeFenceKey(std::uint32_t r13, std::uint32_t record) {
  return (std::uint64_t{r13} << 32) | record;
}

// "invalid native fence record token" unless 4-aligned and at most
// kLastFenceRecordAddress.
void CheckNativeFenceToken(std::uint32_t record);

// "native fence record is not active on this thread" when the key is absent.
NativeFenceRecord& FindActiveFenceRecord(NativeFenceTable& table, std::uint32_t r13, std::uint32_t record);

// Drops the calling thread's record of (r13, record) without accounting: a
// wait that failed ends it so that the key can be begun again. True when
// it was open.
bool DiscardNativeFenceRecord(std::uint32_t r13, std::uint32_t record);

// Guest reads and writes with the record's 24 bytes answered by the host
// words: inside the record at 4-byte offsets ("unaligned native fence record
// field" otherwise), outside it guest memory.
class NativeFenceRecordView final {
 public:
  NativeFenceRecordView(const GuestReader& reader, std::uint32_t record, std::array<std::uint32_t, 6>& words)
      : reader_(&reader), record_(record), words_(&words) {}

  std::uint32_t Read(std::uint32_t address) const;
  void Write(std::uint32_t address, std::uint32_t value) const;
  // "unsupported native fence record access" when [address, + 8) overlaps
  // the record.
  void CheckWideAccess(std::uint32_t address) const;

  const GuestReader& reader() const { return *reader_; }
  std::uint32_t record() const { return record_; }
  const std::array<std::uint32_t, 6>& words() const { return *words_; }

 private:
  bool Inside(std::uint32_t address) const { return address - record_ < kFenceRecordSize; }
  std::uint32_t& Field(std::uint32_t address) const;

  const GuestReader* reader_;
  std::uint32_t record_;
  std::array<std::uint32_t, 6>* words_;
};

std::uint32_t ReadFenceRecordField(const NativeFenceRecordView& view, std::uint32_t address);

}  // namespace qel::native
