#pragma once

// Records every guest byte read, with its address, so that the owner holds
// the exact guest inputs of what it built from them.

#include <array>
#include <cstdint>
#include <vector>

namespace qel::native {

class GuestPageCache;

struct GuestReadCapture {
  static constexpr std::uint64_t kByteLimit = 0x100000;
  static constexpr std::uint32_t kSpanLimit = 4096;

  struct Span {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
  };

  // Adjacent reads merge into one span of at most kSpanLimit bytes. Past
  // kByteLimit bytes in all the capture disables itself and forgets
  // everything.
  void Append(std::uint32_t address, const void* source, std::uint64_t length);

  // True when every span still holds the captured bytes; false for a
  // disabled or empty capture and for a read that fails.
  bool StillMatches(GuestPageCache& cache) const;

  std::vector<Span> spans;
  std::vector<std::uint8_t> bytes;
  bool disabled = false;
};

// Both members are borrowed and must outlive the reader.
struct CapturingGuestReader {
  std::uint32_t ReadU32(std::uint32_t address) const;
  // The first guest word is the low half.
  std::uint64_t ReadU32Pair(std::uint32_t address) const;
  std::array<std::uint32_t, 4> ReadWords4(std::uint32_t address) const;

  GuestPageCache* cache = nullptr;
  GuestReadCapture* capture = nullptr;
};

}  // namespace qel::native
