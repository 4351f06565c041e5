#pragma once

// The host side of the device's primary ring write index. Nothing reads the
// guest ring natively, so the index the guest would leave (device + 0x2A44)
// is kept here per device and written back after each submission. A device
// reset replaces a device's record with a new generation; a submission that
// sees another generation than the one it started with was cut by a reset.
// Every function expects the bridge mutex.

#include <cstdint>

namespace qel::native {

struct Bridge;

inline constexpr std::uint32_t kDeviceRingWriteIndexOffset = 0x2A44;
inline constexpr std::uint32_t kDeviceRingIndexMaskOffset = 0x34A8;

struct NativeSubmissionCursor {
  std::uint32_t cursor = 0;
  std::uint32_t mask = 0;
  std::uint64_t generation = 0;
};

// A fresh record {0, mask, next generation}; "native cursor generation
// exhausted" once the counter is at its end.
void ResetSubmissionCursor(std::uint32_t device, std::uint32_t mask);
// A copy of the record; "native submission cursor is not initialized".
NativeSubmissionCursor RequireSubmissionCursor(std::uint32_t device);
// The record itself, for a caller that reads and stores it within one hold
// of the bridge mutex; the same error.
NativeSubmissionCursor& RequireSubmissionCursorRecord(std::uint32_t device);
// "native submission cursor reset during submission" unless the device
// still has the record of `seen`'s generation.
void CheckSubmissionCursorUnchanged(std::uint32_t device, const NativeSubmissionCursor& seen);
// Stores `cursor` into the device's record.
void StoreSubmissionCursor(std::uint32_t device, std::uint32_t cursor);
// Drops the device's record (its tracking is retired).
void RetireSubmissionCursor(std::uint32_t device);

// The cursor after `count` masked single steps, in closed form.
std::uint32_t AdvanceRingCursor(std::uint32_t cursor, std::uint32_t mask, std::uint32_t count);
// One range of a submission: three masked steps, one per ring entry the
// guest's packet takes.
inline std::uint32_t AdvanceRingCursorByRange(std::uint32_t cursor, std::uint32_t mask) {
  return ((((((cursor + 1) & mask) + 1) & mask) + 1) & mask);
}

// For tests: every record goes and the generation counter is set.
void ResetSubmissionCursorsForTest(std::uint64_t generation = 0);

}  // namespace qel::native
