#pragma once

#include <filesystem>
#include <system_error>

namespace qel {

// Removes the folder and everything below it, also where paths grow longer
// than the system's ordinary file calls take (a deep tree of long disc
// names). Links inside are removed, never followed. No error when nothing
// was there; the first failure otherwise, and what it could not remove
// stays.
std::error_code RemoveFolderTree(const std::filesystem::path& folder);

}  // namespace qel
