#pragma once

// The guest words captured before a shadow render, and their restore after
// the guest route has run on the same guest state. Engine thread, while the
// guest waits for the shadow frame.

#include <cstdint>
#include <string>
#include <vector>

namespace qel::native {

class GuestReader;

struct NativeGuestWordRange {
  std::string name;
  std::uint32_t address = 0;
  std::vector<std::uint32_t> words;  // host order
};

struct NativeGuestSnapshot {
  std::vector<NativeGuestWordRange> ranges;
};

struct RestoredGuestRange {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t words = 0;
  std::uint32_t changed = 0;
  bool operator==(const RestoredGuestRange&) const = default;
};

// Writes back, last range first (so the earliest capture wins where ranges
// overlap), every captured word that differs, each by an atomic exchange.
// A range that fails is logged with its name and address and the others
// are still put back; then the first failure is thrown. The report lists
// the ranges in captured order.
std::vector<RestoredGuestRange> RestoreGuestWords(const std::vector<NativeGuestWordRange>& ranges,
                                                  const GuestReader& reader);

}  // namespace qel::native
