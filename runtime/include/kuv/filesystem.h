#pragma once

#include <filesystem>

namespace kuv::filesystem {

// The folder of the running program.
std::filesystem::path GetExecutableFolder();
// The user's own folder (home, or the profile folder on Windows).
std::filesystem::path GetUserFolder();

}  // namespace kuv::filesystem
