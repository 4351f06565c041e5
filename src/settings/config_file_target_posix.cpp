#include <system_error>

#include "settings/config_file_target.h"

namespace qel {

ConfigFileTarget ResolveConfigFileTarget(const std::filesystem::path& link) {
  std::filesystem::path path = link;
  // A chain longer than this is a loop; the write then finds no file.
  for (int hop = 0; hop < 32; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) break;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return {path, "it is a link that cannot be read (" + error.message() + ")"};
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return {path, {}};
}

}  // namespace qel
