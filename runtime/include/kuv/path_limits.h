#pragma once

// How long a path the system's file calls take. Past that they fail with
// errors that name another cause ("No such file or directory"), so the
// program names the length itself.

#include <filesystem>
#include <string>

namespace kuv {

// A folder needs room for what is made or listed inside it.
enum class PathUse { kFile, kFolder };

// Why the system would not take `path` for that use because of its length,
// as a clause ("its path is 262 characters long, more than the 247 Windows
// takes for a folder"); empty when its length is fine.
std::string PathLengthProblem(const std::filesystem::path& path, PathUse use);

}  // namespace kuv
