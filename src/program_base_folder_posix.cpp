/*
 * Resolves the /proc/self/exe link to the running executable and returns its parent folder, or
 * nothing on failure.
 */
#include "program_base_folder.h"

#include <system_error>

namespace qel {

std::optional<std::filesystem::path> ProgramBaseFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace qel
