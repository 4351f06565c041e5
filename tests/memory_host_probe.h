#pragma once

#include <cstdint>

namespace qel::test {

// Access to the host page holding `address` as the operating system sees it:
// 0 none, 1 read-only, 3 read-write. Never faults.
std::uint32_t ProbeHostAccess(const void* address);

}  // namespace qel::test
