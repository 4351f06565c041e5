/*
 * Carries out the cache's system calls on POSIX, reporting a refusal by the system as false or as
 * an absent value.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "native_graphics/cache/native_cache_platform.h"

namespace qel::native {

std::uint64_t NativeCacheProcessId() { return static_cast<std::uint64_t>(getpid()); }

bool MoveFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target) noexcept {
  std::error_code error;
  // Rename replaces an existing target in one step but fails across file systems, so source and
  // target must share one.
  std::filesystem::rename(source, target, error);
  return !error;
}

bool CanCreateProbeFile(const std::filesystem::path& probe) noexcept {
  // Without O_EXCL a leftover probe file is reused instead of failing the test.
  const int file = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  close(file);
  unlink(probe.c_str());
  return true;
}

std::optional<std::filesystem::path> NativeExecutablePath() {
  std::error_code error;
  // This link is provided by Linux; where it cannot be read, the path is absent.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path::string_type> NativeEnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // A variable set to nothing gives a present, empty text.
  return std::filesystem::path::string_type(value);
}

}  // namespace qel::native
