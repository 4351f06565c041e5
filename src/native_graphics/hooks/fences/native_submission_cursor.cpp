#include "native_graphics/hooks/fences/native_submission_cursor.h"

#include <bit>
#include <stdexcept>
#include <unordered_map>

namespace qel::native {
namespace {

struct CursorTable {
  std::uint64_t generation = 0;
  std::unordered_map<std::uint32_t, NativeSubmissionCursor> devices;
  // The record found last: a device submits many times in a row, and a
  // node stays where it is until it is erased.
  std::uint32_t last_device = 0;
  NativeSubmissionCursor* last = nullptr;
};
// Guarded by the bridge mutex, like the bridge's own members.
CursorTable& Table() {
  static CursorTable table;
  return table;
}

}  // namespace

void ResetSubmissionCursor(std::uint32_t device, std::uint32_t mask) {
  CursorTable& table = Table();
  if (table.generation == ~std::uint64_t{0}) throw std::runtime_error("native cursor generation exhausted");
  ++table.generation;
  table.devices[device] = NativeSubmissionCursor{0, mask, table.generation};
}

NativeSubmissionCursor RequireSubmissionCursor(std::uint32_t device) { return RequireSubmissionCursorRecord(device); }

namespace {

NativeSubmissionCursor* FindCursor(std::uint32_t device) {
  CursorTable& table = Table();
  if (table.last != nullptr && table.last_device == device) return table.last;
  const auto found = table.devices.find(device);
  if (found == table.devices.end()) return nullptr;
  table.last_device = device;
  table.last = &found->second;
  return table.last;
}

}  // namespace

NativeSubmissionCursor& RequireSubmissionCursorRecord(std::uint32_t device) {
  NativeSubmissionCursor* record = FindCursor(device);
  if (record == nullptr) throw std::runtime_error("native submission cursor is not initialized");
  return *record;
}

void CheckSubmissionCursorUnchanged(std::uint32_t device, const NativeSubmissionCursor& seen) {
  const NativeSubmissionCursor* record = FindCursor(device);
  if (record == nullptr || record->generation != seen.generation) {
    throw std::runtime_error("native submission cursor reset during submission");
  }
}

void StoreSubmissionCursor(std::uint32_t device, std::uint32_t cursor) {
  RequireSubmissionCursorRecord(device).cursor = cursor;
}

void RetireSubmissionCursor(std::uint32_t device) {
  CursorTable& table = Table();
  if (table.last_device == device) table.last = nullptr;
  table.devices.erase(device);
}

std::uint32_t AdvanceRingCursor(std::uint32_t cursor, std::uint32_t mask, std::uint32_t count) {
  if (count == 0) return cursor;
  if (mask == ~std::uint32_t{0}) return cursor + count;
  // Stepping wraps inside the mask's low run of ones; bits above it stay
  // as the first step left them.
  const int ones = std::countr_one(mask);
  const std::uint32_t low = ones >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << ones) - 1;
  const std::uint32_t first = (cursor + 1) & mask;
  return (first & ~low) | ((first + count - 1) & low);
}

void ResetSubmissionCursorsForTest(std::uint64_t generation) {
  Table().last = nullptr;
  Table().devices.clear();
  Table().generation = generation;
}

}  // namespace qel::native
