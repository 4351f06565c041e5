// The same query and masks as the guest-memory readers' fallback.

#include <windows.h>

#include "memory_host_probe.h"

namespace qel::test {

std::uint32_t ProbeHostAccess(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof(info)) == 0 || info.State != MEM_COMMIT) return 0;
  if (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return 0;
  if (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) return 3;
  if (info.Protect & (PAGE_READONLY | PAGE_EXECUTE_READ)) return 1;
  return 0;
}

}  // namespace qel::test
