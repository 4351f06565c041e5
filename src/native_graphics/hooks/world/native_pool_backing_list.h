#pragma once

// A guest pool's circular list of backing blocks: the list record's word
// at +4 names the sentinel node; every node links on through its word at
// +0 and names its backing block at +8. Any thread; no state.

#include <cstdint>
#include <vector>

namespace qel::native {

class GuestReader;

// The non-zero backing addresses in list order. Throws std::runtime_error
// "guest shader reference overflow", "null native pool list sentinel" or
// "invalid native pool backing list" (a null or revisited node), and the
// reader's own errors.
std::vector<std::uint32_t> ReadNativePoolBackingList(const GuestReader& reader, std::uint32_t listAddress);

}  // namespace qel::native
