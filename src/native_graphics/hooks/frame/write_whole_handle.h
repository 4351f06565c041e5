#pragma once

// Writes every byte to an open Windows file handle: WriteFile may write less
// than asked, and one call takes at most 4 GiB.

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cstddef>

namespace qel::native {

inline bool WriteWholeHandle(HANDLE file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  while (written < size) {
    DWORD chunk = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - written, 1u << 30));
    if (WriteFile(file, bytes + written, wanted, &chunk, nullptr) == 0 || chunk == 0) return false;
    written += chunk;
  }
  return true;
}

}  // namespace qel::native
#endif
