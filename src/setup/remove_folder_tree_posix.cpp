/*
 * Removes a folder tree with the standard library, then looks whether anything is left.
 */
#include "setup/remove_folder_tree.h"

namespace qel {

std::error_code RemoveFolderTree(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (!error && std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found) {
    return std::make_error_code(std::errc::directory_not_empty);
  }
  // Looking up a path that is gone may set this error.
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
}

}  // namespace qel
