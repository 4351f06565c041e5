#include <climits>

#include <fmt/format.h>

#include "kuv/path_limits.h"

namespace kuv {
namespace {

constexpr std::size_t kPathLimit = PATH_MAX - 1;
constexpr std::size_t kNameLimit = NAME_MAX;

}  // namespace

std::string PathLengthProblem(const std::filesystem::path& path, PathUse) {
  const std::size_t length = path.native().size();
  if (length > kPathLimit) {
    return fmt::format("its path is {} bytes long, more than the {} this system takes", length, kPathLimit);
  }
  for (const std::filesystem::path& part : path) {
    if (part.native().size() > kNameLimit) {
      return fmt::format("its name {} is {} bytes long, more than the {} this system takes", part.native(),
                         part.native().size(), kNameLimit);
    }
  }
  return {};
}

}  // namespace kuv
