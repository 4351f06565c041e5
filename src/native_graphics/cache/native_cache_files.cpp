#include "native_graphics/cache/native_cache_files.h"

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>

#include "native_graphics/cache/native_cache_platform.h"

namespace qel::native {
namespace {

// Keeps the temporary files of concurrent writers apart, also for one target.
constinit std::atomic<std::uint64_t> temporary_serial{0};

std::filesystem::path TemporaryNameFor(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp" + std::to_string(NativeCacheProcessId()) + "-" + std::to_string(temporary_serial.fetch_add(1));
  return temporary;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept {
  std::error_code ignored;
  std::filesystem::path temporary;
  try {
    // A failure here shows as the open below failing.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    temporary = TemporaryNameFor(path);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    if (!bytes.empty())
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    if (written && out && MoveFileReplacing(temporary, path)) return true;
  } catch (...) {
  }
  if (!temporary.empty()) std::filesystem::remove(temporary, ignored);
  return false;
}

}  // namespace qel::native
