#include "native_graphics/hooks/fences/native_submission_cursor.h"

#include <bit>
#include <stdexcept>
#include <unordered_map>

namespace qel::native {
namespace {

struct CursorTable {
  std::uint64_t generation = 0;
  std::unordered_map<std::uint32_t, NativeSubmissionCursor> devices;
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

NativeSubmissionCursor& RequireSubmissionCursorRecord(std::uint32_t device) {
  CursorTable& table = Table();
  const auto found = table.devices.find(device);
  if (found == table.devices.end()) throw std::runtime_error("native submission cursor is not initialized");
  return found->second;
}

void CheckSubmissionCursorUnchanged(std::uint32_t device, const NativeSubmissionCursor& seen) {
  const CursorTable& table = Table();
  const auto found = table.devices.find(device);
  if (found == table.devices.end() || found->second.generation != seen.generation) {
    throw std::runtime_error("native submission cursor reset during submission");
  }
}

void StoreSubmissionCursor(std::uint32_t device, std::uint32_t cursor) {
  const auto found = Table().devices.find(device);
  if (found == Table().devices.end()) throw std::runtime_error("native submission cursor is not initialized");
  found->second.cursor = cursor;
}

void RetireSubmissionCursor(std::uint32_t device) { Table().devices.erase(device); }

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
  Table().devices.clear();
  Table().generation = generation;
}

}  // namespace qel::native
