#include <windows.h>

#include <fmt/format.h>

#include "kuv/path_limits.h"

namespace kuv {
namespace {

// MAX_PATH less the terminator; a folder also keeps room for an 8.3 name
// (CreateDirectoryW's rule), which leaves room for the "\*" of a listing.
constexpr std::size_t kFileLimit = MAX_PATH - 1;
constexpr std::size_t kFolderLimit = MAX_PATH - 13;

}  // namespace

std::string PathLengthProblem(const std::filesystem::path& path, PathUse use) {
  const std::size_t length = path.native().size();
  const std::size_t limit = use == PathUse::kFolder ? kFolderLimit : kFileLimit;
  if (length <= limit) return {};
  return fmt::format("its path is {} characters long, more than the {} Windows takes for a {}", length, limit,
                     use == PathUse::kFolder ? "folder" : "file");
}

}  // namespace kuv
