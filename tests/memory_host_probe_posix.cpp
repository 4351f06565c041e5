// The kernel copies through a pipe without faulting: a copy from an
// unreadable or into an unwritable page fails with EFAULT.

#include <unistd.h>

#include "memory_host_probe.h"

namespace qel::test {

std::uint32_t ProbeHostAccess(const void* address) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::uint32_t access = 0;
  unsigned char byte = 0;
  if (write(fds[1], address, 1) == 1 && read(fds[0], &byte, 1) == 1) {
    access = 1;
    // Writes the byte it read back into place, so nothing changes.
    if (write(fds[1], &byte, 1) == 1 && read(fds[0], const_cast<void*>(address), 1) == 1) access = 3;
  }
  close(fds[0]);
  close(fds[1]);
  return access;
}

}  // namespace qel::test
