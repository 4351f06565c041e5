#pragma once

#include <cstdint>
#include <filesystem>

namespace qel {

// The title id of a default.xex as the first-run check reads it: only the
// first 4,096 bytes are read; 0 when the file cannot be read or is malformed.
std::uint32_t ReadXexTitleId(const std::filesystem::path& path);

}  // namespace qel
