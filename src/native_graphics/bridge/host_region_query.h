#pragma once

// One region of host memory in the manner of VirtualQuery. The Windows back
// end asks the system; the POSIX one answers from the runtime heap's page
// table, which is what the host pages were made from.

#include <cstdint>

namespace kuv::memory {
class Memory;
}

namespace qel::native {

// Protection values as Windows reports them; the POSIX back end uses the same.
constexpr std::uint32_t kHostPageNoAccess = 0x01;
constexpr std::uint32_t kHostPageReadOnly = 0x02;
constexpr std::uint32_t kHostPageReadWrite = 0x04;
constexpr std::uint32_t kHostPageGuard = 0x100;
constexpr std::uint32_t kHostUnreadableMask = 0x101;  // no-access or guard
constexpr std::uint32_t kHostWritableMask = 0xCC;     // read-write, write-copy and their execute forms

struct HostRegion {
  bool committed = false;
  std::uint32_t protect = 0;
  std::uintptr_t base = 0;
  std::uint64_t size = 0;
};

// False when the query fails.
bool QueryHostRegion(const kuv::memory::Memory& memory, const std::uint8_t* host, HostRegion& region);

}  // namespace qel::native
